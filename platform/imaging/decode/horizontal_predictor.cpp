#include "horizontal_predictor.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VFTV_PREDICTOR_SIMD 1
#endif

namespace vftv::imaging::decode {
namespace {

// Samples [begin, count) of a row: each the sum of its stored value and the
// sample `stride` before it in `dst` (those before `begin` are done).
template <class T>
void accumulatePlain(const std::uint8_t* src, std::uint8_t* dst, std::size_t begin,
                     std::size_t count, unsigned stride) {
    for (std::size_t i = begin; i < count; ++i) {
        T prev = 0, cur;
        if (i >= stride) std::memcpy(&prev, dst + (i - stride) * sizeof(T), sizeof(T));
        std::memcpy(&cur, src + i * sizeof(T), sizeof(T));
        cur = static_cast<T>(cur + prev);
        std::memcpy(dst + i * sizeof(T), &cur, sizeof(T));
    }
}

#if VFTV_PREDICTOR_SIMD
// A prefix sum over 16-byte vectors: each vector holds the whole pixels of
// kPixelBytes bytes that fit (the bytes past them are carried along and
// stored, then overwritten by the next vector, which is loaded before that
// store). Within a vector, sums over doubling distances; then the last pixel
// of the vector before is added to every pixel. Lanes are bytes or 16-bit
// words. Reads `src`, writes `dst` (which may be `src`). Returns the bytes
// summed: the whole vectors' pixels (none when rowBytes < 16).
template <unsigned kLaneBytes, unsigned kPixelBytes>
__attribute__((target("ssse3"))) std::size_t accumulateVector(const std::uint8_t* src,
                                                              std::uint8_t* dst,
                                                              std::size_t rowBytes) {
    constexpr unsigned kStep = 16 / kPixelBytes * kPixelBytes;  // bytes of whole pixels a vector
    if (rowBytes < 16) return 0;
    const auto add = [](__m128i a, __m128i b) {
        return kLaneBytes == 1 ? _mm_add_epi8(a, b) : _mm_add_epi16(a, b);
    };
    const auto sumWithin = [&](__m128i v) {
        v = add(v, _mm_slli_si128(v, kPixelBytes));
        if constexpr (2 * kPixelBytes < kStep) v = add(v, _mm_slli_si128(v, 2 * kPixelBytes));
        if constexpr (4 * kPixelBytes < kStep) v = add(v, _mm_slli_si128(v, 4 * kPixelBytes));
        if constexpr (8 * kPixelBytes < kStep) v = add(v, _mm_slli_si128(v, 8 * kPixelBytes));
        return v;
    };
    // Shuffle that repeats the last pixel of a vector over all of it.
    alignas(16) std::uint8_t repeat[16];
    for (unsigned b = 0; b < 16; ++b)
        repeat[b] = static_cast<std::uint8_t>(kStep - kPixelBytes + b % kPixelBytes);
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(repeat));
    const std::size_t last = rowBytes - 16;  // start of the last vector that fits
    __m128i carry = _mm_setzero_si128();
    std::size_t at = 0;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    for (;;) {
        v = add(sumWithin(v), carry);
        carry = _mm_shuffle_epi8(v, spread);
        const std::size_t next = at + kStep;
        if (next > last) {
            // No vector follows to overwrite the bytes past the pixels.
            alignas(16) std::uint8_t out[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(out), v);
            std::memcpy(dst + at, out, kStep);
            return next;
        }
        const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + next));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
        v = following;
        at = next;
    }
}

// The same over 32-byte vectors (AVX2), whose two halves are joined by
// moving the low half up into the high one: twice the pixels a step for one
// more sum.
#define VFTV_PREDICTOR_AVX2 __attribute__((target("avx2")))

// `v` moved up by `shift` bytes (below 32) across both halves, zeros in.
template <unsigned kShift>
VFTV_PREDICTOR_AVX2 inline __m256i shiftedUp(__m256i v) {
    const __m256i lowUp = _mm256_permute2x128_si256(v, v, 0x08);  // zeros, then the low half
    if constexpr (kShift < 16)
        return _mm256_alignr_epi8(v, lowUp, 16 - kShift);
    else
        return _mm256_slli_si256(lowUp, kShift - 16);
}

template <unsigned kLaneBytes>
VFTV_PREDICTOR_AVX2 inline __m256i addLanes(__m256i a, __m256i b) {
    return kLaneBytes == 1 ? _mm256_add_epi8(a, b) : _mm256_add_epi16(a, b);
}

