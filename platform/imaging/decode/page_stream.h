#pragma once

#include <cstdint>
#include <memory>

#include "block_reader.h"
#include "page_layout.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/imaging/render/raster_cache.h"
#include "platform/imaging/status.h"
#include "row_unpack.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// A page too large to hold whole (a 20000 x 20000 colour scan is 1.6 GB), or
// a large one shown fitted far smaller than it is: decoded once, strip by
// strip or tile by tile, straight into a level halved enough to be held (or
// to serve the fitted view); the finer levels are read from the file on
// demand, a region at a time, through a cache of decoded blocks of bounded
// size.
//
// Regions are made of units: rectangles of whole blocks whose sides are
// multiples of 2^shift (the page's edges aside), each decoded and halved on
// its own, so a region equals the same part of the page halved whole.
//
// Not thread-safe; the owner serialises calls, as DecodedImage does. Reads
// the directory `tif` is on when opened; the owner keeps it there.
class PageStream final : public RegionSource {
  public:
    // Null when the page cannot be read this way: only upright pages (no
    // Orientation turn) that our own unpackers serve, floats and JPEG in
    // YCbCr aside.
    static std::unique_ptr<PageStream> open(TIFF* tif, const PageInfo& info);

    RasterFormat format() const { return ctx_.format; }

    // The whole page halved `shift` times into `out`; with `twin` (tiff_twin.h)
    // two threads share the work. Blocks that fail are white; fails when none
    // decodes or memory is short. `bands`, when given, is told on the calling
    // thread the rows of `out` done so far (the page at `xDpi` x `yDpi`).
    Status decodeReduced(int shift, Raster& out, TIFF* twin, PageBandsListener* bands = nullptr,
                         double xDpi = 0, double yDpi = 0);

    bool readRegion(int shift, int x, int y, int w, int h, Raster& out) override;

    // Bytes of decoded units the cache may hold.
    static constexpr std::size_t kCacheBytes = std::size_t{96} << 20;

  private:
    PageStream() = default;

    struct UnitSize {
        std::uint32_t width = 0;  // in page pixels
        std::uint32_t height = 0;
    };
    UnitSize unitSize(int shift) const;
    // What one thread decodes units with, made once and reused unit after
    // unit (a fresh reader and raster for each of thousands of tiles cost
    // more in page faults than the tiles' own samples).
    struct UnitWork {
        decode::BlockReader reader;
        std::unique_ptr<std::uint8_t[]> scratch;  // between the unpacker's stages
        Raster unit;                              // a unit's pixels before halving
        int capacityWidth = 0, capacityHeight = 0;
    };
    bool prepareWork(TIFF* tif, UnitWork& work) const;
    // Decodes the unit at page pixel (x, y) and halves it `shift` times.
    // Returns the number of blocks decoded; `out` is empty when memory is short.
    std::size_t decodeUnit(UnitWork& work, int shift, std::uint32_t x, std::uint32_t y,
                           Raster& out);

    struct Key {
        int shift;
        std::uint32_t x, y;
        auto operator<=>(const Key&) const = default;
    };
    const Raster* cachedUnit(int shift, std::uint32_t x, std::uint32_t y);

    TIFF* tif_ = nullptr;
    decode::PageLayout layout_;
    decode::RowContext ctx_;
    std::unique_ptr<UnitWork> work_;  // readRegion's, made on its first unit
    RasterCache<Key> cache_{kCacheBytes};
};

}  // namespace vftv::imaging
