// The horizontal pass (blendColumns) in its plain, SSE2 and AVX2 versions.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "renderer_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vftv::imaging::render {
namespace {

inline std::uint8_t columnByte(int sum) {
    return static_cast<std::uint8_t>((sum + kColumnRound) >> kColumnShift);
}

// Pixels [j, n) of a one-byte page. S is t.stride when known at compile
// time, else 0.
template <int S>
void greyPlain(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    const int stride = S ? S : t.stride;
    for (; j < n; ++j) {
        const std::uint16_t* p = mid + (t.first[static_cast<std::size_t>(j)] - t.lo);
        const std::uint16_t* w = t.weights.data() + static_cast<std::size_t>(j) * stride;
        int sum = 0;
        for (int k = 0; k < stride; ++k) sum += w[k] * p[k];
        out[j] = greyPixel(columnByte(sum));
    }
}

// Grey at 1:1 along the row: pixel j is one row sum at full weight, which
// rounds to (sum + 64) >> 7, and the sums run forwards or backwards. In
// blocks of a fixed size, which the compiler vectorises.
void greyOneToOne(const Taps& t, const std::uint16_t* __restrict mid, Pixel* __restrict out,
                  int n) {
    static_assert(kColumnShift - kColumnWeightBits == 7);
    constexpr int kBlock = 16;
    const auto grey = [](std::uint32_t sum) { return kOpaque | ((sum + 64) >> 7) * 0x010101u; };
    int j = 0;
    if (n > 1 && t.first[1] < t.first[0]) {
        const std::uint16_t* last = mid + (n - 1);
        for (; j + kBlock <= n; j += kBlock) {
            const std::uint16_t* b = last - (j + kBlock - 1);  // read forwards, written backwards
            for (int k = 0; k < kBlock; ++k) out[j + k] = grey(b[kBlock - 1 - k]);
        }
        for (; j < n; ++j) out[j] = grey(last[-j]);
        return;
    }
    for (; j + kBlock <= n; j += kBlock)
        for (int k = 0; k < kBlock; ++k) out[j + k] = grey(mid[j + k]);
    for (; j < n; ++j) out[j] = grey(mid[j]);
}

// The same for four channels a pixel.
void colourPlain(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    for (; j < n; ++j) {
        const std::uint16_t* p = mid + static_cast<std::size_t>(t.first[j] - t.lo) * 4;
        const std::uint16_t* w = t.weights.data() + static_cast<std::size_t>(j) * t.stride;
        int s[4] = {0, 0, 0, 0};
        for (int k = 0; k < t.stride; ++k)
            for (int c = 0; c < 4; ++c) s[c] += w[k] * p[4 * k + c];
        const std::uint8_t bytes[4] = {columnByte(s[0]), columnByte(s[1]), columnByte(s[2]),
                                       columnByte(s[3])};
        Pixel px;
        std::memcpy(&px, bytes, sizeof px);
        out[j] = px | kOpaque;
    }
}

#if defined(__SSE2__)

inline __m128i load32(const void* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}
inline __m128i load64(const void* p) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline __m128i load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Four sums (already scaled to 0..255) as four opaque grey pixels.
inline __m128i greySse2(__m128i v) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    return _mm_or_si128(_mm_or_si128(v, _mm_slli_epi32(v, 8)),
                        _mm_or_si128(_mm_slli_epi32(v, 16), opaque));
}

inline __m128i scaleSse2(__m128i sum) {
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kColumnRound)), kColumnShift);
}

// Grey, four pixels a step; returns where it stopped. Taps of two (enlarging):
// each pixel's pair of sums is one 32-bit word, four of them make a vector
// that one multiply-add weighs. Taps of four (shrinking up to 2x): two pixels'
// four sums make a vector, and the pairs of partial sums are added across.
template <int S>
int greySse2(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    const int* first = t.first.data();
    const std::uint16_t* weights = t.weights.data();
    const int lo = t.lo;
    for (; j + 4 <= n; j += 4) {
        const int* f = first + j;
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * S;
        __m128i sum;
        if constexpr (S == 2) {
            const __m128i p01 =
                _mm_unpacklo_epi32(load32(mid + (f[0] - lo)), load32(mid + (f[1] - lo)));
            const __m128i p23 =
                _mm_unpacklo_epi32(load32(mid + (f[2] - lo)), load32(mid + (f[3] - lo)));
            sum = _mm_madd_epi16(_mm_unpacklo_epi64(p01, p23), load128(w));
        } else {
            static_assert(S == 4);
            const __m128i a = _mm_madd_epi16(
                _mm_unpacklo_epi64(load64(mid + (f[0] - lo)), load64(mid + (f[1] - lo))),
                load128(w));
            const __m128i b = _mm_madd_epi16(
                _mm_unpacklo_epi64(load64(mid + (f[2] - lo)), load64(mid + (f[3] - lo))),
                load128(w + 8));
            // a holds pixel j's two partial sums then j + 1's, b those of j + 2, j + 3.
            const __m128 af = _mm_castsi128_ps(a), bf = _mm_castsi128_ps(b);
            sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(af, bf, 0x88)),
                                _mm_castps_si128(_mm_shuffle_ps(af, bf, 0xDD)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), greySse2(scaleSse2(sum)));
    }
    return j;
}