template <unsigned kLaneBytes, unsigned kPixelBytes, unsigned kShift>
VFTV_PREDICTOR_AVX2 inline __m256i sumFrom(__m256i v) {
    if constexpr (kShift >= 32 / kPixelBytes * kPixelBytes) {
        return v;
    } else {
        return sumFrom<kLaneBytes, kPixelBytes, 2 * kShift>(
            addLanes<kLaneBytes>(v, shiftedUp<kShift>(v)));
    }
}

template <unsigned kLaneBytes, unsigned kPixelBytes>
VFTV_PREDICTOR_AVX2 std::size_t accumulateVector256(const std::uint8_t* src, std::uint8_t* dst,
                                                    std::size_t rowBytes) {
    constexpr unsigned kStep = 32 / kPixelBytes * kPixelBytes;
    if (rowBytes < 32) return 0;
    // The last pixel lies in the high half for every pixel size served:
    // that half in both, then repeated over each.
    static_assert(kStep - kPixelBytes >= 16);
    alignas(32) std::uint8_t repeat[32];
    for (unsigned b = 0; b < 32; ++b)
        repeat[b] = static_cast<std::uint8_t>(kStep - kPixelBytes - 16 + b % kPixelBytes);
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(repeat));
    const std::size_t last = rowBytes - 32;
    __m256i carry = _mm256_setzero_si256();
    std::size_t at = 0;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    for (;;) {
        v = addLanes<kLaneBytes>(sumFrom<kLaneBytes, kPixelBytes, kPixelBytes>(v), carry);
        carry = _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 0x11), spread);
        const std::size_t next = at + kStep;
        if (next > last) {
            alignas(32) std::uint8_t out[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(out), v);
            std::memcpy(dst + at, out, kStep);
            return next;
        }
        const __m256i following = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + next));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), v);
        v = following;
        at = next;
    }
}

// The same over 64-byte vectors, whose bytes move across the whole vector
// in one permute (VBMI): four times the pixels a step for two more sums.
// The row's last vector is loaded and stored masked, so it sums the whole
// row. Needs rowBytes a multiple of kPixelBytes.
#define VFTV_PREDICTOR_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

template <unsigned kLaneBytes>
VFTV_PREDICTOR_VBMI inline __m512i addLanes(__m512i a, __m512i b) {
    return kLaneBytes == 1 ? _mm512_add_epi8(a, b) : _mm512_add_epi16(a, b);
}

template <unsigned kLaneBytes, unsigned kPixelBytes>
VFTV_PREDICTOR_VBMI std::size_t accumulateVector512(const std::uint8_t* src, std::uint8_t* dst,
                                                    std::size_t rowBytes) {
    constexpr unsigned kStep = 64 / kPixelBytes * kPixelBytes;  // bytes of whole pixels a vector
    // The sums within a vector: each adds the vector moved up by a pixel,
    // then two, four... (zeros moved in).
    constexpr unsigned kSums = [] {
        unsigned n = 0;
        for (unsigned shift = kPixelBytes; shift < kStep; shift *= 2) ++n;
        return n;
    }();
    __m512i up[kSums];
    __mmask64 kept[kSums];
    for (unsigned i = 0; i < kSums; ++i) {
        const unsigned shift = kPixelBytes << i;
        alignas(64) std::uint8_t from[64];
        for (unsigned b = 0; b < 64; ++b) from[b] = static_cast<std::uint8_t>((b - shift) & 63);
        up[i] = _mm512_load_si512(from);
        kept[i] = ~__mmask64{0} << shift;
    }
    // Repeats the last pixel of a vector over all of it.
    alignas(64) std::uint8_t repeat[64];
    for (unsigned b = 0; b < 64; ++b)
        repeat[b] = static_cast<std::uint8_t>(kStep - kPixelBytes + b % kPixelBytes);
    const __m512i spread = _mm512_load_si512(repeat);
    const auto step = [&](__m512i v, __m512i carry) VFTV_PREDICTOR_VBMI {
        for (unsigned i = 0; i < kSums; ++i)
            v = addLanes<kLaneBytes>(v, _mm512_maskz_permutexvar_epi8(kept[i], up[i], v));
        return addLanes<kLaneBytes>(v, carry);
    };
    __m512i carry = _mm512_setzero_si512();
    std::size_t at = 0;
    // The bytes past a vector's pixels are the next vector's, still to be
    // loaded when summing in place: only the pixels are stored.
    const __mmask64 pixels = ~__mmask64{0} >> (64 - kStep);
    for (; at + 64 <= rowBytes; at += kStep) {
        const __m512i v = step(_mm512_loadu_si512(src + at), carry);
        carry = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, spread, v);
        _mm512_mask_storeu_epi8(dst + at, pixels, v);
    }
    if (at < rowBytes) {
        // The row's end: loaded and stored masked.
        const __mmask64 tail = (__mmask64{1} << (rowBytes - at)) - 1;
        _mm512_mask_storeu_epi8(dst + at, tail,
                                step(_mm512_maskz_loadu_epi8(tail, src + at), carry));
    }
    return rowBytes;
}

