// Loading, releasing, display size and the rotation test of the image object.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "image/load_preview.h"
#include "image/mvImage.h"
#include "platform/testing/test_window.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace {

using vftv::test::FixturePage;
using vftv::test::TempDir;
using vftv::test::writeFixtureTiff;

// Only the size and the two resolutions are set; the other fields keep the FixturePage defaults
// until a test changes them on the returned copy. Passing {} for a resolution hands over an empty
// optional.
FixturePage page(std::uint32_t w, std::uint32_t h, std::optional<double> xres,
                 std::optional<double> yres) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.xResolution = xres;
    p.yResolution = yres;
    return p;
}

// One file and the size it must be shown at. The unit applies to both resolutions, and the
// expected sides are in pixels after the correction for unequal resolutions.
struct DisplaySizeCase {
    const char* name;
    std::uint32_t w, h;
    std::optional<double> xres, yres;
    std::uint16_t unit;
    int expectW, expectH;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// a dump of the bytes.
void PrintTo(const DisplaySizeCase& c, std::ostream* os) { *os << c.name; }

class DisplaySize : public ::testing::TestWithParam<DisplaySizeCase> {};

// The axis with the higher resolution is scaled by the ratio of the two, the other keeps its
// pixels: 1000 wide at 300 by 150 becomes 1000 * 150 / 300 = 500.
TEST_P(DisplaySize, FinerAxisShrinksToCoarserResolution) {
    const DisplaySizeCase& c = GetParam();
    TempDir dir;
    FixturePage p = page(c.w, c.h, c.xres, c.yres);
    p.resolutionUnit = c.unit;
    ASSERT_TRUE(writeFixtureTiff(dir / "p.tif", {p}));
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "p.tif").string()));
    // No case expects a negative side, so a call that returns true without writing its results
    // shows up here.
    std::int32_t w = -5, h = -5;
    ASSERT_TRUE(image.GetDisplaySize(w, h));
    EXPECT_EQ(w, c.expectW);
    EXPECT_EQ(h, c.expectH);
}

// Fax gives 1728 * 98 / 204 = 830.1, so 830, and Height1001 gives 1001 * 200 / 300 = 667.3, so
// 667. In TruncatedEqual both resolutions cut down to 72 and nothing is scaled, while the raw
// ratio would give a width of 990. Centimetre shows that only the ratio counts, as the unit
// cancels out. ZeroRes must fall back to the pixel size instead of dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplaySize,
    ::testing::Values(
        DisplaySizeCase{"EqualRes", 1000, 1000, 300.0, 300.0, RESUNIT_INCH, 1000, 1000},
        DisplaySizeCase{"WiderRes", 1000, 1000, 300.0, 150.0, RESUNIT_INCH, 500, 1000},
        DisplaySizeCase{"TallerRes", 1000, 1000, 150.0, 300.0, RESUNIT_INCH, 1000, 500},
        DisplaySizeCase{"TruncatedEqual", 1000, 800, 72.9, 72.2, RESUNIT_INCH, 1000, 800},
        DisplaySizeCase{"Height1001", 500, 1001, 200.0, 300.0, RESUNIT_INCH, 500, 667},
        DisplaySizeCase{"Fax", 1728, 1100, 204.0, 98.0, RESUNIT_INCH, 830, 1100},
        DisplaySizeCase{"OnePixelWide", 1, 50, 300.0, 150.0, RESUNIT_INCH, 1, 1},
        DisplaySizeCase{"NoResolution", 640, 480, std::nullopt, std::nullopt, RESUNIT_INCH, 640, 480},
        DisplaySizeCase{"Centimetre", 1000, 1000, 120.0, 60.0, RESUNIT_CENTIMETER, 500, 1000},
        DisplaySizeCase{"ZeroRes", 300, 200, 0.0, 0.0, RESUNIT_INCH, 300, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Load, ResetsPagesAnglesAndViewStateOfThePreviousFile) {
    TempDir dir;
    ASSERT_TRUE(writeFixtureTiff(dir / "one.tif", {page(40, 30, 72.0, 72.0)}));
    ASSERT_TRUE(writeFixtureTiff(dir / "three.tif",
                                 {page(10, 10, {}, {}), page(20, 10, {}, {}), page(5, 5, {}, {})}));
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "one.tif").string()));
    EXPECT_EQ(image.m_nPageCount, 1u);
    EXPECT_EQ(image.m_arrPageAngles, std::vector<std::int32_t>{0});
    // Each value set here differs from the one expected after the second load, so a field that
    // Load leaves alone is noticed.
    image.m_nAngle = 90;
    image.m_dZoom = 250;
    image.m_bZoomed = 1;
    image.m_nCenterMode = 0;
    image.m_nOffsetX = -7;

    ASSERT_TRUE(image.Load((dir / "three.tif").string()));
    EXPECT_EQ(image.m_nPageCount, 3u);
    EXPECT_EQ(image.m_nCurPage, 0);
    EXPECT_EQ(image.m_nAngle, 0);
    // Three entries, not four: the angles are set up anew for the new file rather than added to
    // the one entry of the old.
    EXPECT_EQ(image.m_arrPageAngles, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(image.m_dZoom, 100.0);
    EXPECT_EQ(image.m_bZoomed, 0);
    EXPECT_EQ(image.m_nCenterMode, 1u);
    EXPECT_EQ(image.m_nOffsetX, 0);
    EXPECT_EQ(image.m_strPath, (dir / "three.tif").string());
    EXPECT_TRUE(image.m_bLoaded);
}

