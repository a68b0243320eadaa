// The AVX-512 steps of both passes. The horizontal one gathers a pixel's taps
// from a window of 64 row sums held in two registers (one permute) instead of
// loading each pixel's taps on their own: with taps of two or four, sixteen
// grey pixels a step need two permutes and two multiply-adds. Colour row sums
// are then laid out as one plane a channel, so that each channel is gathered
// as grey is.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "prefetch.h"
#include "renderer_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>

// GCC 12 warns, wrongly, of uninitialised values inside its own AVX-512
// shift and extract intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace vftv::imaging::render {
namespace {

#define VFTV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
// The steps of processors that also have VNNI and VBMI (fusedAvx512).
#define VFTV_AVX512_FUSED __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi")))

// The window's sums from `at` on, as the two halves a permute takes.
struct Window {
    __m512i lo;
    __m512i hi;
};

VFTV_AVX512 inline Window windowAt(const std::uint16_t* at) {
    return {_mm512_loadu_si512(at), _mm512_loadu_si512(at + kAvx512Window / 2)};
}

// A table of the 32 word lanes of a register, lane s holding f(s).
template <typename F>
constexpr std::array<std::uint16_t, 32> lanes(F f) {
    std::array<std::uint16_t, 32> a{};
    for (int s = 0; s < 32; ++s) a[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(f(s));
    return a;
}

// Word lane s of a step's gather reads tap s % 2 of pixel s / 2 (with taps
// of four, gather b reads taps 2 and 3): pixel q's pair of taps sits in the
// lanes that one multiply-add weighs together. The 32-bit first indices are
// read as words: the low word of index q is word 2q.
alignas(64) constexpr auto kSpread = lanes([](int s) { return 2 * (s / 2); });
alignas(64) constexpr auto kTapsA = lanes([](int s) { return s % 2; });
alignas(64) constexpr auto kTapsB = lanes([](int s) { return 2 + s % 2; });

// Summing 64 bytes of rows (sum64) leaves pixels 0-1, 4-5, 8-9 and 12-13 in
// lo and the others in hi, four words each; word lane p of plane c's gather
// is pixel p's (the upper 16 lanes repeat the lower).
constexpr int planeLane(int c, int p) {
    const int q = p % 16;
    return (q / 2 % 2) * 32 + q / 4 * 8 + q % 2 * 4 + c;
}
// Planes 0 and 1 come out of one gather, in its lower and upper half.
alignas(64) constexpr auto kPlanes01 = lanes([](int p) { return planeLane(p / 16, p); });
alignas(64) constexpr auto kPlane2 = lanes([](int p) { return planeLane(2, p); });

VFTV_AVX512 inline __m512i load(const std::array<std::uint16_t, 32>& table) {
    return _mm512_load_si512(table.data());
}

VFTV_AVX512 inline __m512i scaleAvx512(__m512i sum) {
    return _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(kColumnRound)), kColumnShift);
}

// Where a step of 16 pixels gathers its taps: the window's first sum and,
// for each word lane, which of the window's sums it takes.
struct Gather {
    int base = 0;
    __m512i a;  // taps 0 and 1 of each pixel
    __m512i b;  // taps 2 and 3 (taps of four)
};

// The lanes of a step, loaded once a row.
struct StepLanes {
    __m512i spread;
    __m512i tapsA;
    __m512i tapsB;
};

VFTV_AVX512 inline StepLanes stepLanes() {
    return {load(kSpread), load(kTapsA), load(kTapsB)};
}

