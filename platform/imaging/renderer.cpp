#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// How a draw works: the frame rectangle is cut down to the surface pixels it
// covers, and each page axis gets a table of source taps (first index and
// weights) for just those pixels. The result is then made one destination row
// (a row of the page's own orientation) at a time: a vertical pass blends the
// source rows that the row needs, only across the columns the tables touch,
// and a horizontal pass blends those sums into pixels. At 0 and 180 degrees a
// destination row is a surface row (the tables run in surface order, so 180
// needs no extra copy); at 90 and 270 it is a surface column, so rows are
// gathered in a small band and copied out turned. Frame coordinates are 64-bit:
// the rectangle may lie anywhere, far beyond the surface.
//
// Scratch memory (tables, row sums, the band) is thread_local and only grows:
// once the first frame has run a draw allocates nothing, and draws on
// different threads never share it.

namespace vftv::imaging {
namespace {

using i64 = std::int64_t;

// Fixed-point arithmetic. The vertical pass weighs source bytes with weights
// summing to kRowOne and keeps 7 bits of fraction: (v << 8) * w >> 16 is
// v * w / 256, so a row sum is at most 255 << 7 and fits a signed 16-bit lane.
// The horizontal pass weighs those sums with weights summing to kColumnOne
// (the largest sum, 255 << 21, fits 32 bits) and rounds back to 8 bits.
constexpr int kRowWeightBits = 15;
constexpr int kRowOne = 1 << kRowWeightBits;
constexpr int kColumnWeightBits = 14;
constexpr int kColumnOne = 1 << kColumnWeightBits;
constexpr int kMidFractionBits = kRowWeightBits - 8;
constexpr int kColumnShift = kColumnWeightBits + kMidFractionBits;
constexpr int kColumnRound = 1 << (kColumnShift - 1);

// Elements handled per step of the loops the compiler vectorises.
constexpr int kBlock = 16;
// Destination rows gathered before a turned copy (90 and 270 degrees).
constexpr int kBand = 16;

constexpr Pixel kOpaque = 0xFF000000u;

// A half-open interval of surface coordinates.
struct Span {
    i64 lo = 0;
    i64 hi = 0;
    bool empty() const { return hi <= lo; }
};

struct SurfaceBox {
    Span x;
    Span y;
};

// Quarter turns 0..3 of `angle`, or -1 when it is no multiple of 90.
int quarterTurns(int angle) {
    if (angle % 90 != 0) return -1;
    return ((angle / 90) % 4 + 4) % 4;
}

// The surface area a frame rectangle covers, not clipped; empty for a
// rectangle without area or an angle that is no quarter turn.
SurfaceBox surfaceBox(int turns, PixelRect rect) {
    if (turns < 0 || rect.width <= 0 || rect.height <= 0) return {};
    const Span fx{rect.x, i64{rect.x} + rect.width};
    const Span fy{rect.y, i64{rect.y} + rect.height};
    const Span rx{-fx.hi, -fx.lo};  // a reversed frame axis
    const Span ry{-fy.hi, -fy.lo};
    switch (turns) {
        case 0:
            return {fx, fy};
        case 1:
            return {ry, fx};
        case 2:
            return {rx, ry};
        default:
            return {fy, rx};
    }
}

Span clip(Span s, int size) {
    return {std::max<i64>(s.lo, 0), std::min<i64>(s.hi, size)};
}

void fillWhite(Pixel* __restrict p, i64 n) {
    i64 i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (int k = 0; k < kBlock; ++k) p[i + k] = kWhite;
    for (; i < n; ++i) p[i] = kWhite;
}

inline Pixel grey(std::uint8_t v) {
    return kOpaque | v * 0x010101u;
}

// Source taps of a run of destination pixels along one page axis. Entry j
// reads source indices first[j] .. first[j] + count[j] - 1 with the weights
// weights[j * stride ...], which sum to the axis's `one`; entries hold
// `stride` weights, zero past count[j], so a loop may always run over all.
struct Taps {
    int stride = 0;
    bool identity = false;  // every entry one source pixel at full weight
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::uint16_t> weights;
    int lo = 0;  // source indices any entry reads, [lo, hi)
    int hi = 0;
};

// Fills `t` for `n` destination pixels of an axis `dst` pixels long drawn from
// `src` source pixels. Destination pixel j (in surface order) is the frame
// index start + dir * j, always within [0, dst).
//
// Shrinking averages the source interval each destination pixel covers,
// weighting the pixels at its ends by their overlap; enlarging interpolates
// linearly between the two nearest source centres, clamped at the edges.
void buildTaps(Taps& t, int src, i64 dst, i64 start, int dir, int n, int one) {
    const bool shrink = src > dst;
    t.identity = src == dst;
    // An interval of src/dst pixels touches at most ceil(src/dst) + 1 of them.
    t.stride = shrink ? static_cast<int>((src + dst - 1) / dst + 1) : (t.identity ? 1 : 2);
    t.first.resize(static_cast<std::size_t>(n));
    t.count.resize(static_cast<std::size_t>(n));
    t.weights.assign(static_cast<std::size_t>(n) * t.stride, 0);
    t.lo = src;
    t.hi = 0;
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    for (int j = 0; j < n; ++j) {
        const i64 d = start + i64{dir} * j;
        std::uint16_t* w = t.weights.data() + static_cast<std::size_t>(j) * t.stride;
        int first = 0;
        int count = 1;
        if (t.identity) {
            first = static_cast<int>(d);
            w[0] = static_cast<std::uint16_t>(one);
        } else if (shrink) {
            // In units of 1/dst source pixels the destination pixel covers
            // [a, b) and source pixel i covers [i * dst, (i + 1) * dst). Every
            // product stays below 2^62.
            const i64 a = d * src;
            const i64 b = (d + 1) * src;
            const i64 i0 = a / dst;
            first = static_cast<int>(i0);
            count = static_cast<int>((b + dst - 1) / dst - i0);
            // Each weight is the step of the rounded running overlap, so the
            // weights sum to exactly `one` (rounding neither brightens nor
            // darkens) and each stays within one unit of its exact share.
            i64 covered = 0;
            i64 rounded = 0;
            for (int k = 0; k < count; ++k) {
                const i64 lo = std::max(a, (i0 + k) * dst);
                const i64 hi = std::min(b, (i0 + k + 1) * dst);
                covered += hi - lo;
                const i64 next = (covered * one + src / 2) / src;
                w[k] = static_cast<std::uint16_t>(next - rounded);
                rounded = next;
            }
        } else {
            // Pixel centres aligned: the centre of destination pixel d lies at
            // source position (d + 0.5) * src / dst - 0.5.
            double pos = (static_cast<double>(d) + 0.5) * scale - 0.5;
            pos = std::clamp(pos, 0.0, static_cast<double>(src - 1));
            const double base = std::floor(pos);
            first = static_cast<int>(base);
            const int frac = static_cast<int>(std::lround((pos - base) * one));
            if (frac == 0 || first + 1 >= src) {
                w[0] = static_cast<std::uint16_t>(one);
            } else if (frac == one) {
                first += 1;
                w[0] = static_cast<std::uint16_t>(one);
            } else {
                w[0] = static_cast<std::uint16_t>(one - frac);
                w[1] = static_cast<std::uint16_t>(frac);
                count = 2;
            }
        }
        t.first[static_cast<std::size_t>(j)] = first;
        t.count[static_cast<std::size_t>(j)] = count;
        t.lo = std::min(t.lo, first);
        t.hi = std::max(t.hi, first + count);
    }
}

// One weighted byte of the vertical pass, v * w / 256 rounded down; written
// as a high-half product, which vectorises to one instruction a lane.
inline std::uint16_t weigh(std::uint8_t v, std::uint16_t w) {
    const auto high = static_cast<std::uint16_t>(v << 8);
    return static_cast<std::uint16_t>(std::uint32_t{high} * w >> 16);
}

// Vertical pass: out[b] = sum over the rows of weight * row[b], n bytes.
void blendRows(const std::uint8_t* const* rows, const std::uint16_t* weights, int count, int n,
               std::uint16_t* __restrict out, std::vector<std::uint32_t>& acc) {
    const std::uint8_t* __restrict r0 = rows[0];
    const std::uint16_t w0 = weights[0];
    int b = 0;
    if (count == 2) {
        const std::uint8_t* __restrict r1 = rows[1];
        const std::uint16_t w1 = weights[1];
        for (; b + kBlock <= n; b += kBlock)
            for (int k = 0; k < kBlock; ++k)
                out[b + k] =
                    static_cast<std::uint16_t>(weigh(r0[b + k], w0) + weigh(r1[b + k], w1));
        for (; b < n; ++b) out[b] = static_cast<std::uint16_t>(weigh(r0[b], w0) + weigh(r1[b], w1));
        return;
    }
    if (count == 3) {
        const std::uint8_t* __restrict r1 = rows[1];
        const std::uint8_t* __restrict r2 = rows[2];
        const std::uint16_t w1 = weights[1];
        const std::uint16_t w2 = weights[2];
        for (; b + kBlock <= n; b += kBlock)
            for (int k = 0; k < kBlock; ++k)
                out[b + k] = static_cast<std::uint16_t>(
                    weigh(r0[b + k], w0) + weigh(r1[b + k], w1) + weigh(r2[b + k], w2));
        for (; b < n; ++b)
            out[b] =
                static_cast<std::uint16_t>(weigh(r0[b], w0) + weigh(r1[b], w1) + weigh(r2[b], w2));
        return;
    }
    if (count == 1) {
        for (; b + kBlock <= n; b += kBlock)
            for (int k = 0; k < kBlock; ++k) out[b + k] = weigh(r0[b + k], w0);
        for (; b < n; ++b) out[b] = weigh(r0[b], w0);
        return;
    }
    // Many rows (an axis squeezed far more than the other): exact products
    // summed in 32 bits, as the rounding down of each would add up.
    acc.assign(static_cast<std::size_t>(n), 1u << (kRowWeightBits - kMidFractionBits - 1));
    std::uint32_t* __restrict a = acc.data();
    for (int j = 0; j < count; ++j) {
        const std::uint8_t* __restrict r = rows[j];
        const std::uint32_t w = weights[j];
        for (b = 0; b + kBlock <= n; b += kBlock)
            for (int k = 0; k < kBlock; ++k) a[b + k] += w * r[b + k];
        for (; b < n; ++b) a[b] += w * r[b];
    }
    for (b = 0; b < n; ++b)
        out[b] = static_cast<std::uint16_t>(a[b] >> (kRowWeightBits - kMidFractionBits));
}

inline std::uint8_t columnByte(int sum) {
    return static_cast<std::uint8_t>((sum + kColumnRound) >> kColumnShift);
}

// Horizontal pass over the row sums `mid` (index 0 is source column t.lo) of
// a one-byte page. S is t.stride when known at compile time, else 0.
template <int S>
void blendColumnsGray(const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    const int stride = S ? S : t.stride;
    const int* first = t.first.data();
    const std::uint16_t* weights = t.weights.data();
    for (int j = 0; j < n; ++j) {
        const std::uint16_t* p = mid + (first[j] - t.lo);
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * stride;
        int sum = 0;
        for (int k = 0; k < stride; ++k) sum += w[k] * p[k];
        out[j] = grey(columnByte(sum));
    }
}

// The same for four channels a pixel.
template <int S>
void blendColumnsRgb(const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    const int stride = S ? S : t.stride;
    const int* first = t.first.data();
    const std::uint16_t* weights = t.weights.data();
#if defined(__SSE2__)
    // Two taps at a time: their channels are interleaved into pairs and one
    // multiply-add gives the four channel sums; two pixels are packed and
    // stored together.
    const __m128i round = _mm_set1_epi32(kColumnRound);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    const auto sums = [&](int j) {
        const std::uint16_t* p = mid + static_cast<std::size_t>(first[j] - t.lo) * 4;
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * stride;
        __m128i sum = zero;
        int k = 0;
        for (; k + 2 <= stride; k += 2) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
            const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            std::int32_t wk;  // weights k and k + 1, as the pairs hold them
            std::memcpy(&wk, w + k, sizeof wk);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, _mm_set1_epi32(wk)));
        }
        if (k < stride) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k));
            sum = _mm_add_epi32(sum,
                                _mm_madd_epi16(_mm_unpacklo_epi16(v, zero), _mm_set1_epi32(w[k])));
        }
        return _mm_srai_epi32(_mm_add_epi32(sum, round), kColumnShift);
    };
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        const __m128i words = _mm_packs_epi32(sums(j), sums(j + 1));
        const __m128i bytes = _mm_or_si128(_mm_packus_epi16(words, words), opaque);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), bytes);
    }
    if (j < n) {
        const __m128i words = _mm_packs_epi32(sums(j), zero);
        out[j] = static_cast<Pixel>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) | kOpaque;
    }
