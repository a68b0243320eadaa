#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/pixel_surface.h"
#include "raster.h"
#include "renderer_taps.h"

// The inner loops of a draw, each in a plain version and in the vector
// widths this processor may have. Every version gives the same bits; the
// draw uses the widest the processor runs (bestSimd), tests may pick any.

namespace vftv::imaging::render {

enum class Simd : std::uint8_t { None, Sse2, Avx2, Avx512 };

// The widest kernels this build and processor run (checked once).
Simd bestSimd();
// Every version this build and processor run, plainest first.
std::vector<Simd> supportedSimd();

// Rows the next vertical pass will read and this one does not (null when
// none): their bytes are fetched into the cache meanwhile.
struct RowsAhead {
    const std::uint8_t* row[2] = {nullptr, nullptr};
};

// Vertical pass: out[b] = sum over the `count` rows of weight * row[b], for
// n bytes, in the fixed point of renderer_taps.h. `acc` is scratch for many
// rows.
void blendRows(Simd simd, const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
               int n, std::uint16_t* out, std::vector<std::uint32_t>& acc, const RowsAhead& ahead);

// The words a horizontal pass may read past the last row sum it uses. They
// are weighed 0, so any value will do, but they must be there.
int midPadding(const Taps& t, RasterFormat format);

// Horizontal pass: n destination pixels from the row sums `mid` (index 0 is
// source column t.lo, bytesPerPixel(format) sums a column) with the taps `t`,
// as opaque pixels.
void blendColumns(Simd simd, RasterFormat format, const Taps& t, const std::uint16_t* mid,
                  Pixel* out, int n);

// Row sums an AVX-512 step may read past any tap it weighs.
inline constexpr int kAvx512Window = 64;

// The AVX-512 steps (renderer_avx512.cpp) for the cases they cover: each
// returns how many bytes, pixels or surface rows it made, from the first on,
// and leaves the rest (all of a case it does not take) to the narrower
// versions.
int rowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights, int count, int n,
               std::uint16_t* out, const RowsAhead& ahead);
int greyColumnsAvx512(const Taps& t, const std::uint16_t* mid, Pixel* out, int n);
// `bands` whole bands (kBand rows each) turned, 16 surface rows a step.
int copyTurnedAvx512(const Pixel* band, std::size_t pitch, int n, int bands,
                     const PixelSurface& surface, int firstRow, std::int64_t column);

// Colour in AVX-512, where planarColourAvx512 says it applies (a row of
// `count` source rows with the taps `x`): the row sums go to three planes, one
// a channel (alpha is never drawn), plane c at planes + c * planeStride, and
// the horizontal pass reads them from there. Both do every pixel. A plane
// holds the row's sums and kAvx512Window more. Planes that start on a cache
// line (64 bytes, and planeStride a multiple of 32) are read faster.
// `fused`: the steps of VNNI and VBMI, where fusedAvx512() says the
// processor has them; either way the same sums and pixels.
bool planarColourAvx512(const Taps& x, int count);
void planarRowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                      int pixels, std::uint16_t* planes, int planeStride, const RowsAhead& ahead,
                      bool fused);
void planarColumnsAvx512(const Taps& t, const std::uint16_t* planes, int planeStride, Pixel* out,
                         int n, bool fused);
bool fusedAvx512();

// Copies source pixels first, first + dir, ... of row y to n opaque pixels (scale 1:1).
void copyRow(const Raster& src, int y, int first, int dir, Pixel* out, int n);

// Destination rows gathered before a turned copy (90 and 270 degrees): a
// band gives each surface row it crosses one cache line of pixels.
inline constexpr int kBand = 16;
// Rows gathered for one turned copy: four bands, so that each surface row
// gets four cache lines side by side instead of one. That more than halved
// the cost of copying a 1920 x 1080 surface out turned on one thread (1.2 to
// 0.55 ms, against 0.37 ms for storing its lines past the cache in order);
// eight bands, which no longer stay in the second-level cache, cost more.
inline constexpr int kGather = 4 * kBand;

// Copies m destination rows, n pixels each and `pitch` pixels apart, to the
// surface turned: band pixel (k, i) lands in surface row firstRow + i, column
// column + k. Whole bands (the first m / kBand * kBand rows) go in vector
// steps, each surface row getting their pixels side by side; the rest one by
// one.
void copyTurned(Simd simd, const Pixel* band, std::size_t pitch, int n, int m,
                const PixelSurface& surface, int firstRow, std::int64_t column);

}  // namespace vftv::imaging::render
