#include "raster.h"

#include <limits>
#include <new>

namespace vftv::imaging {

Raster Raster::allocate(RasterFormat format, int width, int height) {
    Raster r;
    if (width <= 0 || height <= 0) return r;
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(format));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    if (w > std::numeric_limits<std::size_t>::max() / bpp) return r;
    const std::size_t stride = (w * bpp + 15) & ~std::size_t{15};
    if (h > kMaxRasterBytes / stride) return r;
    r.data.reset(new (std::nothrow) std::uint8_t[stride * h]);
    if (!r.data) return r;
    r.format = format;
    r.width = width;
    r.height = height;
    r.stride = stride;
    return r;
}

}  // namespace vftv::imaging
