/*
 * Builds the bytes of a little-endian TIFF in one growing string, where every place is an offset
 * from its start. The constructor lays down the 8-byte header with a first-directory offset of 0,
 * which the first addDirectory fills in. A directory is reserved whole and then written in place,
 * with values too long for their entry passed on to addData. Offsets and counts go in as given, so
 * link can close a loop, but its `from` must be a directory already added.
 */
#include "raw_tiff.h"

#include <algorithm>

namespace vftv::test {

RawTiff::RawTiff() : bytes_("II*\0\0\0\0\0", 8) {}

void RawTiff::put16(std::size_t at, std::uint32_t v) {
    bytes_[at] = static_cast<char>(v & 0xff);
    bytes_[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void RawTiff::put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint32_t RawTiff::addData(const std::string& bytes) {
    if (bytes_.size() % 2) bytes_.push_back('\0');  // offsets stay even
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_ += bytes;
    return at;
}

std::uint32_t RawTiff::addDirectory(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (bytes_.size() % 2) bytes_.push_back('\0');
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    const std::size_t size = 2 + 12 * entries.size() + 4;
    // Reserved before the loop, so values stored outside land behind the directory; the zeros left
    // over are the next offset and the padding of short values.
    bytes_.resize(bytes_.size() + size, '\0');
    put16(at, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::size_t field = at + 2 + 12 * i;
        const std::size_t width = e.type == 3 ? 2 : 4;
        put16(field, e.tag);
        put16(field + 2, e.type);
        put32(field + 4, static_cast<std::uint32_t>(e.values.size()));
        std::size_t valueAt = field + 8;
        // An entry holds 4 bytes itself: two SHORTs stay inside, three take 6 bytes and move out.
        if (e.values.size() * width > 4) {
            const auto outside = addData(std::string(e.values.size() * width, '\0'));
            put32(field + 8, outside);
            valueAt = outside;
        }
        for (std::size_t k = 0; k < e.values.size(); ++k) {
            if (width == 2)
                put16(valueAt + 2 * k, e.values[k]);
            else
                put32(valueAt + 4 * k, e.values[k]);
        }
    }
    if (!hasFirst_) {
        put32(4, at);
        hasFirst_ = true;
    }
    return at;
}

void RawTiff::link(std::uint32_t from, std::uint32_t to) {
    // Through uint8_t first: a signed char of 0x80 or more would otherwise extend its sign into
    // the count.
    const std::uint32_t count = static_cast<std::uint8_t>(bytes_[from]) |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes_[from + 1])) << 8;
    put32(from + 2 + 12 * count, to);
}

}  // namespace vftv::test
