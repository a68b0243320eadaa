// Stage two: 8-bit samples -> output pixels, composited over white where the
// page has alpha. Every composer writes from the last pixel to the first (see
// ComposeFn).
#include <bit>
#include <cstring>

#include "row_unpack.h"

#if defined(__x86_64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <immintrin.h>
#define VFTV_COMPOSE_SIMD 1
#endif

namespace vftv::imaging::decode {
namespace {

// x / 255 rounded, exact for 0 .. 255 * 255.
inline std::uint32_t div255(std::uint32_t x) {
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

template <Alpha A>
inline std::uint32_t overWhite(std::uint32_t c, std::uint32_t a) {
    if constexpr (A == Alpha::Unassociated) {
        return div255(c * a + 255 * (255 - a));
    } else if constexpr (A == Alpha::Associated) {
        const std::uint32_t v = c + 255 - a;  // colour is already c * a
        return v > 255 ? 255 : v;
    } else {
        return c;
    }
}

inline void putRgb(std::uint8_t* dst, std::uint32_t i, std::uint32_t r, std::uint32_t g,
                   std::uint32_t b) {
    const std::uint32_t px = 0xFF000000u | (r << 16) | (g << 8) | b;
    std::memcpy(dst + std::size_t{i} * 4, &px, 4);
}

void composeGrey(const RowContext& ctx, const std::uint8_t* s, std::uint32_t step, std::uint32_t n,
                 std::uint8_t* dst) {
    if (ctx.greyIdentity && step == 1) {
        std::memmove(dst, s, n);
        return;
    }
    for (std::uint32_t i = n; i-- > 0;) dst[i] = ctx.greyLut[s[std::size_t{i} * step]];
}

template <Alpha A>
void composeGreyAlpha(const RowContext& ctx, const std::uint8_t* s, std::uint32_t step,
                      std::uint32_t n, std::uint8_t* dst) {
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t* p = s + std::size_t{i} * step;
        const std::uint32_t v = overWhite<A>(ctx.greyLut[p[0]], p[1]);
        putRgb(dst, i, v, v, v);
    }
}

#if VFTV_COMPOSE_SIMD
bool haveSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Four pixels a step, from the last to the first, by one byte shuffle: R G B
// to B G R and an opaque alpha. Each step reads 16 bytes at 3i and writes
// at 4i, above everything later steps read, so it may run over its own row.
// `n` is a multiple of 4, and 3n + 4 bytes must be readable.
__attribute__((target("ssse3"))) void composeRgbVectors(const std::uint8_t* s, std::uint32_t n,
                                                        std::uint8_t* dst) {
    const __m128i order =
        _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (std::uint32_t i = n; i >= 4;) {
        i -= 4;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + std::size_t{i} * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t{i} * 4),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
    }
}
#endif

// Opaque packed RGB, the most common colour page: blocks taken from the end,
// each copied out of the row before it is written (the row may be its own
// output), so the inner loop runs forwards over fixed counts and vectorises.
void composeRgbPacked(const std::uint8_t* s, std::uint32_t n, std::uint8_t* dst) {
    constexpr std::uint32_t kBlock = 16;
    std::uint32_t i = n;
#if VFTV_COMPOSE_SIMD
    if (haveSsse3()) {
        // The pixels the vectors cannot reach first (they read 16 bytes for 12).
        const std::uint32_t vectors = n >= 6 ? (n - 2) & ~3u : 0;
        while (i > vectors) {
            --i;
            const std::uint8_t* p = s + std::size_t{i} * 3;
            putRgb(dst, i, p[0], p[1], p[2]);
        }
        composeRgbVectors(s, vectors, dst);
        return;
    }
#endif
    while (std::endian::native == std::endian::little && i >= kBlock) {
        i -= kBlock;
        // One spare byte: each pixel is read as four bytes.
        std::uint8_t in[3 * kBlock + 1];
        std::memcpy(in, s + std::size_t{i} * 3, 3 * kBlock);
        in[3 * kBlock] = 0;
        std::uint32_t out[kBlock];
        for (std::uint32_t k = 0; k < kBlock; ++k) {
            // Bytes R G B x read little-endian and reversed: x B G R; shifted
            // down a byte that is 0x00RRGGBB.
            std::uint32_t v;
            std::memcpy(&v, in + 3 * k, 4);
            out[k] = (__builtin_bswap32(v) >> 8) | 0xFF000000u;
        }
        std::memcpy(dst + std::size_t{i} * 4, out, sizeof out);
    }
    while (i-- > 0) {
        const std::uint8_t* p = s + std::size_t{i} * 3;
        putRgb(dst, i, p[0], p[1], p[2]);
    }
}

template <Alpha A>
void composeRgb(const RowContext&, const std::uint8_t* s, std::uint32_t step, std::uint32_t n,
                std::uint8_t* dst) {
    if constexpr (A == Alpha::None) {
        if (step == 3) return composeRgbPacked(s, n, dst);
    }
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t* p = s + std::size_t{i} * step;
        if constexpr (A == Alpha::None) {
            putRgb(dst, i, p[0], p[1], p[2]);
        } else {
            const std::uint32_t a = p[3];
            putRgb(dst, i, overWhite<A>(p[0], a), overWhite<A>(p[1], a), overWhite<A>(p[2], a));
        }
    }
}