TEST(Load, FileThatIsNoImageFailsAndReleasesThePreviousOne) {
    TempDir dir;
    ASSERT_TRUE(writeFixtureTiff(dir / "good.tif", {page(40, 30, {}, {})}));
    std::ofstream(dir / "text.tif") << "this is not a TIFF file at all";
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "good.tif").string()));
    // A failed load is not a no-op: the good image is already gone afterwards, while path and page
    // count still describe it. Callers must therefore look at m_pImage or m_bLoaded, not at the
    // path, to learn whether there is a page.
    EXPECT_FALSE(image.Load((dir / "text.tif").string()));
    EXPECT_EQ(image.m_pImage, nullptr);
    EXPECT_FALSE(image.m_bLoaded);
    // The rest keeps what the previous load left.
    EXPECT_EQ(image.m_strPath, (dir / "good.tif").string());
    EXPECT_EQ(image.m_nPageCount, 1u);
    std::int32_t w = 0, h = 0;
    EXPECT_FALSE(image.GetDisplaySize(w, h));
    EXPECT_FALSE(image.Load((dir / "missing.tif").string()));
}

// After Unload the flag is still true with no image behind it, unlike after a failed Load, which
// clears both. A true m_bLoaded alone does not prove that m_pImage can be used.
TEST(Load, UnloadKeepsTheLoadedFlag) {
    TempDir dir;
    ASSERT_TRUE(writeFixtureTiff(dir / "good.tif", {page(40, 30, {}, {})}));
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "good.tif").string()));
    image.Unload();
    EXPECT_EQ(image.m_pImage, nullptr);
    EXPECT_TRUE(image.m_bLoaded);
}

TEST(HasNoRotation, StoresTheLiveAngleFirst) {
    TempDir dir;
    ASSERT_TRUE(writeFixtureTiff(dir / "two.tif", {page(10, 10, {}, {}), page(10, 10, {}, {})}));
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "two.tif").string()));
    EXPECT_TRUE(image.HasNoRotation());
    image.m_nAngle = 90;
    // The query has a side effect: it writes m_nAngle into the entry of the current page before it
    // looks through the list, which the next line checks.
    EXPECT_FALSE(image.HasNoRotation());
    EXPECT_EQ(image.m_arrPageAngles[0], 90);
    // Another page turned and turned back, the live one back to 0: no rotation.
    image.m_arrPageAngles[1] = 0;
    // Entry 0 still holds 90 from the call above. The result is true only because the live 0 is
    // stored over it before the list is tested.
    image.m_nAngle = 0;
    EXPECT_TRUE(image.HasNoRotation());
}

TEST(Prerender, ManyWorkersEndBeforeTheObjectGoes) {
    TempDir dir;
    ASSERT_TRUE(writeFixtureTiff(dir / "p.tif", {page(300, 200, {}, {})}));
    vftv::testing::TestWindow window;
    // Held by pointer so that the object can be destroyed at a chosen point, right after the last
    // worker was started.
    auto image = std::make_unique<mvImage>(&window);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(image->Load((dir / "p.tif").string()));
        // Nothing waits for the worker, so the next round's Load may replace the image while it is
        // still running.
        image->StartPrerender();
    }
    image.reset();  // joins every worker; the sanitizer build catches a use after free
}

}  // namespace

