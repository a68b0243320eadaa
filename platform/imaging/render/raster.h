#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vftv::imaging {

// How a decoded page is held in memory. Bilevel and grey pages stay one byte
// a pixel (a fax page costs a quarter of a colour one); everything else is
// opaque 0xFFRRGGBB, composited over white where the page had alpha.
enum class RasterFormat : std::uint8_t { Gray8, Rgb32 };

inline constexpr int bytesPerPixel(RasterFormat f) {
    return f == RasterFormat::Gray8 ? 1 : 4;
}

// Largest decoded page, in bytes of this raster (not counting the pyramid).
// A page above it fails to decode instead of exhausting memory.
inline constexpr std::size_t kMaxRasterBytes = std::size_t{2} << 30;  // 2 GiB

// Largest page held whole for viewing. A larger page that can be read a region
// at a time is held halved until it fits (page_stream.h).
inline constexpr std::size_t kMaxResidentBytes = std::size_t{256} << 20;

// Most memory of freed rasters kept for the next ones (see Raster::allocate).
inline constexpr std::size_t kRecycledBytes = std::size_t{32} << 20;

// Frees what Raster::allocate took (malloc'd or aligned); `bytes` is the
// size of an aligned block, 0 for a malloc'd one.
struct RasterFree {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* p) const;
};

// How much of a fresh block of huge-page size is faulted in ahead (prefault).
enum class FaultIn : std::uint8_t {
    // Its bytes: the whole huge pages among them on huge pages, the rest as
    // first written.
    Bytes,
    // Up to the end of its last huge page, on huge pages. For a block that a
    // decode on the way to the first frame fills at once: here a few hundred
    // small pages, each first written, cost more than a huge page each (about
    // 1 ms of a fax page's 4 ms decode), and the rest of the last huge page
    // is held unused.
    WholeHugePages,
};

// `bytes` bytes of page-sized memory that is no raster (a bilevel page's
// bits, a window's frame), laid out and reused as a raster's; not
// initialised. Null when memory is short.
std::unique_ptr<std::uint8_t[], RasterFree> allocateBlock(std::size_t bytes,
                                                          FaultIn faultIn = FaultIn::Bytes);

// One decoded page as the viewer sees it (Orientation tag already applied).
struct Raster {
    RasterFormat format = RasterFormat::Rgb32;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes per row
    std::unique_ptr<std::uint8_t[], RasterFree> data;

    std::uint8_t* row(int y) { return data.get() + stride * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const {
        return data.get() + stride * static_cast<std::size_t>(y);
    }
    std::size_t bytes() const { return stride * static_cast<std::size_t>(height); }  // of the rows
    bool empty() const { return !data || width <= 0 || height <= 0; }

    // Allocates width x height of the format, rows not initialised. Returns an
    // empty raster when the size is zero, overflows or passes kMaxRasterBytes,
    // or when memory is short. A large raster lies on huge-page boundaries and
    // asks for huge pages: faulting in thousands of small pages costs more
    // than filling them. The last few such blocks freed are kept for reuse
    // (kRecycledBytes in all), as turning the pages of a file decodes page
    // after page of one size: the memory is then neither faulted nor cleared
    // again.
    static Raster allocate(RasterFormat format, int width, int height,
                           FaultIn faultIn = FaultIn::Bytes);
};

}  // namespace vftv::imaging