template <Alpha A>
void composeCmyk(const RowContext&, const std::uint8_t* s, std::uint32_t step, std::uint32_t n,
                 std::uint8_t* dst) {
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t* p = s + std::size_t{i} * step;
        const std::uint32_t k = 255u - p[3];
        const std::uint32_t r = div255((255u - p[0]) * k);
        const std::uint32_t g = div255((255u - p[1]) * k);
        const std::uint32_t b = div255((255u - p[2]) * k);
        if constexpr (A == Alpha::None) {
            putRgb(dst, i, r, g, b);
        } else {
            const std::uint32_t a = p[4];
            putRgb(dst, i, overWhite<A>(r, a), overWhite<A>(g, a), overWhite<A>(b, a));
        }
    }
}

template <Alpha A>
void composePalette(const RowContext& ctx, const std::uint8_t* s, std::uint32_t step,
                    std::uint32_t n, std::uint8_t* dst) {
    const std::uint32_t* lut = ctx.palette.data();
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t* p = s + std::size_t{i} * step;
        const std::uint32_t c = lut[p[0]];
        if constexpr (A == Alpha::None) {
            std::memcpy(dst + std::size_t{i} * 4, &c, 4);
        } else {
            const std::uint32_t a = p[1];
            putRgb(dst, i, overWhite<A>((c >> 16) & 0xFF, a), overWhite<A>((c >> 8) & 0xFF, a),
                   overWhite<A>(c & 0xFF, a));
        }
    }
}

// CIELab: L unsigned, a and b signed 8-bit.
template <Alpha A>
void composeLab(const RowContext& ctx, const std::uint8_t* s, std::uint32_t step, std::uint32_t n,
                std::uint8_t* dst) {
    const LabToSrgb& lab = *ctx.lab;
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint8_t* p = s + std::size_t{i} * step;
        std::uint32_t r, g, b;
        lab.convert(p[0], static_cast<std::int8_t>(p[1]), static_cast<std::int8_t>(p[2]), r, g, b);
        if constexpr (A == Alpha::None) {
            putRgb(dst, i, r, g, b);
        } else {
            const std::uint32_t a = p[3];
            putRgb(dst, i, overWhite<A>(r, a), overWhite<A>(g, a), overWhite<A>(b, a));
        }
    }
}

template <Alpha A>
struct GreyAlpha {
    static constexpr ComposeFn fn = composeGreyAlpha<A>;
};
template <Alpha A>
struct Rgb {
    static constexpr ComposeFn fn = composeRgb<A>;
};
template <Alpha A>
struct Cmyk {
    static constexpr ComposeFn fn = composeCmyk<A>;
};
template <Alpha A>
struct Lab {
    static constexpr ComposeFn fn = composeLab<A>;
};
template <Alpha A>
struct Palette {
    static constexpr ComposeFn fn = composePalette<A>;
};

template <template <Alpha> class Kind>
ComposeFn forAlpha(Alpha a) {
    switch (a) {
        case Alpha::Associated:
            return Kind<Alpha::Associated>::fn;
        case Alpha::Unassociated:
            return Kind<Alpha::Unassociated>::fn;
        default:
            return Kind<Alpha::None>::fn;
    }
}

}  // namespace

ComposeFn pickCompose(const PageLayout& l) {
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            return l.alpha == Alpha::None ? composeGrey : forAlpha<GreyAlpha>(l.alpha);
        case PHOTOMETRIC_RGB:
            return forAlpha<Rgb>(l.alpha);
        case PHOTOMETRIC_SEPARATED:
            return forAlpha<Cmyk>(l.alpha);
        case PHOTOMETRIC_PALETTE:
            return forAlpha<Palette>(l.alpha);
        case PHOTOMETRIC_CIELAB:
            return forAlpha<Lab>(l.alpha);
        default:
            return nullptr;
    }
}

}  // namespace vftv::imaging::decode