// A step's taps lie within 64 sums of the first it reads: its first indices
// differ by at most 15 * 3 + 1 (taps of four shrink at most 3x). Sums laid
// out from a cache line on (index `lo` at its start) are read from the line
// that holds the first where the taps still fit, so that the window is two
// whole lines: a load across lines takes twice as long here.
template <int S, bool FromLine = false>
VFTV_AVX512 inline Gather gatherAt(const StepLanes& k, const int* first, int lo = 0) {
    Gather g;
    const int a = first[0], b = first[kPairedStep - 1];
    g.base = std::min(a, b);
    if constexpr (FromLine) {
        constexpr int kLine = 32;  // sums a cache line holds
        const int line = lo + (g.base - lo) / kLine * kLine;
        if (std::max(a, b) + S - line <= kAvx512Window) g.base = line;
    }
    const __m512i rel = _mm512_sub_epi32(_mm512_loadu_si512(first), _mm512_set1_epi32(g.base));
    const __m512i at = _mm512_permutexvar_epi16(k.spread, rel);
    g.a = _mm512_add_epi16(at, k.tapsA);
    if constexpr (S == 4) g.b = _mm512_add_epi16(at, k.tapsB);
    return g;
}

// The taps as the steps read them, in locals: the compiler cannot tell that
// the pixels stored leave the tables alone, and would load them again. Taps
// of two are weighed as they are, taps of four paired.
template <int S>
struct StepTaps {
    explicit StepTaps(const Taps& t)
        : first(t.first.data()),
          weights(S == 2 ? t.weights.data() : t.pairedWeights.data()),
          lo(t.lo) {}
    const std::uint16_t* weightsAt(int j) const {
        return weights + static_cast<std::size_t>(j) * S;
    }
    const int* first;
    const std::uint16_t* weights;
    int lo;
};

// A step's weights, loaded once for every channel. Left to itself the
// compiler folds the loads into each multiply-add and so loads them once a
// channel, which made colour steps a quarter slower here.
struct StepWeights {
    __m512i a;  // taps 0 and 1
    __m512i b;  // taps 2 and 3 (taps of four)
};

template <int S>
VFTV_AVX512 inline StepWeights stepWeights(const std::uint16_t* weights) {
    __m512i a = _mm512_loadu_si512(weights);
    __m512i b = S == 4 ? _mm512_loadu_si512(weights + 32) : a;
    asm("" : "+v"(a), "+v"(b));  // now in registers, to stay there
    return {a, b};
}

// A step's taps of one channel, gathered: for each pixel its taps 0 and 1
// (a), and 2 and 3 (b, taps of four), in the lanes one multiply-add weighs.
struct Tapped {
    __m512i a;
    __m512i b;
};

// From a window of 64 row sums (`at`: the sums of the gather's base column).
template <int S>
VFTV_AVX512 inline Tapped gathered(const Gather& g, const std::uint16_t* at) {
    const Window win = windowAt(at);
    Tapped t;
    t.a = _mm512_permutex2var_epi16(win.lo, g.a, win.hi);
    if constexpr (S == 4) t.b = _mm512_permutex2var_epi16(win.lo, g.b, win.hi);
    return t;
}

// The 16 sums of a step's taps, scaled to 0..255.
template <int S>
VFTV_AVX512 inline __m512i stepSums(const Tapped& t, const StepWeights& w) {
    __m512i sum = _mm512_madd_epi16(t.a, w.a);
    if constexpr (S == 4) sum = _mm512_add_epi32(sum, _mm512_madd_epi16(t.b, w.b));
    return scaleAvx512(sum);
}

// A step whose taps lie within 32 sums gathers them a pair at a time: a
// pixel's taps 0 and 1 (and 2 and 3) are two adjacent sums, one 32-bit word
// of the window when they start at an even offset from its base, else of the
// window one sum further on. One dword permute then takes the place of a word
// permute across 64 sums, which costs about twice as much here.
struct PairGather {
    int base = 0;
    __m512i a;  // taps 0 and 1 of each pixel: word (rel >> 1) of window (rel & 1)
    __m512i b;  // taps 2 and 3 (taps of four): the next word of the same window
};

// The largest first index, relative to the base, whose last pair still lies
// in the 16 words of its window.
template <int S>
inline constexpr int kPairReach = S == 4 ? 29 : 31;

