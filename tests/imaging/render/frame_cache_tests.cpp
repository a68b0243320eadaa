// Frames drawn through the frame cache are the frames drawScaled draws, while
// the rectangle moves, changes size or angle, and beyond what the cache holds.
#include <gtest/gtest.h>

#include <vector>

#include "platform/imaging/render/frame_cache.h"
#include "platform/imaging/render/renderer.h"

namespace vftv::imaging {
namespace {

// The pattern runs over bytes, not pixels, so the channels of an Rgb32 pixel differ from one
// another. Byte 10 of row 6 is 70 + 78 + (2 ^ 2) = 148.
Pyramid testPage(RasterFormat format, int w, int h) {
    Raster r = Raster::allocate(format, w, h);
    const int bpp = bytesPerPixel(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * bpp; ++x)
            r.row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + ((x / 5) ^ (y / 3))) & 0xFF);
    return buildPyramid(std::move(r));
}

TEST(FrameCache, EveryFrameEqualsAPlainDraw) {
    constexpr int kW = 97, kH = 61;
    struct Step {
        int angle;
        // Given as x, y, width, height on the 97 x 61 surface, and may reach past it or miss it:
        // {500, 500, 120, 80} touches no pixel.
        PixelRect rect;
    };
    // Sequences of draws as scrolling, zooming and turning make them.
    const Step steps[] = {
        {0, {10, 5, 70, 50}},         {0, {10, 5, 70, 50}},         {0, {-3, 2, 70, 50}},
        {0, {-300, -200, 900, 700}},  {0, {-300, -200, 900, 700}},  // larger than the budget
        {0, {-320, -180, 900, 700}},  {0, {-700, -600, 900, 700}},  // within, then past the margin
        {90, {-300, -200, 900, 700}}, {90, {-300, -200, 900, 700}}, {90, {-310, -150, 900, 700}},
        {180, {4, 3, 40, 33}},        {180, {4, 3, 40, 33}},        {180, {-6, 9, 40, 33}},
        {270, {-20, -30, 120, 80}},   {270, {-20, -30, 120, 80}},   {270, {-25, -10, 120, 80}},
        {270, {500, 500, 120, 80}},   {270, {-25, -10, 120, 80}},  // off the surface and back
    };
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32})
        for (Surround surround : {Surround::Keep, Surround::White}) {
            SCOPED_TRACE(format == RasterFormat::Gray8 ? "grey" : "colour");
            SCOPED_TRACE(surround == Surround::White ? "on white" : "surround kept");
            const Pyramid page = testPage(format, 300, 200);
            // One cache serves the whole sequence, so each step meets what the earlier ones left
            // in it; the order of the steps is part of the test.
            FrameCache cache;
            std::vector<Pixel> a(kW * kH), b(kW * kH);
            const PixelSurface sa{a.data(), kW, kH, kW}, sb{b.data(), kW, kH, kW};
            int i = 0;
            for (const Step& s : steps) {
                SCOPED_TRACE(testing::Message() << "draw " << i++);
                // Both surfaces start equal because Surround::Keep leaves pixels outside the page
                // as they were. Wiping the last frame also means the cache must supply the
                // complete picture again.
                std::fill(a.begin(), a.end(), 0u);
                std::fill(b.begin(), b.end(), 0u);
                drawScaled(sa, page, s.angle, s.rect, surround);
                cache.draw(sb, page, s.angle, s.rect, surround);
                // Stops at the first mismatch, which names the step through the trace above.
                ASSERT_EQ(a, b);
            }
        }
}

// Angle, rectangle and page size are the same for both pages, so only clear() marks the change of
// content.
TEST(FrameCache, ClearedCacheDrawsTheNewPage) {
    constexpr int kW = 40, kH = 30;
    const Pyramid first = testPage(RasterFormat::Rgb32, 60, 50);
    Pyramid second = testPage(RasterFormat::Gray8, 60, 50);
    FrameCache cache;
    std::vector<Pixel> a(kW * kH), b(kW * kH);
    const PixelSurface sa{a.data(), kW, kH, kW}, sb{b.data(), kW, kH, kW};
    // Covers the whole surface, so any pixel left from the first page would show in the
    // comparison.
    const PixelRect rect{0, 0, 40, 30};
    cache.draw(sb, first, 0, rect);
    // Drawn twice so that the cache has met a repeated frame before it is cleared.
    cache.draw(sb, first, 0, rect);
    cache.clear();
    cache.draw(sb, second, 0, rect);
    drawScaled(sa, second, 0, rect);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vftv::imaging
