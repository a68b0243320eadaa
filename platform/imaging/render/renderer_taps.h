#pragma once

#include <cstdint>
#include <vector>

// The renderer's filters as tables of source taps, in fixed point. Internal to
// renderer.cpp and its kernels (renderer_kernels.h).

namespace vftv::imaging::render {

// Entries a vector step covers (16 pixels of 32 bits in AVX-512), and so a
// step of the paired weights.
inline constexpr int kPairedStep = 16;

// The vertical pass weighs source bytes with weights summing to kRowOne and
// keeps 7 bits of fraction: (v << 8) * w >> 16 is v * w / 256, so a row sum is
// at most 255 << 7 and fits a signed 16-bit lane. The horizontal pass weighs
// those sums with weights summing to kColumnOne (the largest sum, 255 << 21,
// fits 32 bits) and rounds back to 8 bits.
inline constexpr int kRowWeightBits = 15;
inline constexpr int kRowOne = 1 << kRowWeightBits;
inline constexpr int kColumnWeightBits = 14;
inline constexpr int kColumnOne = 1 << kColumnWeightBits;
inline constexpr int kMidFractionBits = kRowWeightBits - 8;
inline constexpr int kColumnShift = kColumnWeightBits + kMidFractionBits;
inline constexpr int kColumnRound = 1 << (kColumnShift - 1);

// Source taps of a run of destination pixels along one page axis. Entry j
// reads source indices first[j] .. first[j] + count[j] - 1 with the weights
// weights[j * stride ...], which sum to the axis's `one`. Entries hold
// `stride` weights, zero past count[j], so a loop may always run over all:
// 1 at 1:1, 2 when enlarging, a multiple of 4 when shrinking (whole vectors
// of taps; the source data past the last tap must then be readable).
// `first` and `weights` run on to a whole number of steps of kPairedStep
// entries, so that a vector step may take the last entries with the rest:
// the entries past the n made repeat the last first index, with no weight.
struct Taps {
    int stride = 0;
    bool identity = false;  // every entry one source pixel at full weight
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::uint16_t> weights;
    int lo = 0;  // source indices any entry reads, [lo, hi)
    int hi = 0;
    // With a stride of 4, the weights again for vector steps of 16 entries:
    // a step's taps 0 and 1 for each entry, then its taps 2 and 3.
    std::vector<std::uint16_t> pairedWeights;
};

// Fills `t` for `n` destination pixels of an axis `dst` pixels long drawn from
// `src` source pixels, with weights summing to `one`. Destination pixel j (in
// surface order) is the frame index start + dir * j, always within [0, dst).
//
// Shrinking averages the source interval each destination pixel covers,
// weighting the pixels at its ends by their overlap; enlarging interpolates
// linearly between the two nearest source centres, clamped at the edges.
void buildTaps(Taps& t, int src, std::int64_t dst, std::int64_t start, int dir, int n, int one);

}  // namespace vftv::imaging::render