// False when the step's taps spread too far for pairs (a shrink of 1.9x or
// more); from a cache line, as gatherAt<S, true>, where the taps still fit.
template <int S>
VFTV_AVX512 inline bool pairGatherAt(const int* first, int lo, PairGather& g) {
    const int a = first[0], b = first[kPairedStep - 1];
    const int low = std::min(a, b), high = std::max(a, b);
    if (high - low > kPairReach<S>) return false;
    constexpr int kLine = 32;  // sums a cache line holds
    const int line = lo + (low - lo) / kLine * kLine;
    g.base = high - line <= kPairReach<S> ? line : low;
    const __m512i rel = _mm512_sub_epi32(_mm512_loadu_si512(first), _mm512_set1_epi32(g.base));
    // Index bits 0-3 pick the word, bit 4 the window (rel's lowest bit);
    // the permute ignores the bits above.
    g.a = _mm512_or_si512(_mm512_srli_epi32(rel, 1), _mm512_slli_epi32(rel, 4));
    if constexpr (S == 4) g.b = _mm512_add_epi32(g.a, _mm512_set1_epi32(1));
    return true;
}

template <int S>
VFTV_AVX512 inline Tapped gathered(const PairGather& g, const std::uint16_t* at) {
    const __m512i win = _mm512_loadu_si512(at);
    const __m512i next = _mm512_loadu_si512(at + 1);
    Tapped t;
    t.a = _mm512_permutex2var_epi32(win, g.a, next);
    if constexpr (S == 4) t.b = _mm512_permutex2var_epi32(win, g.b, next);
    return t;
}

// Grey with taps of S (2 or 4), 16 pixels a step; returns where it stopped.
template <int S>
VFTV_AVX512 int greyAvx512(const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    const StepLanes k = stepLanes();
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(kOpaque));
    // Each 32-bit sum's low byte copied to its three colour bytes.
    const __m512i toGrey = _mm512_set4_epi32(0x800C0C0C, 0x80080808, 0x80040404, 0x80000000);
    const StepTaps<S> taps(t);
    int j = 0;
    for (; j + kPairedStep <= n; j += kPairedStep) {
        const Gather g = gatherAt<S>(k, taps.first + j);
        const __m512i v = stepSums<S>(gathered<S>(g, mid + (g.base - taps.lo)),
                                      stepWeights<S>(taps.weightsAt(j)));
        _mm512_storeu_si512(out + j, _mm512_or_si512(_mm512_shuffle_epi8(v, toGrey), opaque));
    }
    return j;
}

// The three planes of a colour row (renderer_kernels.h) and the taps that
// read them.
template <int S>
struct ColourRow {
    const StepLanes k;
    const StepTaps<S> taps;
    const std::uint16_t* plane[3];
};

// Step j's weights and the taps of its three channels, in pairs where they
// fit (pairGatherAt).
template <int S>
struct ColourStep {
    StepWeights w;
    Tapped c[3];
};

template <int S>
VFTV_AVX512 inline ColourStep<S> colourStep(const ColourRow<S>& row, int j) {
    ColourStep<S> s;
    s.w = stepWeights<S>(row.taps.weightsAt(j));
    if (PairGather pg; pairGatherAt<S>(row.taps.first + j, row.taps.lo, pg)) {
        const int at = pg.base - row.taps.lo;
        for (int c = 0; c < 3; ++c) s.c[c] = gathered<S>(pg, row.plane[c] + at);
    } else {
        const Gather g = gatherAt<S, true>(row.k, row.taps.first + j, row.taps.lo);
        const int at = g.base - row.taps.lo;
        for (int c = 0; c < 3; ++c) s.c[c] = gathered<S>(g, row.plane[c] + at);
    }
    return s;
}

