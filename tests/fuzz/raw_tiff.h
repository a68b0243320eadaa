#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vftv::test {

// A classic little-endian TIFF put together byte by byte, for headers no
// library would write: absurd sizes, byte counts past the end, chains and
// loops of directories.
class RawTiff {
public:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;  // 3 SHORT, 4 LONG
        std::vector<std::uint32_t> values;
    };
    static Entry shorts(std::uint16_t tag, std::vector<std::uint32_t> v) { return {tag, 3, v}; }
    static Entry longs(std::uint16_t tag, std::vector<std::uint32_t> v) { return {tag, 4, v}; }

    RawTiff();
    // Appends bytes; returns their offset.
    std::uint32_t addData(const std::string& bytes);
    // Appends a directory (entries sorted by tag here) whose next offset is
    // 0; the first directory added becomes the file's first. Returns its offset.
    std::uint32_t addDirectory(std::vector<Entry> entries);
    // Points the next-directory field of the directory at `from` to `to`.
    void link(std::uint32_t from, std::uint32_t to);
    const std::string& bytes() const { return bytes_; }

private:
    void put16(std::size_t at, std::uint32_t v);
    void put32(std::size_t at, std::uint32_t v);
    std::string bytes_;
    bool hasFirst_ = false;
};

}  // namespace vftv::test
