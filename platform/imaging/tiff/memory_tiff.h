#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tiff_handle.h"

namespace vftv::imaging {

// A libtiff handle that writes into memory: a second encoder for a page,
// so that another thread can encode some of its strips while the file's own
// handle encodes the rest. The encoded strips are then copied into the file
// raw. Not thread-safe; one thread uses it at a time.
class MemoryTiff {
  public:
    // Writes in the byte order of `like`, so that the samples handed to the
    // codec are swapped as `like` would swap them. Null when libtiff cannot
    // open it.
    static std::unique_ptr<MemoryTiff> create(TIFF* like);
    ~MemoryTiff();
    MemoryTiff(const MemoryTiff&) = delete;
    MemoryTiff& operator=(const MemoryTiff&) = delete;

    TIFF* tif() const { return tif_.get(); }
    // The encoded bytes of strip `strip` once written; false when it was not.
    bool strip(std::uint32_t strip, const std::uint8_t*& data, std::size_t& size) const;

    // Memory mapped and grown by remapping: a growing vector would copy
    // and clear what it holds, and fault it in a small page at a time.
    struct File {
        std::uint8_t* base = nullptr;
        std::size_t capacity = 0;  // bytes mapped
        std::size_t size = 0;      // bytes written
        std::uint64_t pos = 0;
        ~File();
        bool reserve(std::size_t bytes);
    };

  private:
    MemoryTiff() = default;
    TiffMessages messages_;  // before tif_: outlives the handle
    File file_;
    TiffPtr tif_;
};

}  // namespace vftv::imaging