// Grey with taps of 8 or more (a multiple of 4), one pixel a step.
int greyWideSse2(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    for (; j < n; ++j) {
        const std::uint16_t* p = mid + (t.first[static_cast<std::size_t>(j)] - t.lo);
        const std::uint16_t* w = t.weights.data() + static_cast<std::size_t>(j) * t.stride;
        __m128i sum = _mm_setzero_si128();  // two partial sums
        for (int k = 0; k < t.stride; k += 4)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(load64(p + k), load64(w + k)));
        const int total = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 4));
        out[j] = greyPixel(columnByte(total));
    }
    return j;
}

// Colour, two pixels a step: two taps' channels are interleaved into pairs
// and one multiply-add gives the four channel sums; two pixels are packed and
// stored together.
template <int S>
int colourSse2(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    const int stride = S ? S : t.stride;
    const int* first = t.first.data();
    const std::uint16_t* weights = t.weights.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    const auto sums = [&](int j) {
        const std::uint16_t* p = mid + static_cast<std::size_t>(first[j] - t.lo) * 4;
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * stride;
        __m128i sum = zero;
        int k = 0;
        for (; k + 2 <= stride; k += 2) {
            const __m128i v = load128(p + 4 * k);
            const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            std::int32_t wk;  // weights k and k + 1, as the pairs hold them
            std::memcpy(&wk, w + k, sizeof wk);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, _mm_set1_epi32(wk)));
        }
        if (k < stride)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(load64(p + 4 * k), zero),
                                                    _mm_set1_epi32(w[k])));
        return scaleSse2(sum);
    };
    for (; j + 2 <= n; j += 2) {
        const __m128i words = _mm_packs_epi32(sums(j), sums(j + 1));
        const __m128i bytes = _mm_or_si128(_mm_packus_epi16(words, words), opaque);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), bytes);
    }
    return j;
}

// ---- AVX2

#define VFTV_AVX2 __attribute__((target("avx2")))

VFTV_AVX2 inline __m256i scaleAvx2(__m256i sum) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kColumnRound)), kColumnShift);
}

VFTV_AVX2 inline __m256i pairOf(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Grey, eight pixels a step, as greySse2 on twice the width.
template <int S>
VFTV_AVX2 int greyAvx2(const Taps& t, const std::uint16_t* mid, Pixel* out, int j, int n) {
    const int* first = t.first.data();
    const std::uint16_t* weights = t.weights.data();
    const int lo = t.lo;
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    for (; j + 8 <= n; j += 8) {
        const int* f = first + j;
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * S;
        const auto at = [&](int q) { return mid + (f[q] - lo); };
        __m256i sum;
        if constexpr (S == 2) {
            const __m128i p01 = _mm_unpacklo_epi32(load32(at(0)), load32(at(1)));
            const __m128i p23 = _mm_unpacklo_epi32(load32(at(2)), load32(at(3)));
            const __m128i p45 = _mm_unpacklo_epi32(load32(at(4)), load32(at(5)));
            const __m128i p67 = _mm_unpacklo_epi32(load32(at(6)), load32(at(7)));
            sum = _mm256_madd_epi16(
                pairOf(_mm_unpacklo_epi64(p01, p23), _mm_unpacklo_epi64(p45, p67)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
        } else {
            static_assert(S == 4);
            const __m256i a =
                _mm256_madd_epi16(pairOf(_mm_unpacklo_epi64(load64(at(0)), load64(at(1))),
                                         _mm_unpacklo_epi64(load64(at(2)), load64(at(3)))),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            const __m256i b =
                _mm256_madd_epi16(pairOf(_mm_unpacklo_epi64(load64(at(4)), load64(at(5))),
                                         _mm_unpacklo_epi64(load64(at(6)), load64(at(7)))),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
            // Pairwise sums within halves give pixels 0 1 4 5 | 2 3 6 7.
            sum = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
        }
        const __m256i v = scaleAvx2(sum);
        const __m256i px = _mm256_or_si256(_mm256_or_si256(v, _mm256_slli_epi32(v, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(v, 16), opaque));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), px);
    }
    return j;
}

// Taps k, k + 1 of colour pixels at p0 (low half) and p1 (high half),
// their channels interleaved into (tap k, tap k + 1) pairs and weighed by
// `weights`, which repeat each pixel's two weights over its four lanes.
VFTV_AVX2 inline __m256i tapPair(const std::uint16_t* p0, const std::uint16_t* p1, int k,
                                 __m256i weights) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i v = pairOf(load128(p0 + 4 * k), load128(p1 + 4 * k));
    return _mm256_madd_epi16(_mm256_shuffle_epi8(v, interleave), weights);
}

// The taps as the loops read them, in locals: the compiler cannot tell that
// the pixels stored leave the tables alone, and would load them again.
struct TapView {
    const int* first;
    const std::uint16_t* weights;
    int lo;
    int stride;
};

// The channel sums of colour pixels j (low half) and j + 1 (high half),
// scaled to 0..255.
template <int S>
VFTV_AVX2 inline __m256i twoColourSums(const TapView& t, const std::uint16_t* mid, int j) {
    const int stride = S ? S : t.stride;
    const std::uint16_t* p0 = mid + static_cast<std::size_t>(t.first[j] - t.lo) * 4;
    const std::uint16_t* p1 = mid + static_cast<std::size_t>(t.first[j + 1] - t.lo) * 4;
    // Pixel j's weights, then j + 1's: as 32-bit words, one for each pair of taps.
    const std::uint16_t* w = t.weights + static_cast<std::size_t>(j) * stride;
    if constexpr (S == 2) {
        const __m256i pairs = _mm256_castsi128_si256(load64(w));
        const __m256i w01 =
            _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
        return scaleAvx2(tapPair(p0, p1, 0, w01));
    } else if constexpr (S == 4) {
        const __m256i pairs = _mm256_castsi128_si256(load128(w));
        const __m256i w01 =
            _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
        const __m256i w23 =
            _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
        return scaleAvx2(_mm256_add_epi32(tapPair(p0, p1, 0, w01), tapPair(p0, p1, 2, w23)));
    } else {
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < stride; k += 2) {
            std::int32_t a, b;
            std::memcpy(&a, w + k, sizeof a);
            std::memcpy(&b, w + stride + k, sizeof b);
            sum = _mm256_add_epi32(
                sum, tapPair(p0, p1, k, pairOf(_mm_set1_epi32(a), _mm_set1_epi32(b))));
        }
        return scaleAvx2(sum);
    }
}

// Colour with an even number of taps, eight pixels a step.
template <int S>
VFTV_AVX2 int colourAvx2(const Taps& taps, const std::uint16_t* mid, Pixel* out, int j, int n) {
    const TapView t{taps.first.data(), taps.weights.data(), taps.lo, taps.stride};
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    // Packing works within halves: the bytes come out as pixels
    // 0 2 4 6 | 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; j + 8 <= n; j += 8) {
        const __m256i words0 =
            _mm256_packs_epi32(twoColourSums<S>(t, mid, j), twoColourSums<S>(t, mid, j + 2));
        const __m256i words1 =
            _mm256_packs_epi32(twoColourSums<S>(t, mid, j + 4), twoColourSums<S>(t, mid, j + 6));
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_or_si256(bytes, opaque));
    }
    return j;
}