template <int S>
VFTV_AVX512 ColourRow<S> colourRow(const Taps& t, const std::uint16_t* planes, int planeStride) {
    return {stepLanes(),
            StepTaps<S>(t),
            {planes, planes + planeStride, planes + 2 * std::size_t(planeStride)}};
}

// Stores the n pixels of a row, 16 a step, step(j) making those from j on;
// the last pixels are one more step over the padded taps (renderer_taps.h),
// storing only the pixels made.
#define VFTV_STORE_STEPS(out, n, step)                                                            \
    do {                                                                                          \
        int j = 0;                                                                                \
        for (; j + kPairedStep <= (n); j += kPairedStep) _mm512_storeu_si512((out) + j, step(j)); \
        if (j < (n))                                                                              \
            _mm512_mask_storeu_epi32((out) + j, static_cast<__mmask16>((1u << ((n)-j)) - 1),      \
                                     step(j));                                                    \
    } while (false)

// Colour from three planes of row sums, 16 pixels a step.
template <int S>
VFTV_AVX512 void colourAvx512(const Taps& t, const std::uint16_t* planes, int planeStride,
                              Pixel* out, int n) {
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(kOpaque));
    const ColourRow<S> row = colourRow<S>(t, planes, planeStride);
    const auto step = [&](int j) VFTV_AVX512 {
        const ColourStep<S> s = colourStep<S>(row, j);
        const __m512i c0 = stepSums<S>(s.c[0], s.w);
        const __m512i c1 = stepSums<S>(s.c[1], s.w);
        const __m512i c2 = stepSums<S>(s.c[2], s.w);
        // 0xFE: a | b | c, bit by bit.
        const __m512i px = _mm512_ternarylogic_epi32(c0, _mm512_slli_epi32(c1, 8),
                                                     _mm512_slli_epi32(c2, 16), 0xFE);
        return _mm512_or_si512(px, opaque);
    };
    VFTV_STORE_STEPS(out, n, step);
}

// The same where the processor has VNNI and VBMI: each channel's sum starts
// at the rounding and takes both pairs of taps in fused multiply-adds, and
// one byte-picking shift a channel puts its bits 21-28 (kColumnShift) in the
// pixel's byte: a third fewer instructions a step, the same sums.

template <int S>
VFTV_AVX512_FUSED inline __m512i fusedSums(const Tapped& t, const StepWeights& w) {
    __m512i sum = _mm512_dpwssd_epi32(_mm512_set1_epi32(kColumnRound), t.a, w.a);
    if constexpr (S == 4) sum = _mm512_dpwssd_epi32(sum, t.b, w.b);
    return sum;
}

template <int S>
VFTV_AVX512_FUSED void colourFusedAvx512(const Taps& t, const std::uint16_t* planes,
                                         int planeStride, Pixel* out, int n) {
    static_assert(kColumnShift + 8 <= 32);
    // Each byte of a 64-bit lane takes the 8 bits from this bit of its lane
    // on: the low pixel's sum from kColumnShift, the high one's 32 bits on.
    constexpr std::uint64_t kLow = kColumnShift * 0x01010101ull;
    const __m512i from =
        _mm512_set1_epi64(static_cast<long long>(kLow | (kLow + 0x20202020ull) << 32));
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(kOpaque));
    const ColourRow<S> row = colourRow<S>(t, planes, planeStride);
    const auto step = [&](int j) VFTV_AVX512_FUSED {
        const ColourStep<S> s = colourStep<S>(row, j);
        // Byte c of every pixel from channel c.
        __m512i px = _mm512_mask_multishift_epi64_epi8(opaque, 0x1111111111111111ull, from,
                                                       fusedSums<S>(s.c[0], s.w));
        px = _mm512_mask_multishift_epi64_epi8(px, 0x2222222222222222ull, from,
                                               fusedSums<S>(s.c[1], s.w));
        return _mm512_mask_multishift_epi64_epi8(px, 0x4444444444444444ull, from,
                                                 fusedSums<S>(s.c[2], s.w));
    };
    VFTV_STORE_STEPS(out, n, step);
}

