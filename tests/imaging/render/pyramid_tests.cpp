// Every level of the pyramid is the rounded 2x2 mean of the one before, odd
// last rows and columns averaged over what exists, whatever route (vector or
// scalar, one thread or two) made it.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/imaging/render/pyramid.h"

namespace vftv::imaging {
namespace {

TEST(Pyramid, EachLevelIsTheRoundedMeanOfTheOneBefore) {
    struct Case {
        RasterFormat format;
        int width, height;
    };
    const Case cases[] = {
        {RasterFormat::Gray8, 2203, 1731},  // two threads, odd sides
        {RasterFormat::Gray8, 101, 5},      // rows shorter than two vector steps
        {RasterFormat::Rgb32, 1501, 1403},
        {RasterFormat::Rgb32, 131, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Raster base = Raster::allocate(c.format, c.width, c.height);
        ASSERT_FALSE(base.empty());
        const int bpp = bytesPerPixel(c.format);
        std::uint32_t seed = 12345;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * bpp; ++x) {
                seed = seed * 1103515245u + 12345u;
                base.row(y)[x] = static_cast<std::uint8_t>(seed >> 24);
            }
        const Pyramid p = buildPyramid(std::move(base));
        ASSERT_GE(p.levels.size(), 2u);
        for (std::size_t k = 1; k < p.levels.size(); ++k) {
            const Raster& src = p.levels[k - 1];
            const Raster& dst = p.levels[k];
            ASSERT_EQ(dst.width, (src.width + 1) / 2);
            ASSERT_EQ(dst.height, (src.height + 1) / 2);
            int reported = 0;
            for (int y = 0; y < dst.height; ++y)
                for (int x = 0; x < dst.width; ++x)
                    for (int ch = 0; ch < bpp; ++ch) {
                        const int x1 = std::min(2 * x + 1, src.width - 1);
                        const int y1 = std::min(2 * y + 1, src.height - 1);
                        const auto at = [&](int sx, int sy) { return src.row(sy)[sx * bpp + ch]; };
                        const int nx = x1 == 2 * x ? 1 : 2, ny = y1 == 2 * y ? 1 : 2;
                        const int sum =
                            at(2 * x, 2 * y) + at(x1, 2 * y) + at(2 * x, y1) + at(x1, y1);
                        // Where a side has one pixel, it was counted twice above.
                        const int n = nx * ny;
                        const int want = n == 4   ? (sum + 2) >> 2
                                         : n == 2 ? (sum / 2 + 1) >> 1
                                                  : sum / 4;
                        if (dst.row(y)[x * bpp + ch] != want && reported++ < 3)
                            ADD_FAILURE()
                                << "level " << k << " (" << x << ", " << y << ") channel " << ch
                                << ": " << int(dst.row(y)[x * bpp + ch]) << ", want " << want;
                    }
        }
    }
}

// Turning pages decodes page after page of one size: the block of a freed
// large raster serves the next one of that size: it is neither faulted in
// nor cleared again.
TEST(RasterRecycling, FreedLargeBlockServesTheNextRasterOfItsSize) {
    const std::uint8_t* first = nullptr;
    {
        Raster page = Raster::allocate(RasterFormat::Gray8, 1728, 2200);
        ASSERT_FALSE(page.empty());
        first = page.data.get();
    }
    Raster same = Raster::allocate(RasterFormat::Gray8, 1728, 2200);
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same.data.get(), first);
}

}  // namespace
}  // namespace vftv::imaging