#else
    for (int j = 0; j < n; ++j) {
        const std::uint16_t* p = mid + static_cast<std::size_t>(first[j] - t.lo) * 4;
        const std::uint16_t* w = weights + static_cast<std::size_t>(j) * stride;
        int s[4] = {0, 0, 0, 0};
        for (int k = 0; k < stride; ++k)
            for (int c = 0; c < 4; ++c) s[c] += w[k] * p[4 * k + c];
        const std::uint8_t bytes[4] = {columnByte(s[0]), columnByte(s[1]), columnByte(s[2]),
                                       columnByte(s[3])};
        Pixel px;
        std::memcpy(&px, bytes, sizeof px);
        out[j] = px | kOpaque;
    }
#endif
}

void blendColumns(RasterFormat format, const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    if (format == RasterFormat::Gray8) {
        switch (t.stride) {
            case 1:
                return blendColumnsGray<1>(t, mid, out, n);
            case 2:
                return blendColumnsGray<2>(t, mid, out, n);
            case 3:
                return blendColumnsGray<3>(t, mid, out, n);
            default:
                return blendColumnsGray<0>(t, mid, out, n);
        }
    }
    switch (t.stride) {
        case 1:
            return blendColumnsRgb<1>(t, mid, out, n);
        case 2:
            return blendColumnsRgb<2>(t, mid, out, n);
        case 3:
            return blendColumnsRgb<3>(t, mid, out, n);
        default:
            return blendColumnsRgb<0>(t, mid, out, n);
    }
}