#undef VFTV_STORE_STEPS

// C rows and their weights, summed as blendRowsAvx2 sums them on twice the
// width, and the rows fetched ahead meanwhile (null: none). Held here, in
// locals, as the compiler cannot tell that the sums stored leave a
// RowsAhead alone and would read it again every step: that made two-row
// steps a third slower.
template <int C>
struct RowSums {
    const std::uint8_t* row[C];
    __m512i weight[C];
    const std::uint8_t* ahead[2];
};

template <int C>
VFTV_AVX512 inline RowSums<C> rowSums(const std::uint8_t* const* rows, const std::uint16_t* weights,
                                      const RowsAhead& ahead) {
    RowSums<C> s;
    for (int k = 0; k < C; ++k) {
        s.row[k] = rows[k];
        s.weight[k] = _mm512_set1_epi16(static_cast<short>(weights[k]));
    }
    for (int a = 0; a < 2; ++a) s.ahead[a] = ahead.row[a];
    return s;
}

// Sums bytes b .. b + 63, those of `bytes` (the bytes past it read as 0 and
// not touched). Unpacking works within 128-bit quarters: lo gets bytes 0-7,
// 16-23, 32-39 and 48-55, hi the others.
template <int C>
VFTV_AVX512 inline void sum64(const RowSums<C>& s, int b, __m512i& lo, __m512i& hi,
                              __mmask64 bytes = ~__mmask64{0}) {
    for (const std::uint8_t* row : s.ahead)
        if (row) _mm_prefetch(reinterpret_cast<const char*>(row + b), _MM_HINT_T0);
    const __m512i zero = _mm512_setzero_si512();
    lo = hi = zero;
#pragma GCC unroll 4
    for (int k = 0; k < C; ++k) {
        const __m512i v = _mm512_maskz_loadu_epi8(bytes, s.row[k] + b);
        lo = _mm512_add_epi16(lo, _mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, v), s.weight[k]));
        hi = _mm512_add_epi16(hi, _mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, v), s.weight[k]));
    }
}

// Bytes from 0 on, 64 at a time, of C rows; returns where it stopped.
template <int C>
VFTV_AVX512 int blendRowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights,
                                int n, std::uint16_t* out, const RowsAhead& ahead) {
    const RowSums<C> s = rowSums<C>(rows, weights, ahead);
    // The quarters put in order.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    int b = 0;
    for (; b + 64 <= n; b += 64) {
        __m512i lo, hi;
        sum64(s, b, lo, hi);
        _mm512_storeu_si512(out + b, _mm512_permutex2var_epi64(lo, first, hi));
        _mm512_storeu_si512(out + b + 32, _mm512_permutex2var_epi64(lo, second, hi));
    }
    return b;
}

