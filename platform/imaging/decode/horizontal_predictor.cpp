#include "horizontal_predictor.h"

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
// words. Reads `src`, writes `dst` (which may be `src`). Needs rowBytes >= 16.
template <unsigned kLaneBytes, unsigned kPixelBytes>
__attribute__((target("ssse3"))) void accumulateVector(const std::uint8_t* src, std::uint8_t* dst,
                                                       std::size_t rowBytes) {
    constexpr unsigned kStep = 16 / kPixelBytes * kPixelBytes;  // bytes of whole pixels a vector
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
            return;
        }
        const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + next));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
        v = following;
        at = next;
    }
}

// The vector loop for a pixel size; false for sizes it does not serve.
bool accumulateVectors(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                       unsigned sampleBytes, unsigned pixelBytes) {
    if (sampleBytes == 1) {
        switch (pixelBytes) {
            case 1: accumulateVector<1, 1>(src, dst, rowBytes); return true;
            case 2: accumulateVector<1, 2>(src, dst, rowBytes); return true;
            case 3: accumulateVector<1, 3>(src, dst, rowBytes); return true;
            case 4: accumulateVector<1, 4>(src, dst, rowBytes); return true;
            default: return false;
        }
    }
    switch (pixelBytes) {
        case 2: accumulateVector<2, 2>(src, dst, rowBytes); return true;
        case 4: accumulateVector<2, 4>(src, dst, rowBytes); return true;
        case 6: accumulateVector<2, 6>(src, dst, rowBytes); return true;
        case 8: accumulateVector<2, 8>(src, dst, rowBytes); return true;
        default: return false;
    }
}

bool haveSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

void undoHorizontalDifferencing(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                                std::size_t rows, unsigned bits, unsigned stride, bool vector) {
    const unsigned sampleBytes = bits / 8;
    const unsigned pixelBytes = stride * sampleBytes;
    const std::size_t samples = rowBytes / sampleBytes;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = src + r * rowBytes;
        std::uint8_t* out = dst + r * rowBytes;
        std::size_t done = 0;  // bytes already summed (whole vectors' pixels)
#if VFTV_PREDICTOR_SIMD
        if (vector && haveSsse3() && rowBytes >= 16 &&
            accumulateVectors(in, out, rowBytes, sampleBytes, pixelBytes)) {
            const unsigned step = 16 / pixelBytes * pixelBytes;
            done = (rowBytes - 16) / step * step + step;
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
                                unsigned bits, unsigned stride, bool vector) {
    undoHorizontalDifferencing(data, data, rowBytes, rows, bits, stride, vector);
}

}  // namespace vftv::imaging::decode