// Copies source pixels first, first + dir, ... of row y (scale 1:1).
void copyRow(const Raster& src, int y, int first, int dir, Pixel* __restrict out, int n) {
    int j = 0;
    if (src.format == RasterFormat::Gray8) {
        const std::uint8_t* s = src.row(y) + first;
        if (dir > 0) {
            for (; j + kBlock <= n; j += kBlock)
                for (int k = 0; k < kBlock; ++k) out[j + k] = grey(s[j + k]);
            for (; j < n; ++j) out[j] = grey(s[j]);
        } else {
            // A block read forwards, written backwards.
            for (; j + kBlock <= n; j += kBlock) {
                const std::uint8_t* b = s - (j + kBlock - 1);
                for (int k = 0; k < kBlock; ++k) out[j + k] = grey(b[kBlock - 1 - k]);
            }
            for (; j < n; ++j) out[j] = grey(s[-j]);
        }
        return;
    }
    const std::uint8_t* s = src.row(y) + std::size_t(first) * 4;
    if (dir > 0) {
        std::memcpy(out, s, static_cast<std::size_t>(n) * sizeof(Pixel));
        return;
    }
    for (; j + kBlock <= n; j += kBlock) {
        Pixel block[kBlock];
        std::memcpy(block, s - std::size_t(4) * (j + kBlock - 1), sizeof block);
        for (int k = 0; k < kBlock; ++k) out[j + k] = block[kBlock - 1 - k];
    }
    for (; j < n; ++j) std::memcpy(out + j, s - std::size_t(4) * j, sizeof(Pixel));
}