// The row sums of `pixels` colour pixels of C rows, as blendRowsAvx512
// makes them, but put in three planes (the fourth byte, alpha, is never
// drawn): plane c at out + c * planeStride.
template <int C>
VFTV_AVX512 void planarRowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights,
                                  int pixels, std::uint16_t* out, int planeStride,
                                  const RowsAhead& ahead) {
    const RowSums<C> s = rowSums<C>(rows, weights, ahead);
    const __m512i planes01 = load(kPlanes01);
    const __m512i plane2 = load(kPlane2);
    std::uint16_t* o1 = out + planeStride;
    std::uint16_t* o2 = o1 + planeStride;
    const auto half = [](std::uint16_t* at) { return reinterpret_cast<__m256i*>(at); };
    int p = 0;
    for (; p + 16 <= pixels; p += 16) {
        __m512i lo, hi;
        sum64(s, 4 * p, lo, hi);
        const __m512i g01 = _mm512_permutex2var_epi16(lo, planes01, hi);
        _mm256_storeu_si256(half(out + p), _mm512_castsi512_si256(g01));
        _mm256_storeu_si256(half(o1 + p), _mm512_extracti64x4_epi64(g01, 1));
        _mm256_storeu_si256(half(o2 + p),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi16(lo, plane2, hi)));
    }
    if (p == pixels) return;
    // The last pixels as one more step, reading and writing only theirs.
    const int rest = pixels - p;
    __m512i lo, hi;
    sum64(s, 4 * p, lo, hi, (__mmask64{1} << (4 * rest)) - 1);
    const auto words = static_cast<__mmask16>((1u << rest) - 1);
    const __m512i g01 = _mm512_permutex2var_epi16(lo, planes01, hi);
    _mm256_mask_storeu_epi16(out + p, words, _mm512_castsi512_si256(g01));
    _mm256_mask_storeu_epi16(o1 + p, words, _mm512_extracti64x4_epi64(g01, 1));
    _mm256_mask_storeu_epi16(o2 + p, words,
                             _mm512_castsi512_si256(_mm512_permutex2var_epi16(lo, plane2, hi)));
}

// With VBMI each plane's words come straight out of a row's bytes, one byte
// permute for two planes: word lane i of the gather of planes 0 and 1 takes
// channel 0 of pixel i (i < 16) or channel 1 of pixel i - 16 into its high
// byte, that of plane 2 channel 2 of pixel i % 16; the low bytes are zeroed,
// so each word is the byte shifted up by 8, as the sums weigh it. That spares
// the word permutes that put the sums of whole pixels in planes.
alignas(64) constexpr auto kChannels01 = lanes([](int i) { return (4 * (i % 16) + i / 16) << 8; });
alignas(64) constexpr auto kChannel2 = lanes([](int i) { return (4 * (i % 16) + 2) << 8; });

template <int C>
VFTV_AVX512_FUSED void planarRowsFusedAvx512(const std::uint8_t* const* rows,
                                             const std::uint16_t* weights, int pixels,
                                             std::uint16_t* out, int planeStride,
                                             const RowsAhead& ahead) {
    const RowSums<C> s = rowSums<C>(rows, weights, ahead);
    const __m512i to01 = load(kChannels01);
    const __m512i to2 = load(kChannel2);
    constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAull;
    std::uint16_t* o1 = out + planeStride;
    std::uint16_t* o2 = o1 + planeStride;
    // The sums of pixels p .. p + 15 (those of `bytes`) stored, the first
    // `words` of each plane.
    const auto step = [&](int p, __mmask64 bytes, __mmask16 words) VFTV_AVX512_FUSED {
        for (const std::uint8_t* row : s.ahead)
            if (row) _mm_prefetch(reinterpret_cast<const char*>(row + 4 * p), _MM_HINT_T0);
        __m512i g01 = _mm512_setzero_si512(), g2 = g01;
#pragma GCC unroll 4
        for (int k = 0; k < C; ++k) {
            const __m512i v = _mm512_maskz_loadu_epi8(bytes, s.row[k] + 4 * p);
            g01 = _mm512_add_epi16(
                g01, _mm512_mulhi_epu16(_mm512_maskz_permutexvar_epi8(kHighBytes, to01, v),
                                        s.weight[k]));
            g2 = _mm512_add_epi16(
                g2,
                _mm512_mulhi_epu16(_mm512_maskz_permutexvar_epi8(kHighBytes, to2, v), s.weight[k]));
        }
        _mm256_mask_storeu_epi16(out + p, words, _mm512_castsi512_si256(g01));
        _mm256_mask_storeu_epi16(o1 + p, words, _mm512_extracti64x4_epi64(g01, 1));
        _mm256_mask_storeu_epi16(o2 + p, words, _mm512_castsi512_si256(g2));
    };
    int p = 0;
    for (; p + 16 <= pixels; p += 16) step(p, ~__mmask64{0}, 0xFFFF);
    // The last pixels as one more step, reading and writing only theirs.
    if (const int rest = pixels - p; rest > 0)
        step(p, (__mmask64{1} << (4 * rest)) - 1, static_cast<__mmask16>((1u << rest) - 1));
}

