// The choice of kernel versions, and the copies of a draw at 1:1 and turned.
#include <cstring>

#include "renderer_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vftv::imaging::render {
namespace {

// Elements handled per step of the loops the compiler vectorises.
constexpr int kBlock = 16;

}  // namespace

Simd bestSimd() {
#if defined(__SSE2__)
    // AVX-512 counts only when all three of its feature sets are present; a processor with just
    // some of them falls to the AVX2 test. SSE2 needs no test, since this branch is built only
    // where the compiler already assumes it.
    static const Simd best = __builtin_cpu_supports("avx512f") &&
                                     __builtin_cpu_supports("avx512bw") &&
                                     __builtin_cpu_supports("avx512vl")
                                 ? Simd::Avx512
                             : __builtin_cpu_supports("avx2") ? Simd::Avx2
                                                              : Simd::Sse2;
    return best;
#else
    // A build without SSE2 has no vector kernels compiled in, whatever the processor offers.
    return Simd::None;
#endif
}

std::vector<Simd> supportedSimd() {
    std::vector<Simd> all{Simd::None};
    // The comparisons rest on Simd being declared from narrowest to widest, each level implying
    // those below it: a best of Avx2 gives None, Sse2, Avx2.
    if (bestSimd() != Simd::None) all.push_back(Simd::Sse2);
    if (bestSimd() >= Simd::Avx2) all.push_back(Simd::Avx2);
    if (bestSimd() >= Simd::Avx512) all.push_back(Simd::Avx512);
    return all;
}

void copyRow(const Raster& src, int y, int first, int dir, Pixel* __restrict out, int n) {
    int j = 0;
    if (src.format == RasterFormat::Gray8) {
        // s is the source of out[0] in both directions; with a negative dir it is the rightmost
        // pixel read, and the later ones lie below it.
        const std::uint8_t* s = src.row(y) + first;
        if (dir > 0) {
            for (; j + kBlock <= n; j += kBlock)
                for (int k = 0; k < kBlock; ++k) out[j + k] = greyPixel(s[j + k]);
            for (; j < n; ++j) out[j] = greyPixel(s[j]);
        } else {
            // A block read forwards, written backwards.
            for (; j + kBlock <= n; j += kBlock) {
                // With j = 0, b is s - 15, so out[0] takes b[15] = s[0] and out[15] takes b[0] =
                // s[-15].
                const std::uint8_t* b = s - (j + kBlock - 1);
                for (int k = 0; k < kBlock; ++k) out[j + k] = greyPixel(b[kBlock - 1 - k]);
            }
            for (; j < n; ++j) out[j] = greyPixel(s[-j]);
        }
        return;
    }
    const std::uint8_t* s = src.row(y) + std::size_t(first) * 4;
    if (dir > 0) {
        // Four-byte pixels are copied as stored, alpha included; unlike the blending passes,
        // nothing is ORed in here.
        std::memcpy(out, s, static_cast<std::size_t>(n) * sizeof(Pixel));
        return;
    }
    for (; j + kBlock <= n; j += kBlock) {
        // The source is a byte pointer, so the pixels go through a local array by memcpy, which
        // needs no alignment and leaves a plain loop to reverse.
        Pixel block[kBlock];
        std::memcpy(block, s - std::size_t(4) * (j + kBlock - 1), sizeof block);
        for (int k = 0; k < kBlock; ++k) out[j + k] = block[kBlock - 1 - k];
    }
    for (; j < n; ++j) std::memcpy(out + j, s - std::size_t(4) * j, sizeof(Pixel));
}

void copyTurned(Simd simd, const Pixel* band, std::size_t pitch, int n, int m,
                const PixelSurface& surface, int firstRow, std::int64_t column) {
    int i = 0;
    // Rows in whole bands: m = 70 gives 64 and leaves 6 to the last loop; m below kBand gives 0
    // and skips the vector steps.
    const int full = m / kBand * kBand;
#if defined(__SSE2__)
    // From here on, i counts the surface rows whose first `full` columns are done; the SSE2 loop
    // carries on from it.
    if (simd == Simd::Avx512 && full > 0)
        i = copyTurnedAvx512(band, pitch, n, full / kBand, surface, firstRow, column);
    // Whole 4 x 4 blocks transposed in registers. Each surface row gets one
    // cache line a band, rows far apart: the lines of rows a few blocks on
    // are asked for early, as no hardware prefetcher guesses them.
    constexpr int kAhead = 16;
    if (simd != Simd::None && full > 0) {
        for (; i + 4 <= n; i += 4) {
            Pixel* o0 = surface.row(firstRow + i) + column;
            Pixel* o1 = surface.row(firstRow + i + 1) + column;
            Pixel* o2 = surface.row(firstRow + i + 2) + column;
            Pixel* o3 = surface.row(firstRow + i + 3) + column;
            // Only rows that exist are asked for: with n = 40 the last request is made at i = 20,
            // for rows 36 to 39.
            if (i + kAhead + 4 <= n)
                for (int q = 0; q < 4; ++q)
                    for (int k = 0; k < full; k += kBand)
                        __builtin_prefetch(surface.row(firstRow + i + kAhead + q) + column + k, 1);
            for (int k = 0; k < full; k += 4) {
                const Pixel* b = band + k * pitch + i;
                const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
                const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pitch));
                const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * pitch));
                const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * pitch));
                // t0 holds r0[0] r1[0] r0[1] r1[1] and t1 the same of r2 and r3, so their low
                // halves joined are column i of four band rows, the pixels of surface row i.
                const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
                const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
                const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
                const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + k), _mm_unpacklo_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + k), _mm_unpackhi_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o2 + k), _mm_unpacklo_epi64(t2, t3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o3 + k), _mm_unpackhi_epi64(t2, t3));
            }
        }
    }
#endif
    // Finishes both edges: with SSE2, n = 10 and m = 20, rows 0 to 7 lack only columns 16 to 19,
    // while rows 8 and 9 are copied whole. With i = 0 this loop does everything.
    for (int r = 0; r < n; ++r) {
        Pixel* out = surface.row(firstRow + r) + column;
        for (int k = r < i ? full : 0; k < m; ++k)
            out[k] = band[static_cast<std::size_t>(k) * pitch + r];
    }
}

}  // namespace vftv::imaging::render