namespace {

// The looks shown while a large page decodes lie exactly where Fit to window
// then draws it, the rest of the client white, and show the page: each
// pixel near the finished draw's (the look samples, the draw filters).
TEST(LoadPreview, LooksLieWhereTheFittedPageIsDrawn) {
    // One case sets rowsPerStrip and the other sets tile, so a look is built from both layouts.
    // The second page also has unequal resolutions: it is displayed as 1200 x 1000, narrower in
    // shape than the 640 x 480 window, though its raw 2400 x 1000 pixels are wider. A look placed
    // by raw pixels would miss the rectangle.
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::optional<double> xres, yres;
        std::uint32_t rowsPerStrip, tile;
    };
    const Case cases[] = {
        {"tall strips", 1100, 1500, std::nullopt, std::nullopt, 16, 0},
        {"wide tiles, finer across", 2400, 1000, 200.0, 100.0, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FixturePage p = page(c.w, c.h, c.xres, c.yres);
        p.samplesPerPixel = 3;
        p.photometric = PHOTOMETRIC_RGB;
        p.compression = COMPRESSION_LZW;
        p.rowsPerStrip = c.rowsPerStrip;
        p.tileWidth = p.tileLength = c.tile;
        // Smooth, so that the nearest pixel and the filtered one agree.
        p.sample = [w = c.w, h = c.h](std::uint32_t x, std::uint32_t y,
                                      std::uint16_t ch) -> std::uint64_t {
            // Values run from 20 to at most 20 + 99 + 99 + 20 = 238, so no page pixel is ever pure
            // white. The search for the page's rectangle below depends on that.
            return 20 + x * 100 / w + y * 100 / h + ch * 10;
        };
        ASSERT_TRUE(writeFixtureTiff(dir / "p.tif", {p}));

        vftv::testing::TestWindow window(640, 480);
        // Both durations of the pace are zero, so that the looks do not depend on how long the
        // decoding takes.
        const std::chrono::milliseconds now(0);
        vftv::LoadPreview preview(&window, vftv::LoadPreview::Pace{now, now});
        std::unique_ptr<vftv::imaging::DecodedImage> decoded;
        ASSERT_EQ(vftv::imaging::DecodedImage::loadFromFile((dir / "p.tif").string(), decoded,
                                                            mvImage::FitBoxOf(&window), &preview),
                  vftv::imaging::Status::Ok);
        // Needed because white pixels inside the page are skipped below: with no look shown, an
        // empty window would pass every comparison.
        ASSERT_GT(preview.shown(), 0);
        // A copy, since the finished draw goes into the same window and would replace the look.
        const std::vector<vftv::imaging::Pixel> look(window.pixels().begin(),
                                                     window.pixels().end());

        mvImage image(&window);
        ASSERT_TRUE(image.Load((dir / "p.tif").string()));
        ASSERT_TRUE(image.FitToWindow());
        const std::span<const vftv::imaging::Pixel> drawn = window.pixels();
        ASSERT_EQ(look.size(), drawn.size());
        // The page's rectangle, from the draw: what is not white.
        int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (drawn[static_cast<std::size_t>(y) * 640 + x] != vftv::imaging::kWhite) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        // If nothing was drawn, x1 is still -1 and x0 still 640; the empty rectangle would then
        // count the whole look as outside.
        ASSERT_GE(x1, x0);
        long worst = 0, outside = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 640 + x;
                const bool inPage = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                if (!inPage) {
                    outside += look[i] != vftv::imaging::kWhite;
                    continue;
                }
                if (look[i] == vftv::imaging::kWhite) continue;  // a row still to come
                // Compares the three 8-bit channels in the low 24 bits one by one; the top byte is
                // left out.
                for (int shift : {0, 8, 16})
                    worst = std::max<long>(worst, std::labs(static_cast<long>((look[i] >> shift) & 0xFF) -
                                                            static_cast<long>((drawn[i] >> shift) & 0xFF)));
            }
        EXPECT_EQ(outside, 0);
        EXPECT_LE(worst, 4);  // the gradient sampled at another point
    }
}

}  // namespace
