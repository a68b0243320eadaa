/*
 * Allocates pixel buffers with padded rows, asking Linux for huge pages when a buffer is large. A
 * raster that is refused or finds no memory comes back without data, its size fields unset.
 */
#include "raster.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vftv::imaging {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size a raster is aligned to huge pages (the last one may be
// partly unused, so smaller rasters would waste too large a share).
constexpr std::size_t kHugePageMinBytes = std::size_t{1} << 20;

std::uint8_t* allocateBytes(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePageMinBytes) {
        // aligned_alloc wants a multiple of the alignment, so 3 MiB becomes 4 MiB.
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, rounded);
        // Only a hint: the memory is usable even if the call fails.
        if (p) madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<std::uint8_t*>(p);
    }
#endif
    return static_cast<std::uint8_t*>(std::malloc(bytes));
}

}  // namespace

void RasterFree::operator()(std::uint8_t* p) const {
    std::free(p);
}

Raster Raster::allocate(RasterFormat format, int width, int height) {
    Raster r;
    if (width <= 0 || height <= 0) return r;
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(format));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    if (w > std::numeric_limits<std::size_t>::max() / bpp) return r;
    // Rows are padded to a multiple of 16 bytes: 20 bytes of pixels take 32.
    const std::size_t stride = (w * bpp + 15) & ~std::size_t{15};
    // Dividing the limit keeps stride * h from overflowing before it is checked.
    if (h > kMaxRasterBytes / stride) return r;
    r.data.reset(allocateBytes(stride * h));
    if (!r.data) return r;
    r.format = format;
    r.width = width;
    r.height = height;
    r.stride = stride;
    return r;
}

}  // namespace vftv::imaging