// The loops by vector width, as far as this processor has them.
enum class Width { Bytes16, Bytes32, Bytes64 };

Width widestLoop() {
    static const Width widest = __builtin_cpu_supports("avx512f") &&
                                        __builtin_cpu_supports("avx512bw") &&
                                        __builtin_cpu_supports("avx512vbmi")
                                    ? Width::Bytes64
                                : __builtin_cpu_supports("avx2") ? Width::Bytes32
                                                                 : Width::Bytes16;
    return widest;
}

template <Width kWidth, unsigned kLaneBytes, unsigned kPixelBytes>
std::size_t accumulateAs(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes) {
    if constexpr (kWidth == Width::Bytes64)
        return accumulateVector512<kLaneBytes, kPixelBytes>(src, dst, rowBytes);
    else if constexpr (kWidth == Width::Bytes32)
        return accumulateVector256<kLaneBytes, kPixelBytes>(src, dst, rowBytes);
    else
        return accumulateVector<kLaneBytes, kPixelBytes>(src, dst, rowBytes);
}

// The bytes of a row that the loop of `kWidth` summed; 0 for pixel sizes
// it does not serve.
template <Width kWidth>
std::size_t accumulateVectors(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                              unsigned sampleBytes, unsigned pixelBytes) {
    if (sampleBytes == 1) {
        switch (pixelBytes) {
            case 1:
                return accumulateAs<kWidth, 1, 1>(src, dst, rowBytes);
            case 2:
                return accumulateAs<kWidth, 1, 2>(src, dst, rowBytes);
            case 3:
                return accumulateAs<kWidth, 1, 3>(src, dst, rowBytes);
            case 4:
                return accumulateAs<kWidth, 1, 4>(src, dst, rowBytes);
            default:
                return 0;
        }
    }
    switch (pixelBytes) {
        case 2:
            return accumulateAs<kWidth, 2, 2>(src, dst, rowBytes);
        case 4:
            return accumulateAs<kWidth, 2, 4>(src, dst, rowBytes);
        case 6:
            return accumulateAs<kWidth, 2, 6>(src, dst, rowBytes);
        case 8:
            return accumulateAs<kWidth, 2, 8>(src, dst, rowBytes);
        default:
            return 0;
    }
}

std::size_t accumulateVectors(Width width, const std::uint8_t* src, std::uint8_t* dst,
                              std::size_t rowBytes, unsigned sampleBytes, unsigned pixelBytes) {
    switch (width) {
        case Width::Bytes64:
            return accumulateVectors<Width::Bytes64>(src, dst, rowBytes, sampleBytes, pixelBytes);
        case Width::Bytes32:
            return accumulateVectors<Width::Bytes32>(src, dst, rowBytes, sampleBytes, pixelBytes);
        case Width::Bytes16:
            return accumulateVectors<Width::Bytes16>(src, dst, rowBytes, sampleBytes, pixelBytes);
    }
    return 0;
}

bool haveSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

void undoHorizontalDifferencing(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                                std::size_t rows, unsigned bits, unsigned stride, SumLoop loop) {
    const unsigned sampleBytes = bits / 8;
    const unsigned pixelBytes = stride * sampleBytes;
    const std::size_t samples = rowBytes / sampleBytes;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = src + r * rowBytes;
        std::uint8_t* out = dst + r * rowBytes;
        std::size_t done = 0;  // bytes already summed
#if VFTV_PREDICTOR_SIMD
        if (loop != SumLoop::Plain && haveSsse3()) {
            const Width widest = widestLoop();
            const Width width = loop == SumLoop::Widest     ? widest
                                : loop == SumLoop::Vector32 ? std::min(widest, Width::Bytes32)
                                                            : Width::Bytes16;
            done = accumulateVectors(width, in, out, rowBytes, sampleBytes, pixelBytes);
        }
#endif
        // The rest, from the first sample not summed on.
        if (sampleBytes == 1)
            accumulatePlain<std::uint8_t>(in, out, done, samples, stride);
        else
            accumulatePlain<std::uint16_t>(in, out, done / 2, samples, stride);
    }
}

void undoHorizontalDifferencing(std::uint8_t* data, std::size_t rowBytes, std::size_t rows,
                                unsigned bits, unsigned stride, SumLoop loop) {
    undoHorizontalDifferencing(data, data, rowBytes, rows, bits, stride, loop);
}

}  // namespace vftv::imaging::decode
