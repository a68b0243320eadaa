// Turning and mirroring stored samples: every result pixel is the source
// pixel the map names, bit for bit, at every depth, on pages larger than the
// squares a swapping turn is made in, with odd sides.
#include <gtest/gtest.h>

#include <random>

#include "platform/imaging/write/sample_turn.h"

namespace vftv::imaging {
namespace {

// Gathers one pixel's bits, highest first, into a number; the deepest case here, 48 bits, fits in
// 64. At 4 bits, x = 3 covers bits 12 to 15, the low half of byte 1.
std::uint64_t pixelBits(const PageSamples& s, std::uint16_t plane, std::uint32_t x,
                        std::uint32_t y) {
    const std::uint8_t* row = s.row(plane, y);
    std::uint64_t v = 0;
    for (std::uint32_t b = 0; b < s.bitsPerPixel; ++b) {
        const std::uint64_t at = std::uint64_t{x} * s.bitsPerPixel + b;
        v = v << 1 | ((row[at / 8] >> (7 - at % 8)) & 1u);
    }
    return v;
}

TEST(SampleTurn, EveryPixelComesFromWhereTheMapSays) {
    // The fixed seed repeats the same pixels on every run, so a failure can be reproduced.
    std::mt19937 rng(11);
    struct Depth {
        std::uint32_t bits;
        std::uint16_t planes;
    };
    // The first number counts bits per pixel within one plane: {24, 1} is one plane of 24-bit
    // pixels, {8, 3} three planes of 8-bit ones.
    for (const Depth depth : {Depth{1, 1}, Depth{2, 1}, Depth{4, 1}, Depth{8, 1}, Depth{16, 1},
                              Depth{24, 1}, Depth{8, 3}, Depth{48, 1}})
        for (int i = 0; i < 8; ++i) {
            // The three low bits of i run through all eight maps; i = 5 gives swap and flipY.
            const Dihedral d{(i & 4) != 0, (i & 2) != 0, (i & 1) != 0};
            SCOPED_TRACE(testing::Message()
                         << depth.bits << " bits, " << depth.planes << " planes, swap " << d.swap
                         << " flipX " << d.flipX << " flipY " << d.flipY);
            // At one bit, 131 pixels end 3 bits into their 17th byte and 70 end 6 bits into their
            // 9th, so both directions leave spare bits.
            constexpr std::uint32_t kW = 131, kH = 70;
            PageSamples src;
            ASSERT_TRUE(src.allocate(kW, kH, depth.planes, depth.bits));
            // Whole rows are filled, spare bits included, so source padding carried into the
            // result shows up in the last check.
            for (std::uint16_t p = 0; p < depth.planes; ++p)
                for (std::uint32_t y = 0; y < kH; ++y)
                    for (std::size_t b = 0; b < src.rowBytes; ++b)
                        src.row(p, y)[b] = static_cast<std::uint8_t>(rng());
            PageSamples dst;
            ASSERT_EQ(applyDihedral(src, d, dst), Status::Ok);
            const std::uint32_t w = d.swap ? kH : kW, h = d.swap ? kW : kH;
            ASSERT_EQ(dst.width, w);
            ASSERT_EQ(dst.height, h);
            for (std::uint16_t p = 0; p < depth.planes; ++p)
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        // The swap is undone first, then the flips apply along the source's axes.
                        // With swap and flipY, result (0, 0) comes from source (0, 69), a
                        // clockwise quarter turn.
                        const std::uint32_t u = d.swap ? y : x, v = d.swap ? x : y;
                        const std::uint32_t sx = d.flipX ? kW - 1 - u : u;
                        const std::uint32_t sy = d.flipY ? kH - 1 - v : v;
                        ASSERT_EQ(pixelBits(dst, p, x, y), pixelBits(src, p, sx, sy))
                            << "at " << x << ", " << y;
                    }
                    // The bits after the last pixel stay clear.
                    const std::uint64_t used = std::uint64_t{w} * depth.bits;
                    for (std::uint64_t at = used; at < dst.rowBytes * 8; ++at)
                        ASSERT_EQ((dst.row(p, y)[at / 8] >> (7 - at % 8)) & 1u, 0u);
                }
        }
}

}  // namespace
}  // namespace vftv::imaging
