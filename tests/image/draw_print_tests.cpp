// Painting the page on display and printing pages of the file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <vector>

#include "image/mvImage.h"
#include "image/prerender_thread.h"
#include "platform/testing/test_window.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace {

using vftv::imaging::Pixel;
using vftv::imaging::PixelSurface;
using vftv::test::FixturePage;
using vftv::test::TempDir;

constexpr Pixel kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
constexpr Pixel kWhite = vftv::imaging::kWhite;

// A page of one colour whose top-left pixel is black, so a turn shows.
FixturePage solidPage(std::uint32_t w, std::uint32_t h, Pixel colour) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.samplesPerPixel = 3;
    p.photometric = PHOTOMETRIC_RGB;
    p.sample = [colour](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        if (x == 0 && y == 0) return 0;
        return (colour >> (16 - 8 * c)) & 0xff;
    };
    return p;
}

class DrawTest : public ::testing::Test {
  protected:
    void load(const std::vector<FixturePage>& pages) {
        ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "f.tif", pages));
        ASSERT_TRUE(image.Load((dir / "f.tif").string()));
    }
    Pixel at(int x, int y) const { return window.pixels()[std::size_t(y) * 200 + x]; }
    void setRect(int x, int y, int w, int h) {
        image.m_nDrawX = x;
        image.m_nDrawY = y;
        image.m_nDrawW = w;
        image.m_nDrawH = h;
    }

    TempDir dir;
    vftv::testing::TestWindow window{200, 100};
    mvImage image{&window};
};

TEST_F(DrawTest, CentredSmallPageHasWhiteMarginsAndIsShown) {
    load({solidPage(40, 20, kRed)});
    setRect(80, 40, 40, 20);
    image.m_nOffsetX = 3;  // offsets move the page within the frame
    image.Draw(true);
    EXPECT_EQ(at(83, 40), 0xFF000000u);  // the page's top-left pixel
    EXPECT_EQ(at(100, 50), kRed);
    EXPECT_EQ(at(82, 50), kWhite);
    EXPECT_EQ(at(123, 50), kWhite);
    EXPECT_EQ(at(100, 39), kWhite);
    EXPECT_EQ(at(100, 60), kWhite);
    EXPECT_EQ(at(0, 0), kWhite);
    EXPECT_EQ(window.presentCount(), 1);
}

TEST_F(DrawTest, QuarterTurnFromTheTopLeftCorner) {
    load({solidPage(40, 20, kGreen)});
    image.m_nAngle = 90;
    setRect(0, -20, 40, 20);  // x axis down the screen, y axis leftwards
    image.Draw(true);
    EXPECT_EQ(at(19, 0), 0xFF000000u);  // turned clockwise: top-left lands top-right
    EXPECT_EQ(at(0, 39), kGreen);
    EXPECT_EQ(at(20, 10), kWhite);
    EXPECT_EQ(at(5, 40), kWhite);
}

// A page shown turned is drawn turning every pixel at first; the turned copy
// of its level is then made off the user-interface thread, and the draws
// after it come from the copy with the same picture (within one step of a
// channel: the two passes round in the other order). Drawn upright, the page
// lets the copy go.
TEST_F(DrawTest, TurnedPageGainsATurnedLevelAfterItsFirstDraw) {
    FixturePage page = solidPage(600, 400, kRed);
    page.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        return (x * 7 + y * 13 + c * 101 + (x * y) % 17) & 0xff;
    };
    load({page});
    image.m_nAngle = 90;
    setRect(0, -150, 130, 87);  // the page shrunk from its level of 150 x 100
    image.Draw(true);
    const std::vector<Pixel> first(window.pixels().begin(), window.pixels().end());
    vftv::runOnPrerenderThread([] {}).done.wait();  // after the job the draw posted
    {
        std::lock_guard lock(image.ImageMutex());
        ASSERT_FALSE(image.m_pImage->wantsTurnedLevel(90, 130, 87));
    }
    image.Draw(true);
    const std::span<const Pixel> again = window.pixels();
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        for (int shift : {0, 8, 16})
            ASSERT_NEAR(int(again[i] >> shift & 0xff), int(first[i] >> shift & 0xff), 1) << i;

    image.m_nAngle = 0;
    setRect(0, 0, 130, 87);
    image.Draw(true);
    std::lock_guard lock(image.ImageMutex());
    EXPECT_TRUE(image.m_pImage->wantsTurnedLevel(90, 130, 87));
}

TEST_F(DrawTest, ScrollDrawLeavesTheSurroundAlone) {
    load({solidPage(40, 20, kBlue)});
    setRect(0, 0, 40, 20);
    image.Draw(true);
    window.backingSurface().pixels[std::size_t(90) * 200 + 150] = kRed;  // outside the page
    image.m_nOffsetX = 10;
    image.Draw(false);
    EXPECT_EQ(at(150, 90), kRed);
    EXPECT_EQ(at(45, 10), kBlue);
}

TEST_F(DrawTest, WithoutDecodedImageTheWholeClientIsWhite) {
    load({solidPage(40, 20, kRed)});
    setRect(0, 0, 200, 100);
    image.Draw(true);
    ASSERT_EQ(at(100, 50), kRed);
    image.Unload();
    image.Draw(true);
    for (Pixel p : window.pixels()) ASSERT_EQ(p, kWhite);
}

bool darker(Pixel p, Pixel than) {
    bool some = false;
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = (p >> shift) & 0xff, b = (than >> shift) & 0xff;
        if (a > b) return false;
        some = some || a < b;
    }
    return some;
}

class PrintTest : public DrawTest {
  protected:
    // Prints `index` onto a 30 x 60 printer surface; returns its pixels.
    std::vector<Pixel> print(std::uint32_t index) {
        std::vector<Pixel> paper(30 * 60, 0);
        image.PrintPage(index, PixelSurface{paper.data(), 30, 60, 30}, 30, 60);
        return paper;
    }
    std::uint32_t activePage() {
        std::lock_guard lock(image.ImageMutex());
        return image.m_pImage->activeFrame();
    }
};

TEST_F(PrintTest, EveryPageStretchedUnturnedAndThePageOnDisplayStays) {
    load({solidPage(40, 20, kRed), solidPage(20, 40, kGreen), solidPage(10, 10, kBlue)});
    image.SelectPage(1);
    image.m_nAngle = 90;
    const Pixel colours[] = {kRed, kGreen, kBlue};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto paper = print(i);
        // Unturned: the page's black corner darkens the printed origin (blended by the scaling).
        EXPECT_TRUE(darker(paper[0], colours[i])) << "page " << i;
        EXPECT_EQ(paper[30 * 60 - 1], colours[i]) << "page " << i << " covers the printable area";
    }
    EXPECT_EQ(activePage(), 1u);
    setRect(0, 0, 200, 100);
    image.m_nAngle = 0;
    image.Draw(true);
    EXPECT_EQ(at(150, 80), kGreen);
}

TEST_F(PrintTest, IndexPastTheLastPagePrintsThePageOnDisplay) {
    load({solidPage(40, 20, kRed), solidPage(20, 40, kGreen)});
    image.SelectPage(1);
    EXPECT_EQ(print(2)[30 * 60 - 1], kGreen);
    EXPECT_EQ(print(0xFFFFFFFFu)[30 * 60 - 1], kGreen);
    EXPECT_EQ(activePage(), 1u);
}

}  // namespace