// Copies a band of m destination rows, n pixels each, to the surface turned:
// band pixel (k, i) lands in surface row firstRow + i, column column + k.
void copyTurned(const Pixel* band, int n, int m, const PixelSurface& surface, int firstRow,
                i64 column) {
    int i = 0;
#if defined(__SSE2__)
    // Whole 4 x 4 blocks transposed in registers.
    if (m == kBand) {
        for (; i + 4 <= n; i += 4) {
            Pixel* out[4];
            for (int q = 0; q < 4; ++q) out[q] = surface.row(firstRow + i + q) + column;
            for (int k = 0; k < kBand; k += 4) {
                __m128i r[4];
                for (int q = 0; q < 4; ++q)
                    r[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                        band + static_cast<std::size_t>(k + q) * n + i));
                const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
                const __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
                const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
                const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + k),
                                 _mm_unpacklo_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + k),
                                 _mm_unpackhi_epi64(t0, t1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2] + k),
                                 _mm_unpacklo_epi64(t2, t3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3] + k),
                                 _mm_unpackhi_epi64(t2, t3));
            }
        }
    }
#endif
    for (; i < n; ++i) {
        Pixel* out = surface.row(firstRow + i) + column;
        for (int k = 0; k < m; ++k) out[k] = band[static_cast<std::size_t>(k) * n + i];
    }
}

