#include "pyramid.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <system_error>
#include <thread>

namespace vftv::imaging {
namespace {

// Pixels handled per step of the inner loops. A fixed count lets the compiler
// turn each step into vector instructions even at -O2.
constexpr int kBlock = 16;

// One row of the next level from rows r0 and r1 of one-byte pixels: each output
// is the rounded mean of a 2x2 block. `pairs` outputs take two full columns.
void halveRowGray(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                  std::uint8_t* __restrict out, int pairs) {
    int x = 0;
#if defined(__SSE2__)
    // Sixteen outputs a step: the bytes of each row split into their even
    // and odd halves as 16-bit lanes, the four summed, rounded and packed.
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    const auto pairSums = [&](const std::uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    for (; x + 16 <= pairs; x += 16) {
        const int i = 2 * x;
        const __m128i a = _mm_add_epi16(pairSums(r0 + i), pairSums(r1 + i));
        const __m128i b = _mm_add_epi16(pairSums(r0 + i + 16), pairSums(r1 + i + 16));
        const __m128i ra = _mm_srli_epi16(_mm_add_epi16(a, two), 2);
        const __m128i rb = _mm_srli_epi16(_mm_add_epi16(b, two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(ra, rb));
    }
#endif
    for (; x + kBlock <= pairs; x += kBlock)
        for (int k = 0; k < kBlock; ++k) {
            const int i = 2 * (x + k);
            out[x + k] =
                static_cast<std::uint8_t>((r0[i] + r0[i + 1] + r1[i] + r1[i + 1] + 2) >> 2);
        }
    for (; x < pairs; ++x) {
        const int i = 2 * x;
        out[x] = static_cast<std::uint8_t>((r0[i] + r0[i + 1] + r1[i] + r1[i + 1] + 2) >> 2);
    }
}

// The same for four-byte pixels, each byte (channel) on its own: the two rows
// are summed first, then the neighbouring pixels of that sum.
void halveRowRgb(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                 std::uint8_t* __restrict out, int pairs) {
    constexpr int kPairs = kBlock / 4;
    int x = 0;
#if defined(__SSE2__)
    // Four outputs a step: four pixel pairs of each row widened to 16-bit
    // channels, the rows summed, then each pixel added to its neighbour.
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    const auto twoPixels = [&](const std::uint8_t* a, const std::uint8_t* b) {
        // Two pairs (16 bytes) of each row: their channel sums, pair by pair.
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    };
    for (; x + 4 <= pairs; x += 4) {
        const __m128i first = twoPixels(r0 + 8 * x, r1 + 8 * x);
        const __m128i second = twoPixels(r0 + 8 * x + 16, r1 + 8 * x + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x + kPairs <= pairs; x += kPairs) {
        const std::uint8_t* a = r0 + 8 * x;
        const std::uint8_t* b = r1 + 8 * x;
        std::uint16_t sum[8 * kPairs];
        for (int k = 0; k < 8 * kPairs; ++k) sum[k] = static_cast<std::uint16_t>(a[k] + b[k]);
        std::uint8_t* o = out + 4 * x;
        for (int p = 0; p < kPairs; ++p)
            for (int c = 0; c < 4; ++c)
                o[4 * p + c] =
                    static_cast<std::uint8_t>((sum[8 * p + c] + sum[8 * p + 4 + c] + 2) >> 2);
    }
    for (; x < pairs; ++x)
        for (int c = 0; c < 4; ++c) {
            const int i = 8 * x + c;
            out[4 * x + c] =
                static_cast<std::uint8_t>((r0[i] + r0[i + 4] + r1[i] + r1[i + 4] + 2) >> 2);
        }
}

// The rounded mean of one pixel of each row: the last output of an odd-width
// row, whose block has only one column.
void halveLastColumn(const std::uint8_t* p0, const std::uint8_t* p1, std::uint8_t* out,
                     int bytesPerPixel) {
    for (int c = 0; c < bytesPerPixel; ++c)
        out[c] = static_cast<std::uint8_t>((p0[c] + p1[c] + 1) >> 1);
}

// Output rows [y0, y1) of the halving of `src` into `dst`.
void halveRows(const Raster& src, Raster& dst, int y0, int y1) {
    const int bpp = bytesPerPixel(src.format);
    const int pairs = src.width / 2;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* r0 = src.row(2 * y);
        // An odd last row stands in for its missing partner: the mean of a
        // value with itself is the value, so only what exists is averaged.
        const std::uint8_t* r1 = 2 * y + 1 < src.height ? src.row(2 * y + 1) : r0;
        std::uint8_t* out = dst.row(y);
        if (src.format == RasterFormat::Gray8)
            halveRowGray(r0, r1, out, pairs);
        else
            halveRowRgb(r0, r1, out, pairs);
        if (src.width & 1) {
            const std::size_t last = static_cast<std::size_t>(src.width - 1) * bpp;
            halveLastColumn(r0 + last, r1 + last, out + static_cast<std::size_t>(pairs) * bpp, bpp);
        }
    }
}

// Above this many output bytes a level is made by two threads, each on half
// of its rows (a large level is bound by memory faults and bandwidth, which
// a second core doubles).
constexpr std::size_t kParallelLevelBytes = std::size_t{4} << 20;

Raster halve(const Raster& src) {
    const int w = (src.width + 1) / 2;
    const int h = (src.height + 1) / 2;
    Raster dst = Raster::allocate(src.format, w, h);
    if (dst.empty()) return dst;
    const int mid = h / 2;
    if (dst.stride * static_cast<std::size_t>(h) >= kParallelLevelBytes &&
        std::thread::hardware_concurrency() >= 2) {
        try {
            std::thread helper([&] { halveRows(src, dst, mid, h); });
            halveRows(src, dst, 0, mid);
            helper.join();
            return dst;
        } catch (const std::system_error&) {
            // No thread: make it all here.
        }
    }
    halveRows(src, dst, 0, h);
    return dst;
}

}  // namespace

Raster halveRaster(const Raster& src) {
    return halve(src);
}

Pyramid buildPyramid(Raster base) {
    Pyramid p = firstLevelOf(std::move(base));
    extendPyramid(p, 0, 0);
    return p;
}

bool samplesBelow(const Raster& level, std::int64_t width, std::int64_t height) {
    if (level.width <= kSmallestLevelSide && level.height <= kSmallestLevelSide) return false;
    return (level.width + 1) / 2 >= width && (level.height + 1) / 2 >= height;
}

std::size_t levelFor(const Pyramid& p, std::int64_t width, std::int64_t height) {
    std::size_t k = p.levels.size();
    while (k > 1) {
        const Raster& r = p.levels[k - 1];
        if (r.width >= width && r.height >= height) break;
        --k;
    }
    return k == 0 ? 0 : k - 1;
}

const Raster* turnedCopy(const Pyramid& p, std::size_t level) {
    if (level == 0 || level >= p.turned.size() || p.turned[level].empty()) return nullptr;
    return &p.turned[level];
}

Pyramid firstLevelOf(Raster base) {
    Pyramid p;
    if (base.empty()) return p;
    p.fullWidth = base.width;
    p.fullHeight = base.height;
    p.levels.push_back(std::move(base));
    return p;
}

void extendPyramid(Pyramid& p, std::int64_t width, std::int64_t height) {
    if (p.empty()) return;
    while (samplesBelow(p.levels.back(), width, height)) {
        Raster next = halve(p.levels.back());
        // Short of memory: the levels so far still draw every scale, only slower.
        if (next.empty()) break;
        p.levels.push_back(std::move(next));
    }
}

}  // namespace vftv::imaging
