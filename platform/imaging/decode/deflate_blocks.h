#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct tiff TIFF;
struct libdeflate_decompressor;

namespace vftv::imaging::decode {

// The strips or tiles of a Deflate page inflated straight from their stored
// bytes by libdeflate, the horizontal predictor undone by vector code: the
// bytes libtiff would give, faster (libtiff inflates with libdeflate too, but
// undoes the predictor a sample at a time). Only a clean stream that fills
// the block exactly is taken; anything else is left to libtiff, which then
// reads, judges and reports it as it always does.
//
// One per thread: it holds the decompressor and the buffer of stored bytes.
class DeflateBlocks {
  public:
    // For the current directory of `tif`; serves() is false when the page is
    // not one this reads (another compression, a bit order, predictor, depth
    // or byte order that libtiff transforms otherwise).
    explicit DeflateBlocks(TIFF* tif);
    ~DeflateBlocks();
    DeflateBlocks(const DeflateBlocks&) = delete;
    DeflateBlocks& operator=(const DeflateBlocks&) = delete;

    bool serves() const { return decompressor_ != nullptr; }

    // Strip or tile `index` into `buf` (`want` bytes: the whole block). True
    // when done; false when libtiff is to decode it instead.
    bool read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf, std::size_t want);

  private:
    libdeflate_decompressor* decompressor_ = nullptr;
    std::vector<std::uint8_t> stored_;
    bool predictor_ = false;  // horizontal differencing to undo
    unsigned bits_ = 8;
    unsigned stride_ = 1;        // samples between a sample and the one it is differenced from
    std::uint64_t rowBytes_ = 0;  // the predictor's row: of a tile, or of the page for strips
};

}  // namespace vftv::imaging::decode