// Per-thread scratch, grown as needed and kept for the next draw.
struct Scratch {
    Taps x;  // along the page's width, in surface order
    Taps y;  // along the page's height, in surface order
    std::vector<std::uint16_t> mid;
    std::vector<std::uint32_t> acc;
    std::vector<const std::uint8_t*> rows;
    std::vector<Pixel> band;
    Raster region;  // the part of a level read on demand
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The pixels a draw samples: a level held whole (origin 0, 0), or a region
// of a level read on demand, whose pixel (0, 0) is level pixel (ox, oy).
struct Source {
    const Raster* raster = nullptr;
    int ox = 0;
    int oy = 0;
};

// Makes destination row j (entry j of s.y), n pixels, into `out`.
void makeRow(const Source& from, Scratch& s, int j, int xDir, Pixel* out, int n) {
    const Raster& src = *from.raster;
    const int firstRow = s.y.first[static_cast<std::size_t>(j)] - from.oy;
    if (s.x.identity && s.y.identity) {
        copyRow(src, firstRow, s.x.first.front() - from.ox, xDir, out, n);
        return;
    }
    const int bpp = bytesPerPixel(src.format);
    const int count = s.y.count[static_cast<std::size_t>(j)];
    s.rows.resize(static_cast<std::size_t>(count));
    const std::size_t offset = static_cast<std::size_t>(s.x.lo - from.ox) * bpp;
    for (int k = 0; k < count; ++k)
        s.rows[static_cast<std::size_t>(k)] = src.row(firstRow + k) + offset;
    blendRows(s.rows.data(), s.y.weights.data() + static_cast<std::size_t>(j) * s.y.stride, count,
              (s.x.hi - s.x.lo) * bpp, s.mid.data(), s.acc);
    blendColumns(src.format, s.x, s.mid.data(), out, n);
}

// The level to sample: the coarsest one still at least as large as the
// rectangle on both axes, so it holds all the detail the scale can show.
const Raster& chooseLevel(const Pyramid& page, i64 width, i64 height) {
    std::size_t k = page.levels.size();
    while (k > 1) {
        const Raster& r = page.levels[k - 1];
        if (r.width >= width && r.height >= height) break;
        --k;
    }
    return page.levels[k - 1];
}

// A level finer than the ones held (a page too large to hold whole): the
// halvings of the page still needed when levels[0] is smaller than the
// rectangle, 0 when levels[0] will do. Sets the level's size.
int finerShift(const Pyramid& page, i64 width, i64 height, int& levelW, int& levelH) {
    const Raster& base = page.levels.front();
    if (page.baseShift <= 0 || !page.source || (base.width >= width && base.height >= height))
        return 0;
    int shift = page.baseShift;
    i64 w = base.width, h = base.height;
    while (shift > 0 && (w < width || h < height)) {
        --shift;
        // Size of the level one finer: the page's size halved `shift` times.
        w = page.fullWidth, h = page.fullHeight;
        for (int i = 0; i < shift; ++i) w = (w + 1) / 2, h = (h + 1) / 2;
    }
    levelW = static_cast<int>(w);
    levelH = static_cast<int>(h);
    return shift == page.baseShift ? 0 : shift + 1;  // + 1: 0 means "none"
}

}  // namespace

