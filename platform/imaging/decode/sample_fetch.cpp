// Stage one of the two-stage unpackers: stored samples of any depth and
// format -> 8-bit samples. Integers are scaled by their full range (signed ones
// offset to unsigned first), floats by the page's float range.
#include <bit>
#include <cmath>
#include <cstring>

#include "row_unpack.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vftv::imaging::decode {
namespace {

// Where sample `channel` of pixel `i` sits: contiguous rows interleave every
// sample of the pixel, separate planes hold one sample each.
struct SampleAt {
    const std::uint8_t* base;
    std::uint64_t stride;
    std::uint64_t offset;
    std::uint64_t index(std::uint32_t i) const { return i * stride + offset; }
};

SampleAt sampleAt(const RowContext& ctx, const RowInput& in, int channel) {
    if (ctx.separatePlanes) return {in.planes[channel], 1, 0};
    return {in.planes[0], ctx.samplesPerPixel, static_cast<std::uint64_t>(channel)};
}

// Whole-byte depths are in host order (libtiff swaps them while decoding);
// other depths are an MSB-first bit stream.
std::uint64_t readRaw(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
    switch (bits) {
        case 8:
            return row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        case 24: {
            const std::uint8_t* p = row + index * 3;
            if constexpr (std::endian::native == std::endian::little)
                return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            else
                return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
        case 32: {
            std::uint32_t v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
        case 64: {
            std::uint64_t v;
            std::memcpy(&v, row + index * 8, 8);
            return v;
        }
        default:
            break;
    }
    const std::uint64_t bit = index * bits;
    const std::uint8_t* p = row + bit / 8;
    const unsigned skip = static_cast<unsigned>(bit % 8);
    const unsigned avail = 8 - skip;
    const std::uint64_t first = *p & (0xFFu >> skip);
    if (bits <= avail) return first >> (avail - bits);
    std::uint64_t v = first;
    unsigned remaining = bits - avail;
    ++p;
    for (; remaining >= 8; remaining -= 8) v = (v << 8) | *p++;
    if (remaining) v = (v << remaining) | (*p >> (8 - remaining));
    return v;
}

// Unsigned value of `bits` bits (signed ones offset by half the range) -> 0..255.
std::uint8_t scaleWide(std::uint64_t v, unsigned bits, bool isSigned) {
    if (isSigned) v ^= std::uint64_t{1} << (bits - 1);
    if (bits <= 56) {
        const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
    const unsigned __int128 max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((static_cast<unsigned __int128>(v) * 255 + max / 2) / max);
}

double halfToDouble(std::uint64_t h) {
    const int exponent = static_cast<int>((h >> 10) & 0x1F);
    const double mantissa = static_cast<double>(h & 0x3FF);
    double v;
    if (exponent == 0)
        v = std::ldexp(mantissa, -24);
    else if (exponent == 31)
        v = mantissa != 0 ? NAN : INFINITY;
    else
        v = std::ldexp(mantissa + 1024.0, exponent - 25);
    return (h & 0x8000) ? -v : v;
}

// 24-bit float: sign, 7-bit exponent (bias 63), 16-bit mantissa.
double float24ToDouble(std::uint64_t f) {
    const int exponent = static_cast<int>((f >> 16) & 0x7F);
    const double mantissa = static_cast<double>(f & 0xFFFF);
    double v;
    if (exponent == 0)
        v = std::ldexp(mantissa, -78);
    else if (exponent == 127)
        v = mantissa != 0 ? NAN : INFINITY;
    else
        v = std::ldexp(mantissa + 65536.0, exponent - 79);
    return (f & 0x800000) ? -v : v;
}

double readFloat(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
    const std::uint64_t raw = readRaw(row, index, bits);
    switch (bits) {
        case 16:
            return halfToDouble(raw);
        case 24:
            return float24ToDouble(raw);
        case 32:
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
        default:
            return std::bit_cast<double>(raw);
    }
}

// Works on halves: a range from -1e308 to 1e308 would overflow to infinity,
// and infinity times a zero scale is NaN. Halving is exact, so in range the
// result is that of (v - low) * scale.
std::uint8_t floatTo8(double v, double low, double halfScale) {
    const double t = (v * 0.5 - low * 0.5) * halfScale;
    if (!(t > 0.0)) return 0;  // also NaN
    if (t >= 255.0) return 255;
    return static_cast<std::uint8_t>(t + 0.5);
}

// 8-bit unsigned separate planes: only interleaving is left to do.
void fetchInterleave8(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    const int channels = ctx.usedChannels;
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* src = in.planes[c];
        std::uint8_t* dst = out + c;
        for (std::uint32_t i = 0; i < in.count; ++i) dst[i * channels] = src[i];
    }
}

// Depths up to 15 bits (and signed 8-bit): a table maps each stored value.
void fetchThroughLut(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    const int channels = ctx.usedChannels;
    const std::uint8_t* lut = ctx.sampleLut.data();
    for (int c = 0; c < channels; ++c) {
        const SampleAt at = sampleAt(ctx, in, c);
        const bool raw = c == 0 && ctx.rawFirstChannel;
        std::uint8_t* dst = out + c;
        for (std::uint32_t i = 0; i < in.count; ++i) {
            const auto v = static_cast<std::uint32_t>(readRaw(at.base, at.index(i), ctx.bits));
            dst[i * channels] = raw ? static_cast<std::uint8_t>(v) : lut[v];
        }
    }
}

// round(v * 255 / 65535) of 16-bit samples that follow each other, eight
// at a time: v * 255 is hi * 65536 + lo, and adding 32895 carries into hi
// exactly when lo > 32640. Returns how many it did (a multiple of 8).
std::uint32_t scale16Packed(const std::uint8_t* src, std::uint32_t count, std::uint16_t flip,
                            std::uint8_t* dst) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i factor = _mm_set1_epi16(255);
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i threshold = _mm_set1_epi16(32640 - 32768);  // unsigned compare as signed
    const __m128i flipBits = _mm_set1_epi16(static_cast<short>(flip));
    const auto eight = [&](const std::uint8_t* p) {
        const __m128i v =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flipBits);
        const __m128i lo = _mm_mullo_epi16(v, factor);
        const __m128i hi = _mm_mulhi_epu16(v, factor);
        const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, sign), threshold);  // 0 or -1
        return _mm_sub_epi16(hi, carry);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = eight(src + std::size_t{i} * 2);
        const __m128i b = eight(src + std::size_t{i} * 2 + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
#endif
    return i;
}

void fetch16(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    const int channels = ctx.usedChannels;
    const std::uint32_t flip = ctx.signedSamples ? 0x8000u : 0u;
    for (int c = 0; c < channels; ++c) {
        const SampleAt at = sampleAt(ctx, in, c);
        std::uint8_t* dst = out + c;
        std::uint32_t i = 0;
        if (channels == 1 && at.stride == 1)
            i = scale16Packed(at.base, in.count, static_cast<std::uint16_t>(flip), dst);
        for (; i < in.count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, at.base + at.index(i) * 2, 2);
            // round(v * 255 / 65535), exact for every 16-bit value
            dst[i * channels] = static_cast<std::uint8_t>(((v ^ flip) * 255u + 32895u) >> 16);
        }
    }
}

