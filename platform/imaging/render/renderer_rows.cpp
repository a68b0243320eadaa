// The vertical pass (blendRows) in its plain, SSE2 and AVX2 versions.
#include <cstddef>

#include "renderer_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vftv::imaging::render {
namespace {

// One weighted byte, v * w / 256 rounded down; as a high-half product it is
// one instruction a lane.
inline std::uint16_t weigh(std::uint8_t v, std::uint16_t w) {
    const auto high = static_cast<std::uint16_t>(v << 8);
    return static_cast<std::uint16_t>(std::uint32_t{high} * w >> 16);
}

// Bytes [b, n) of C (1 to 3) rows, in blocks of a fixed size so that the
// compiler vectorises them.
template <int C>
void blendFewRowsPlain(const std::uint8_t* const* rows, const std::uint16_t* weights, int b, int n,
                       std::uint16_t* __restrict out) {
    constexpr int kBlock = 16;
    // Rows past C repeat row 0 at weight 0.
    const std::uint8_t* __restrict r0 = rows[0];
    const std::uint8_t* __restrict r1 = rows[C > 1 ? 1 : 0];
    const std::uint8_t* __restrict r2 = rows[C > 2 ? 2 : 0];
    const std::uint16_t w0 = weights[0];
    const std::uint16_t w1 = C > 1 ? weights[1] : 0;
    const std::uint16_t w2 = C > 2 ? weights[2] : 0;
    for (; b + kBlock <= n; b += kBlock)
        for (int k = 0; k < kBlock; ++k)
            out[b + k] = static_cast<std::uint16_t>(weigh(r0[b + k], w0) + weigh(r1[b + k], w1) +
                                                    weigh(r2[b + k], w2));
    for (; b < n; ++b)
        out[b] = static_cast<std::uint16_t>(weigh(r0[b], w0) + weigh(r1[b], w1) + weigh(r2[b], w2));
}

// Many rows (an axis squeezed far more than the other): exact products summed
// in 32 bits, as the rounding down of each would add up.
void blendManyRows(const std::uint8_t* const* rows, const std::uint16_t* weights, int count, int n,
                   std::uint16_t* __restrict out, std::vector<std::uint32_t>& acc) {
    constexpr int kBlock = 16;
    acc.assign(static_cast<std::size_t>(n), 1u << (kRowWeightBits - kMidFractionBits - 1));
    std::uint32_t* __restrict a = acc.data();
    for (int j = 0; j < count; ++j) {
        const std::uint8_t* __restrict r = rows[j];
        const std::uint32_t w = weights[j];
        int b = 0;
        for (; b + kBlock <= n; b += kBlock)
            for (int k = 0; k < kBlock; ++k) a[b + k] += w * r[b + k];
        for (; b < n; ++b) a[b] += w * r[b];
    }
    for (int b = 0; b < n; ++b)
        out[b] = static_cast<std::uint16_t>(a[b] >> (kRowWeightBits - kMidFractionBits));
}

#if defined(__SSE2__)

inline void prefetch(const RowsAhead& ahead, int b) {
    for (const std::uint8_t* row : ahead.row)
        if (row) _mm_prefetch(reinterpret_cast<const char*>(row + b), _MM_HINT_T0);
}

// Bytes from b on, 16 at a time, of C rows; returns where it stopped.
template <int C>
int blendRowsSse2(const std::uint8_t* const* rows, const std::uint16_t* weights, int b, int n,
                  std::uint16_t* out, const RowsAhead& ahead) {
    const __m128i zero = _mm_setzero_si128();
    const std::uint8_t* r[C];
    __m128i w[C];
    for (int k = 0; k < C; ++k) {
        r[k] = rows[k];
        w[k] = _mm_set1_epi16(static_cast<short>(weights[k]));
    }
    for (; b + 16 <= n; b += 16) {
        prefetch(ahead, b);
        __m128i lo = zero, hi = zero;
#pragma GCC unroll 4
        for (int k = 0; k < C; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + b));
            // Zero interleaved below each byte: the byte shifted up by 8.
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), w[k]));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), w[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 8), hi);
    }
    return b;
}

template <int C>
__attribute__((target("avx2"))) int blendRowsAvx2(const std::uint8_t* const* rows,
                                                  const std::uint16_t* weights, int n,
                                                  std::uint16_t* out, const RowsAhead& ahead) {
    const __m256i zero = _mm256_setzero_si256();
    const std::uint8_t* r[C];
    __m256i w[C];
    for (int k = 0; k < C; ++k) {
        r[k] = rows[k];
        w[k] = _mm256_set1_epi16(static_cast<short>(weights[k]));
    }
    int b = 0;
    for (; b + 32 <= n; b += 32) {
        prefetch(ahead, b);
        // Unpacking works within each 128-bit half: lo holds bytes 0-7 and
        // 16-23, hi bytes 8-15 and 24-31; the halves are put in order at the end.
        __m256i lo = zero, hi = zero;
#pragma GCC unroll 4
        for (int k = 0; k < C; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[k] + b));
            lo = _mm256_add_epi16(lo, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, v), w[k]));
            hi = _mm256_add_epi16(hi, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, v), w[k]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + 16),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return b;
}

template <int C>
void blendFewRows(Simd simd, const std::uint8_t* const* rows, const std::uint16_t* weights, int n,
                  std::uint16_t* out, const RowsAhead& ahead) {
    int b = 0;
    if (simd == Simd::Avx512)
        b = rowsAvx512(rows, weights, C, n, out, ahead);
    else if (simd == Simd::Avx2)
        b = blendRowsAvx2<C>(rows, weights, n, out, ahead);
    if (simd != Simd::None) b = blendRowsSse2<C>(rows, weights, b, n, out, ahead);
    blendFewRowsPlain<C>(rows, weights, b, n, out);
}

#else

template <int C>
void blendFewRows(Simd, const std::uint8_t* const* rows, const std::uint16_t* weights, int n,
                  std::uint16_t* out, const RowsAhead&) {
    blendFewRowsPlain<C>(rows, weights, 0, n, out);
}

#endif

}  // namespace

void blendRows(Simd simd, const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
               int n, std::uint16_t* out, std::vector<std::uint32_t>& acc, const RowsAhead& ahead) {
    switch (count) {
        case 1:
            return blendFewRows<1>(simd, rows, weights, n, out, ahead);
        case 2:
            return blendFewRows<2>(simd, rows, weights, n, out, ahead);
        case 3:
            return blendFewRows<3>(simd, rows, weights, n, out, ahead);
        default:
            return blendManyRows(rows, weights, count, n, out, acc);
    }
}

}  // namespace vftv::imaging::render