void fillSurround(const PixelSurface& surface, int angle, PixelRect rect) {
    if (surface.empty()) return;
    const SurfaceBox box = surfaceBox(quarterTurns(angle), rect);
    const Span x = clip(box.x, surface.width);
    Span y = clip(box.y, surface.height);
    if (x.empty()) y = {};
    for (int row = 0; row < surface.height; ++row) {
        Pixel* p = surface.row(row);
        if (row >= y.lo && row < y.hi) {
            fillWhite(p, x.lo);
            fillWhite(p + x.hi, surface.width - x.hi);
        } else {
            fillWhite(p, surface.width);
        }
    }
}

void drawScaled(const PixelSurface& surface, const Pyramid& page, int angle, PixelRect rect) {
    if (surface.empty() || page.empty()) return;
    const int turns = quarterTurns(angle);
    const SurfaceBox box = surfaceBox(turns, rect);
    const Span sx = clip(box.x, surface.width);
    const Span sy = clip(box.y, surface.height);
    if (sx.empty() || sy.empty()) return;

    // The surface axis each page axis runs along, the frame index of its first
    // visible pixel and its direction in surface order.
    const bool turned = turns == 1 || turns == 3;
    const Span along = turned ? sy : sx;   // the page's x axis
    const Span across = turned ? sx : sy;  // the page's y axis
    const bool xReversed = turns == 2 || turns == 3;
    const bool yReversed = turns == 1 || turns == 2;
    const i64 xStart = xReversed ? -along.lo - 1 - rect.x : along.lo - rect.x;
    const i64 yStart = yReversed ? -across.lo - 1 - rect.y : across.lo - rect.y;
    const int xDir = xReversed ? -1 : 1;
    const int yDir = yReversed ? -1 : 1;
    const int n = static_cast<int>(along.hi - along.lo);
    const int rows = static_cast<int>(across.hi - across.lo);

    Scratch& s = scratch();
    Source from{&chooseLevel(page, rect.width, rect.height)};
    int levelW = from.raster->width, levelH = from.raster->height;
    if (const int finer = finerShift(page, rect.width, rect.height, levelW, levelH)) {
        // Only the part of the finer level that the taps reach is read.
        buildTaps(s.x, levelW, rect.width, xStart, xDir, n, kColumnOne);
        buildTaps(s.y, levelH, rect.height, yStart, yDir, rows, kRowOne);
        if (page.source->readRegion(finer - 1, s.x.lo, s.y.lo, s.x.hi - s.x.lo, s.y.hi - s.y.lo,
                                    s.region)) {
            from = Source{&s.region, s.x.lo, s.y.lo};
        } else {
            levelW = from.raster->width;  // drawn enlarged from what is held
            levelH = from.raster->height;
        }
    }
    const Raster& src = *from.raster;
    buildTaps(s.x, levelW, rect.width, xStart, xDir, n, kColumnOne);
    buildTaps(s.y, levelH, rect.height, yStart, yDir, rows, kRowOne);
    // Zero past the row sums: the unused taps of the last entries read there.
    const int bpp = bytesPerPixel(src.format);
    const std::size_t used = static_cast<std::size_t>(s.x.hi - s.x.lo) * bpp;
    s.mid.resize(used + static_cast<std::size_t>(s.x.stride + 1) * bpp);
    std::fill(s.mid.begin() + static_cast<std::ptrdiff_t>(used), s.mid.end(), 0);

    if (!turned) {
        for (int j = 0; j < rows; ++j)
            makeRow(from, s, j, xDir, surface.row(static_cast<int>(across.lo) + j) + along.lo, n);
        return;
    }
    // A destination row is a surface column here: gather kBand of them, then
    // copy the band out a surface row at a time.
    s.band.resize(static_cast<std::size_t>(kBand) * n);
    for (int j0 = 0; j0 < rows; j0 += kBand) {
        const int m = std::min(kBand, rows - j0);
        for (int k = 0; k < m; ++k)
            makeRow(from, s, j0 + k, xDir, s.band.data() + static_cast<std::size_t>(k) * n, n);
        copyTurned(s.band.data(), n, m, surface, static_cast<int>(along.lo), across.lo + j0);
    }
}

}  // namespace vftv::imaging