void fetchWideInt(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    const int channels = ctx.usedChannels;
    for (int c = 0; c < channels; ++c) {
        const SampleAt at = sampleAt(ctx, in, c);
        std::uint8_t* dst = out + c;
        for (std::uint32_t i = 0; i < in.count; ++i)
            dst[i * channels] =
                scaleWide(readRaw(at.base, at.index(i), ctx.bits), ctx.bits, ctx.signedSamples);
    }
}

void fetchFloat(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    const int channels = ctx.usedChannels;
    const double halfSpan = ctx.floatRange.high * 0.5 - ctx.floatRange.low * 0.5;
    const double colorScale = halfSpan > 0.0 ? 255.0 / halfSpan : 0.0;
    for (int c = 0; c < channels; ++c) {
        const SampleAt at = sampleAt(ctx, in, c);
        // Alpha keeps its own 0..1 meaning whatever the colour range.
        const bool isAlpha = c >= ctx.colorChannels;
        const double low = isAlpha ? 0.0 : ctx.floatRange.low;
        const double scale = isAlpha ? 2 * 255.0 : colorScale;
        std::uint8_t* dst = out + c;
        for (std::uint32_t i = 0; i < in.count; ++i)
            dst[i * channels] = floatTo8(readFloat(at.base, at.index(i), ctx.bits), low, scale);
    }
}

}  // namespace

FetchFn pickFetch(const PageLayout& l) {
    if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) return fetchFloat;
    const bool isSigned = l.sampleFormat == SAMPLEFORMAT_INT;
    if (l.bitsPerSample == 8 && !isSigned && l.separatePlanes) return fetchInterleave8;
    if (l.bitsPerSample == 16) return fetch16;
    if (l.bitsPerSample < 16) return fetchThroughLut;
    return fetchWideInt;
}

void scanFloatRow(const RowContext& ctx, const RowInput& in, double& low, double& high) {
    for (int c = 0; c < ctx.colorChannels; ++c) {
        const SampleAt at = sampleAt(ctx, in, c);
        for (std::uint32_t i = 0; i < in.count; ++i) {
            const double v = readFloat(at.base, at.index(i), ctx.bits);
            if (!std::isfinite(v)) continue;
            if (v < low) low = v;
            if (v > high) high = v;
        }
    }
}

// Shared with the wide-palette unpacker.
std::uint64_t readStoredSample(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
    return readRaw(row, index, bits);
}

}  // namespace vftv::imaging::decode
