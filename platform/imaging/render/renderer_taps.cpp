#include "renderer_taps.h"

#include <algorithm>
#include <cmath>

namespace vftv::imaging::render {

void buildTaps(Taps& t, int src, std::int64_t dst, std::int64_t start, int dir, int n, int one) {
    using i64 = std::int64_t;
    const bool shrink = src > dst;
    t.identity = src == dst;
    // An interval of src/dst pixels touches at most ceil(src/dst) + 1 of them.
    const i64 touched = (src + dst - 1) / dst + 1;
    t.stride = shrink ? static_cast<int>((touched + 3) & ~i64{3}) : (t.identity ? 1 : 2);
    const int padded = (std::max(n, 0) + kPairedStep - 1) / kPairedStep * kPairedStep;
    t.first.resize(static_cast<std::size_t>(padded));
    t.count.resize(static_cast<std::size_t>(n));
    t.weights.assign(static_cast<std::size_t>(padded) * t.stride, 0);
    t.lo = src;
    t.hi = 0;
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    // Shrinking: destination pixel d starts at a = d * src = q * dst + r (in
    // 1/dst source pixels), stepped from entry to entry without dividing, as
    // the weights are divided by src through its reciprocal; dividing took
    // most of the time of making the tables.
    const i64 qStep = src / dst, rStep = src % dst;
    i64 q = 0, r = 0;
    if (shrink && n > 0) {
        q = start * src / dst;
        r = start * src % dst;
    }
    const double perSrc = 1.0 / static_cast<double>(src);
    const auto overSrc = [&](i64 x) {  // x / src for 0 <= x < 2^52
        i64 v = static_cast<i64>(static_cast<double>(x) * perSrc);
        if (v * src > x) --v;
        if ((v + 1) * src <= x) ++v;
        return v;
    };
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
            const i64 b = a + src;
            if (j > 0) {
                if (dir > 0) {
                    q += qStep;
                    r += rStep;
                    if (r >= dst) r -= dst, ++q;
                } else {
                    q -= qStep;
                    r -= rStep;
                    if (r < 0) r += dst, --q;
                }
            }
            const i64 i0 = q;
            // b = (q + qStep) * dst + (r + rStep), the remainder below 2 * dst.
            const i64 end = q + qStep + (r + rStep == 0 ? 0 : r + rStep <= dst ? 1 : 2);
            first = static_cast<int>(i0);
            count = static_cast<int>(end - i0);
            // Each weight is the step of the rounded running overlap, so the
            // weights sum to exactly `one` (rounding neither brightens nor
            // darkens) and each stays within one unit of its exact share.
            i64 covered = 0;
            i64 rounded = 0;
            for (int k = 0; k < count; ++k) {
                const i64 lo = std::max(a, (i0 + k) * dst);
                const i64 hi = std::min(b, (i0 + k + 1) * dst);
                covered += hi - lo;
                const i64 next = overSrc(covered * one + src / 2);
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
    if (n > 0)
        std::fill(t.first.begin() + n, t.first.end(), t.first[static_cast<std::size_t>(n) - 1]);
    t.pairedWeights.clear();
    if (t.stride != 4) return;
    const int steps = padded / kPairedStep;
    t.pairedWeights.resize(static_cast<std::size_t>(steps) * kPairedStep * 4);
    for (int step = 0; step < steps; ++step)
        for (int q = 0; q < kPairedStep; ++q)
            for (int k = 0; k < 4; ++k)
                t.pairedWeights[static_cast<std::size_t>(step * kPairedStep * 4 +
                                                         k / 2 * 2 * kPairedStep + 2 * q + k % 2)] =
                    t.weights[static_cast<std::size_t>((step * kPairedStep + q) * 4 + k)];
}

}  // namespace vftv::imaging::render
