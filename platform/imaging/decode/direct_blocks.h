#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct tiff TIFF;
struct inflate_state;

namespace vftv::imaging::decode {

// The strips or tiles of a Deflate or LZW page decoded straight from their
// stored bytes, the horizontal predictor undone by vector code: the bytes
// libtiff would give, faster. Deflate goes through ISA-L's inflate: on the
// noisy, barely compressible tiles of scans and aerial images it decodes
// several literals a table look-up, and takes a quarter less time than
// libdeflate, which libtiff uses (and then undoes the predictor a sample at
// a time). LZW goes through our own decoder (lzw_decoder.h), which copies
// whole strings where libtiff walks its table a byte at a time. Only a clean
// stream that fills the block is taken; anything else is left to libtiff,
// which then reads, judges and reports it as it always does.
//
// libtiff's LZW decoder keeps its table from block to block, and what it
// makes of a broken stream depends on what earlier blocks left there. So
// before the first LZW block it is given, libtiff decodes the blocks this
// handle read directly before (the last 65536 at most), in the same order,
// and it keeps every block after: a broken page comes out as libtiff alone
// makes it. Only broken pages pay for that.
//
// One per thread: it holds the inflate state (its tables, some 85 KiB, made
// once) and the buffers of stored and inflated bytes.
class DirectBlocks {
  public:
    // For the current directory of `tif`; serves() is false when the page is
    // not one this reads (another compression, a bit order, predictor, depth
    // or byte order that libtiff transforms otherwise).
    explicit DirectBlocks(TIFF* tif);
    ~DirectBlocks();
    DirectBlocks(const DirectBlocks&) = delete;
    DirectBlocks& operator=(const DirectBlocks&) = delete;

    bool serves() const { return codec_ != Codec::None; }

    // Strip or tile `index` into `buf` (`want` bytes: the whole block). True
    // when done; false when libtiff is to decode it instead.
    bool read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf, std::size_t want);

  private:
    enum class Codec : std::uint8_t { None, Deflate, Lzw };
    bool readDirectly(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf,
                      std::size_t want);
    // The block's bytes, before the predictor: in `buf` or a buffer of ours;
    // null when the stream is not clean.
    const std::uint8_t* decode(std::uint8_t* buf, std::size_t want);
    // libtiff decodes the blocks read so far and all blocks from now on.
    void handOverToLibtiff(TIFF* tif, bool tiled);

    Codec codec_ = Codec::None;
    std::unique_ptr<inflate_state> inflate_;
    std::vector<std::uint8_t> stored_;
    std::vector<std::uint8_t> inflated_;  // Deflate: a small block inflated, before the predictor
    bool predictor_ = false;  // horizontal differencing to undo
    unsigned bits_ = 8;
    unsigned stride_ = 1;        // samples between a sample and the one it is differenced from
    std::uint64_t rowBytes_ = 0;  // the predictor's row: of a tile, or of the page for strips
    std::vector<std::uint32_t> served_;  // LZW: the blocks read directly, in order (recent ones)
};

}  // namespace vftv::imaging::decode