// Bands of 16 rows turned 16 pixels at a time, each surface row getting one
// whole store a band, the bands' stores side by side. The loads do the moves across 128-bit
// quarters (a masked broadcast puts four pixels of a row in any quarter), so that only in-quarter
// unpacks are left: half the shuffles of a transpose in registers, and
// shuffles are what bound it here.
VFTV_AVX512 int turnedAvx512(const Pixel* band, std::size_t pitch, int n, int bands,
                             const PixelSurface& surface, int firstRow, std::int64_t column) {
    constexpr int kAhead = 16;  // rows whose lines are asked for early (see copyTurned)
    const auto quarter = [](const Pixel* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const std::size_t rows4 = 4 * pitch;  // four band rows on
    // Each store fills one whole cache line of a row far from the last: where
    // every row's line starts on a line, the stores go past the cache, which
    // spares reading each line in before it is overwritten.
    const bool streamed = (reinterpret_cast<std::uintptr_t>(surface.row(firstRow) + column) |
                           static_cast<std::uintptr_t>(surface.stride) * sizeof(Pixel)) %
                              kCacheLineBytes ==
                          0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        if (!streamed && i + kAhead + 16 <= n)
            for (int q = 0; q < 16; q += 4)
                for (int sb = 0; sb < bands; ++sb)
                    __builtin_prefetch(surface.row(firstRow + i + kAhead + q) + column + 16 * sb,
                                       1);
        for (int sb = 0; sb < bands; ++sb) {
            // Pixels i + 4a .. i + 4a + 3 make surface rows 4a .. 4a + 3 of this step.
            for (int a = 0; a < 4; ++a) {
                // z[b], quarter c: pixels i + 4a .. + 3 of band row 4c + b.
                __m512i z[4];
                for (int b = 0; b < 4; ++b) {
                    const Pixel* p = band + (16 * sb + b) * pitch + i + 4 * a;
                    __m512i v = _mm512_castsi128_si512(quarter(p));
                    v = _mm512_mask_broadcast_i32x4(v, 0x00F0, quarter(p + rows4));
                    v = _mm512_mask_broadcast_i32x4(v, 0x0F00, quarter(p + 2 * rows4));
                    z[b] = _mm512_mask_broadcast_i32x4(v, 0xF000, quarter(p + 3 * rows4));
                }
                // Each quarter a 4 x 4 block: transposed, quarter c of row r holds
                // pixel 4a + r of band rows 4c .. 4c + 3.
                const __m512i lo01 = _mm512_unpacklo_epi32(z[0], z[1]);
                const __m512i hi01 = _mm512_unpackhi_epi32(z[0], z[1]);
                const __m512i lo23 = _mm512_unpacklo_epi32(z[2], z[3]);
                const __m512i hi23 = _mm512_unpackhi_epi32(z[2], z[3]);
                Pixel* out = surface.row(firstRow + i + 4 * a) + column + 16 * sb;
                const std::ptrdiff_t stride = surface.stride;
                const __m512i r0 = _mm512_unpacklo_epi64(lo01, lo23);
                const __m512i r1 = _mm512_unpackhi_epi64(lo01, lo23);
                const __m512i r2 = _mm512_unpacklo_epi64(hi01, hi23);
                const __m512i r3 = _mm512_unpackhi_epi64(hi01, hi23);
                const auto line = [](Pixel* p) { return reinterpret_cast<__m512i*>(p); };
                if (streamed) {
                    _mm512_stream_si512(line(out), r0);
                    _mm512_stream_si512(line(out + stride), r1);
                    _mm512_stream_si512(line(out + 2 * stride), r2);
                    _mm512_stream_si512(line(out + 3 * stride), r3);
                } else {
                    _mm512_storeu_si512(out, r0);
                    _mm512_storeu_si512(out + stride, r1);
                    _mm512_storeu_si512(out + 2 * stride, r2);
                    _mm512_storeu_si512(out + 3 * stride, r3);
                }
            }
        }
    }
    if (streamed) _mm_sfence();  // before any other thread reads the surface
    return i;
}

