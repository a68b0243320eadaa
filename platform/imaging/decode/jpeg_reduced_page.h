#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "page_layout.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/imaging/render/raster_cache.h"
#include "platform/imaging/status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// A JPEG page shown smaller than it is: decoded at 1/2, 1/4 or 1/8 of its
// size in the inverse DCT (libjpeg's scaling, as vipsthumbnail shrinks a JPEG
// on load), which spares most of the transform, the upsampling and the colour
// conversion of a full decode. A fitted view of a camera's page needs no more.
// The finer levels, for a draw that zooms past the base, are decoded on
// demand at their own scale from the strips or tiles that cover the region,
// through a cache of decoded blocks of bounded size.
//
// Level `shift` is the page divided by 2^shift, each side rounded up, as
// libjpeg rounds and as a pyramid's halvings are sized, viewed as the
// Orientation tag says: the renderer takes it as it takes a PageStream's.
//
// Not thread-safe; the owner serialises calls. Reads the directory `tif` is
// on when opened; the owner keeps it there.
class JpegReducedPage final : public RegionSource {
  public:
    static constexpr int kMaxShift = 3;  // libjpeg scales down to 1/8

    // Null unless the current directory is a JPEG page read this way: 8-bit,
    // contiguous samples, grey (one sample), YCbCr or RGB (three), no extra
    // samples. Old-style JPEG is never one.
    static std::unique_ptr<JpegReducedPage> open(TIFF* tif, const PageInfo& info);

    // The largest shift (0 .. kMaxShift) whose level of a width x height page
    // is at least needWidth x needHeight.
    static int shiftFor(std::uint32_t width, std::uint32_t height, std::int64_t needWidth,
                        std::int64_t needHeight);

    // `shift`, or the largest below it that this page's level can be made
    // at: its blocks lie on whole pixels of the level; an edge of the page
    // inside a tile, and a mirrored edge (Orientation), on the edge of a
    // level pixel, so that every level pixel covers the page pixels its
    // place in the pyramid says (a tile's padding and a mirror's offset
    // would shift or darken the edge).
    int usableShift(int shift) const;

    RasterFormat format() const { return format_; }

    // The whole page at level `shift` into `out`; with `twin` (tiff_twin.h)
    // two threads share the strips or tiles. Fails (GenericError) when any
    // of them does not decode cleanly, so that the caller decodes the page
    // the usual way, which reports and whitens what it cannot read.
    // `bands`, when given, is told on the calling thread the rows done so
    // far of a page in strips shown as stored (the page at `xDpi` x `yDpi`).
    Status decodeBase(int shift, Raster& out, TIFF* twin, PageBandsListener* bands = nullptr,
                      double xDpi = 0, double yDpi = 0);

    bool readRegion(int shift, int x, int y, int w, int h, Raster& out) override;

    // Bytes of decoded blocks the cache may hold.
    static constexpr std::size_t kCacheBytes = std::size_t{48} << 20;

  private:
    JpegReducedPage() = default;

    // Takes `count` pixels of the raster's format at stored (x, y) of a level.
    using Place = std::function<void(std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels,
                                     std::uint32_t count)>;
    // Decodes strip or tile `index` at level `shift`, placing its rows within
    // the level (`data` holds its stream). False when its stream does not
    // decode cleanly or does not have the block's size.
    bool decodeBlock(TIFF* tif, std::uint32_t index, int shift, const Place& place,
                     std::vector<std::uint8_t>& data) const;
    bool aligned(int shift) const;  // see usableShift
    struct Rect {
        std::uint32_t x0, y0, x1, y1;  // stored pixels of a level, [x0, x1) x [y0, y1)
    };
    Rect blockRect(std::uint32_t index, int shift) const;
    std::uint32_t levelSide(std::uint32_t side, int shift) const {
        return static_cast<std::uint32_t>((std::uint64_t{side} + (1u << shift) - 1) >> shift);
    }
    const Raster* cachedBlock(int shift, std::uint32_t index);

    TIFF* tif_ = nullptr;
    decode::PageLayout layout_;
    std::vector<std::uint8_t> tables_;  // the page's JPEGTables, empty when it has none
    bool ycc_ = false;                  // YCbCr made RGB by libjpeg
    RasterFormat format_ = RasterFormat::Rgb32;
    std::uint32_t across_ = 1;  // blocks a row
    std::uint32_t blocks_ = 0;

    // Blocks at their level, stored orientation, by (shift, block).
    RasterCache<std::pair<int, std::uint32_t>> cache_{kCacheBytes};
};

}  // namespace vftv::imaging
