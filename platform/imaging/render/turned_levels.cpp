// Turned copies of a page's levels (pyramid.h). A draw at 90 or 270 degrees
// makes each page row a surface column, so it would turn every pixel it makes
// through a band (renderer.cpp); drawn from a turned copy, the page's rows
// are surface rows again. The copy is made once per page and level, and a
// draw at a new scale, where the page is resampled afresh, is spared the turn
// each time.
#include <algorithm>

#include "draw_pool.h"
#include "pyramid.h"
#include "renderer_kernels.h"

namespace vftv::imaging {
namespace {

// Source rows a part of a transposition takes: whole bands of the colour
// kernel, enough of them that handing parts to the helper pays.
constexpr int kPartRows = 8 * render::kBand;

// Colour: source rows [r0, r1) become columns [r0, r1) of `dst`, as many rows
// at a time as a turned draw gathers (render::kGather; it made the copy a
// quarter cheaper here than a band at a time) through the renderer's turned copy.
void transposeColour(const Raster& src, Raster& dst, int r0, int r1, render::Simd simd) {
    const PixelSurface out{reinterpret_cast<Pixel*>(dst.data.get()), dst.width, dst.height,
                           static_cast<int>(dst.stride / sizeof(Pixel))};
    const std::size_t pitch = src.stride / sizeof(Pixel);
    for (int r = r0; r < r1; r += render::kGather) {
        const int m = std::min(render::kGather, r1 - r);
        render::copyTurned(simd, reinterpret_cast<const Pixel*>(src.row(r)), pitch, src.width, m,
                           out, 0, r);
    }
}

// Grey: the same in blocks of 32 x 32 bytes, so that both the rows read and
// the rows written stay in cache while a block is made.
void transposeGrey(const Raster& src, Raster& dst, int r0, int r1) {
    constexpr int kBlock = 32;
    for (int y0 = r0; y0 < r1; y0 += kBlock)
        for (int x0 = 0; x0 < src.width; x0 += kBlock) {
            const int y1 = std::min(y0 + kBlock, r1), x1 = std::min(x0 + kBlock, src.width);
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* out = dst.row(x);
                for (int y = y0; y < y1; ++y) out[y] = src.row(y)[x];
            }
        }
}

}  // namespace

Raster transposed(const Raster& src) {
    Raster dst = Raster::allocate(src.format, src.height, src.width);
    if (dst.empty() || src.empty()) return {};
    const render::Simd simd = render::bestSimd();
    const int parts = (src.height + kPartRows - 1) / kPartRows;
    runParts(parts, [&](int part) {
        const int r0 = part * kPartRows, r1 = std::min(src.height, r0 + kPartRows);
        if (src.format == RasterFormat::Rgb32)
            transposeColour(src, dst, r0, r1, simd);
        else
            transposeGrey(src, dst, r0, r1);
    });
    return dst;
}

void turnLevels(Pyramid& p, std::int64_t width, std::int64_t height) {
    if (p.empty()) return;
    const std::size_t k = levelFor(p, width, height);
    if (k == 0 || turnedCopy(p, k)) return;
    if (p.turned.size() < p.levels.size()) p.turned.resize(p.levels.size());
    p.turned[k] = transposed(p.levels[k]);
}

}  // namespace vftv::imaging