#undef VFTV_AVX512
#undef VFTV_AVX512_FUSED

}  // namespace

int greyColumnsAvx512(const Taps& t, const std::uint16_t* mid, Pixel* out, int n) {
    if (t.stride == 2) return greyAvx512<2>(t, mid, out, n);
    if (t.stride == 4) return greyAvx512<4>(t, mid, out, n);
    return 0;
}

bool planarColourAvx512(const Taps& x, int count) {
    return count <= 3 && (x.stride == 2 || x.stride == 4);
}

void planarRowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                      int pixels, std::uint16_t* planes, int planeStride, const RowsAhead& ahead,
                      bool fused) {
    using Rows = void (*)(const std::uint8_t* const*, const std::uint16_t*, int, std::uint16_t*,
                          int, const RowsAhead&);
    // By `fused`, then by the count of rows (1 to 3).
    static constexpr Rows kRows[2][3] = {
        {planarRowsAvx512<1>, planarRowsAvx512<2>, planarRowsAvx512<3>},
        {planarRowsFusedAvx512<1>, planarRowsFusedAvx512<2>, planarRowsFusedAvx512<3>}};
    kRows[fused][std::clamp(count, 1, 3) - 1](rows, weights, pixels, planes, planeStride, ahead);
}

bool fusedAvx512() {
    static const bool fused = bestSimd() == Simd::Avx512 && __builtin_cpu_supports("avx512vnni") &&
                              __builtin_cpu_supports("avx512vbmi");
    return fused;
}

void planarColumnsAvx512(const Taps& t, const std::uint16_t* planes, int planeStride, Pixel* out,
                         int n, bool fused) {
    if (fused)
        return t.stride == 2 ? colourFusedAvx512<2>(t, planes, planeStride, out, n)
                             : colourFusedAvx512<4>(t, planes, planeStride, out, n);
    if (t.stride == 2) return colourAvx512<2>(t, planes, planeStride, out, n);
    return colourAvx512<4>(t, planes, planeStride, out, n);
}

int copyTurnedAvx512(const Pixel* band, std::size_t pitch, int n, int bands,
                     const PixelSurface& surface, int firstRow, std::int64_t column) {
    return turnedAvx512(band, pitch, n, bands, surface, firstRow, column);
}

int rowsAvx512(const std::uint8_t* const* rows, const std::uint16_t* weights, int count, int n,
               std::uint16_t* out, const RowsAhead& ahead) {
    switch (count) {
        case 1:
            return blendRowsAvx512<1>(rows, weights, n, out, ahead);
        case 2:
            return blendRowsAvx512<2>(rows, weights, n, out, ahead);
        case 3:
            return blendRowsAvx512<3>(rows, weights, n, out, ahead);
        default:
            return 0;
    }
}

}  // namespace vftv::imaging::render

#else

namespace vftv::imaging::render {

// Without the x86 vector extensions bestSimd() is None and colour is never
// summed into planes; the draw still refers to these.
bool planarColourAvx512(const Taps&, int) {
    return false;
}

void planarRowsAvx512(const std::uint8_t* const*, const std::uint16_t*, int, int, std::uint16_t*,
                      int, const RowsAhead&, bool) {}

bool fusedAvx512() {
    return false;
}

void planarColumnsAvx512(const Taps&, const std::uint16_t*, int, Pixel*, int, bool) {}

}  // namespace vftv::imaging::render

#endif