#undef VFTV_AVX2

#endif

void blendGrey(Simd simd, const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    if (t.identity) return greyOneToOne(t, mid, out, n);
    int j = 0;
#if defined(__SSE2__)
    if (simd == Simd::Avx512) j = greyColumnsAvx512(t, mid, out, n);
    if (simd >= Simd::Avx2 && t.stride == 2) j = greyAvx2<2>(t, mid, out, j, n);
    if (simd >= Simd::Avx2 && t.stride == 4) j = greyAvx2<4>(t, mid, out, j, n);
    if (simd != Simd::None && t.stride == 2) j = greySse2<2>(t, mid, out, j, n);
    if (simd != Simd::None && t.stride == 4) j = greySse2<4>(t, mid, out, j, n);
    if (simd != Simd::None && t.stride > 4) j = greyWideSse2(t, mid, out, j, n);
#endif
    switch (t.stride) {
        case 2:
            return greyPlain<2>(t, mid, out, j, n);
        case 4:
            return greyPlain<4>(t, mid, out, j, n);
        default:
            return greyPlain<0>(t, mid, out, j, n);
    }
}

void blendColour(Simd simd, const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    int j = 0;
#if defined(__SSE2__)
    if (simd >= Simd::Avx2 && t.stride % 2 == 0) {
        switch (t.stride) {
            case 2:
                j = colourAvx2<2>(t, mid, out, j, n);
                break;
            case 4:
                j = colourAvx2<4>(t, mid, out, j, n);
                break;
            default:
                j = colourAvx2<0>(t, mid, out, j, n);
                break;
        }
    }
    if (simd != Simd::None) {
        switch (t.stride) {
            case 1:
                j = colourSse2<1>(t, mid, out, j, n);
                break;
            case 2:
                j = colourSse2<2>(t, mid, out, j, n);
                break;
            case 4:
                j = colourSse2<4>(t, mid, out, j, n);
                break;
            default:
                j = colourSse2<0>(t, mid, out, j, n);
                break;
        }
    }
#endif
    colourPlain(t, mid, out, j, n);
}

}  // namespace

int midPadding(const Taps& t, RasterFormat format) {
    // Every pixel's `stride` taps are read, also past the last column used;
    // an AVX-512 step reads a whole window from its first tap on.
    return std::max(t.stride * bytesPerPixel(format), kAvx512Window);
}

void blendColumns(Simd simd, RasterFormat format, const Taps& t, const std::uint16_t* mid,
                  Pixel* out, int n) {
    if (format == RasterFormat::Gray8)
        blendGrey(simd, t, mid, out, n);
    else
        blendColour(simd, t, mid, out, n);
}

}  // namespace vftv::imaging::render
