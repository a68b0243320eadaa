// Zoom steps and their limits; the scroll codes on both bars at every angle.
#include <gtest/gtest.h>

#include "geometry_support.h"

namespace vftv::geomtest {
namespace {

using vftv::ScrollBar;

struct ZoomCase {
    const char* name;
    double start;
    int steps;  // positive: zoom in, negative: zoom out
    double expect;
};

class ZoomSteps : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomSteps, MoveByTenWithinTheLimitsAndRepaintEveryStep) {
    const ZoomCase& c = GetParam();
    Viewer v({{100, 70}});
    ASSERT_TRUE(v.loaded);
    v.setMode(0, false, 1, c.start);
    const int presents = v.window.presentCount();
    for (int i = 0; i < std::abs(c.steps); ++i)
        EXPECT_TRUE(c.steps > 0 ? v.image.ZoomIn() : v.image.ZoomOut());
    EXPECT_EQ(v.image.m_dZoom, c.expect);
    EXPECT_EQ(v.image.m_bZoomed, 1);  // also when every step was refused
    EXPECT_EQ(v.image.m_nCenterMode, 1u);
    EXPECT_EQ(v.window.presentCount(), presents + std::abs(c.steps));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomSteps,
    ::testing::Values(ZoomCase{"From100In9", 100, 9, 190}, ZoomCase{"From100In40", 100, 40, 490},
                      ZoomCase{"From100In41", 100, 41, 490}, ZoomCase{"From100Out8", 100, -8, 20},
                      ZoomCase{"From100Out9", 100, -9, 20},
                      ZoomCase{"From37_5In46", 37.5, 46, 497.5},
                      ZoomCase{"From37_5In47", 37.5, 47, 497.5},
                      ZoomCase{"From37_5Out2", 37.5, -2, 17.5},
                      ZoomCase{"From37_5Out3", 37.5, -3, 17.5}, ZoomCase{"From800In", 800, 1, 800},
                      ZoomCase{"From800Out", 800, -1, 790}, ZoomCase{"From5In", 5, 1, 15},
                      ZoomCase{"From5Out", 5, -1, 5}, ZoomCase{"From0In", 0, 1, 10},
                      ZoomCase{"From0Out", 0, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Zoom, ScaledSizeIsTruncated) {
    Viewer v({{333, 333}});
    ASSERT_TRUE(v.loaded);
    v.setMode(0, false, 1, 140);
    v.image.ZoomIn();
    EXPECT_EQ(v.image.m_nDrawW, 499);  // 499.5
    v.image.ZoomIn();
    EXPECT_EQ(v.image.m_nDrawW, 532);  // 532.8
}

// Scrolled fully to the right end, a zoom-out step keeps the page's screen
// end where it was (799 at 0 degrees, 801 at 180), so no white band opens.
struct ZoomOutEndCase {
    const char* name;
    int angle;
    int offsetAt200, offsetAt190;
};

class ZoomOutAtTheEnd : public ::testing::TestWithParam<ZoomOutEndCase> {};

TEST_P(ZoomOutAtTheEnd, KeepsThePageEndInPlace) {
    const ZoomOutEndCase& c = GetParam();
    Viewer v({{1000, 200}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.setMode(c.angle, true, 0, 200);
    v.image.m_nOffsetX = c.offsetAt200;
    v.image.Relayout();
    ASSERT_EQ(v.image.m_nOffsetX, c.offsetAt200);
    v.image.ZoomOut();
    EXPECT_EQ(v.image.m_dZoom, 190);
    EXPECT_EQ(v.image.m_nDrawW, 1900);
    EXPECT_EQ(v.image.m_nOffsetX, c.offsetAt190);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoomOutAtTheEnd,
                         ::testing::Values(ZoomOutEndCase{"At0", 0, -1201, -1101},
                                           ZoomOutEndCase{"At180", 180, 1199, 1099}),
                         [](const auto& info) { return std::string(info.param.name); });

// Zooming in brings one bar, which brings the other; zooming back out takes
// both away and centres the page again.
TEST(Zoom, BarsComeAndGoWithTheScale) {
    Viewer v({{800, 560}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    ASSERT_EQ(v.image.m_dZoom, 100);
    v.window.clearLog();
    v.image.ZoomIn();
    EXPECT_EQ(geometryOf(v.image), (Geometry{0, 110, 1, 1, -48, -16, 880, 616, 0, 0, 1, 1}));
    EXPECT_EQ(v.window.clientReads,
              (std::vector<std::pair<int, int>>{{800, 600}, {800, 583}, {783, 583}}));
    v.image.m_nOffsetX = -30;
    v.image.m_nOffsetY = -10;
    v.image.ZoomOut();
    EXPECT_EQ(geometryOf(v.image), (Geometry{0, 100, 1, 1, 0, 20, 800, 560, 0, 0, 0, 0}));
    EXPECT_FALSE(v.window.inner().barShown(ScrollBar::Horizontal));
    EXPECT_FALSE(v.window.inner().barShown(ScrollBar::Vertical));
}

// Zooming keeps the offsets: the page keeps its place as far as it can.
TEST(Zoom, OffsetsAreKeptNotScaled) {
    Viewer v({{1000, 700}}, 600, 400);
    ASSERT_TRUE(v.loaded);
    v.image.ActualSize();
    v.image.m_nOffsetX = -100;
    v.image.m_nOffsetY = -50;
    v.image.ZoomIn();
    EXPECT_EQ(v.image.m_nOffsetX, -100);
    EXPECT_EQ(v.image.m_nOffsetY, -50);
    EXPECT_EQ(v.image.m_nCenterMode, 0u);
}

// Page 1000 x 700 at actual size in a client 600 x 400: both bars, client
// 583 x 383. Ranges of the offsets (top-left anchor):
//   0:   x [-418, 0]   y [-318, 0]
//   90:  x [-616, 0] (vertical bar: raised end)   y [0, 116]
//   180: x [0, 416]    y [0, 316]
//   270: x [0, 616]    y [-118, 0]
struct ScrollCase {
    const char* name;
    int angle;
    ScrollBar bar;
    unsigned code;
    int pos;
    bool movesX;  // the bar moves the page's x axis at this angle
    int start, expect;
    int barPos;  // -1: the code sets no position
    bool painted;
};

class ScrollCodes : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollCodes, MoveTheAxisTheBarServesWithinItsLimits) {
    const ScrollCase& c = GetParam();
    Viewer v({{1000, 700}}, 600, 400);
    ASSERT_TRUE(v.loaded);
    v.image.m_nAngle = c.angle;
    v.image.ActualSize();
    ASSERT_EQ(v.image.m_bHScrollShown + v.image.m_bVScrollShown, 2);
    (c.movesX ? v.image.m_nOffsetX : v.image.m_nOffsetY) = c.start;
    Geometry expect = geometryOf(v.image);
    (c.movesX ? expect.offsetX : expect.offsetY) = c.expect;
    const ScrollInfo hbar = v.image.m_siHorz;
    const ScrollInfo vbar = v.image.m_siVert;
    v.window.inner().setScrollPos(c.bar, 7, true);
    const int presents = v.window.presentCount();

    if (c.bar == ScrollBar::Horizontal)
        v.image.ScrollHorz(c.code, c.pos);
    else
        v.image.ScrollVert(c.pos, c.code, 1);

    // Only the offset and the thumb move: no size, no bar record, no flag.
    EXPECT_EQ(geometryOf(v.image), expect);
    EXPECT_EQ(v.window.inner().scrollPos(c.bar), c.barPos < 0 ? 7 : c.barPos);
    EXPECT_EQ(v.window.presentCount(), presents + (c.painted ? 1 : 0));
    EXPECT_EQ(recordOf(v.image.m_siHorz), recordOf(hbar));
    EXPECT_EQ(recordOf(v.image.m_siVert), recordOf(vbar));
}

constexpr ScrollBar H = ScrollBar::Horizontal;
constexpr ScrollBar V = ScrollBar::Vertical;

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollCodes,
    ::testing::Values(
        ScrollCase{"A0VLineUp", 0, V, 0, 0, false, -100, -70, 70, true},
        ScrollCase{"A0VLineDown", 0, V, 1, 0, false, -100, -130, 130, true},
        ScrollCase{"A0VPageUpStopsAtTop", 0, V, 2, 0, false, -100, 0, 0, true},
        ScrollCase{"A0VPageDownStopsAtEnd", 0, V, 3, 0, false, -100, -318, 318, true},
        ScrollCase{"A0VThumb", 0, V, 5, 120, false, -10, -120, 120, true},
        ScrollCase{"A0VLineUpAtTheTop", 0, V, 0, 0, false, 0, 0, 0, true},
        ScrollCase{"A0HLineRight", 0, H, 1, 0, true, -100, -130, 130, true},
        ScrollCase{"A0HPageLeftStopsAtTheStart", 0, H, 2, 0, true, -400, 0, 0, true},
        ScrollCase{"A0HPageRightStopsAtTheEnd", 0, H, 3, 0, true, -100, -418, 418, true},
        ScrollCase{"A0HThumbBeyondTheEnd", 0, H, 5, 5000, true, 0, -418, 418, true},
        ScrollCase{"A180VLineDown", 180, V, 1, 0, false, 100, 130, 130, true},
        ScrollCase{"A180VThumb", 180, V, 5, 120, false, 10, 120, 120, true},
        ScrollCase{"A180HLineRight", 180, H, 1, 0, true, 100, 130, 130, true},
        ScrollCase{"A180HPageLeft", 180, H, 2, 0, true, 100, 0, 0, true},
        ScrollCase{"A180HPageRight", 180, H, 3, 0, true, 0, 416, 416, true},
        ScrollCase{"A180HThumbBeyondTheEnd", 180, H, 5, 1000, true, 0, 416, 416, true},
        ScrollCase{"A90HLineRight", 90, H, 1, 0, false, 50, 80, 80, true},
        ScrollCase{"A90HThumb", 90, H, 5, 1000, false, 0, 116, 116, true},
        ScrollCase{"A90VLineDown", 90, V, 1, 0, true, -100, -130, 130, true},
        ScrollCase{"A90VThumbBeyondTheEnd", 90, V, 5, 700, true, 0, -616, 616, true},
        ScrollCase{"A270VLineDown", 270, V, 1, 0, true, 100, 130, 130, true},
        ScrollCase{"A270VThumbBeyondTheEnd", 270, V, 5, 1000, true, 0, 616, 616, true},
        ScrollCase{"A270HLineRight", 270, H, 1, 0, false, -50, -80, 80, true},
        ScrollCase{"A270HLineLeftAtTheEnd", 270, H, 0, 0, false, 0, 0, 0, true},
        ScrollCase{"A270HThumb", 270, H, 5, 60, false, 0, -60, 60, true},
        // Thumb released and unknown codes only repaint; the ends and the
        // end of scrolling do nothing at all.
        ScrollCase{"ThumbReleasedV", 0, V, 4, 300, false, -100, -100, -1, true},
        ScrollCase{"ThumbReleasedH", 0, H, 4, 300, true, -100, -100, -1, true},
        ScrollCase{"Code9H", 0, H, 9, 300, true, -100, -100, -1, true},
        ScrollCase{"CodeHugeV", 0, V, 0xFFFFFFFFu, 300, false, -100, -100, -1, true},
        ScrollCase{"TopV", 0, V, 6, 0, false, -100, -100, -1, false},
        ScrollCase{"BottomH", 0, H, 7, 0, true, -100, -100, -1, false},
        ScrollCase{"EndScrollV", 0, V, 8, 0, false, -100, -100, -1, false},
        ScrollCase{"EndScrollH", 180, H, 8, 0, true, 100, 100, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A page step is one client extent: 600 on the vertical bar, 1000 on the
// horizontal one of a client 1000 x 600.
TEST(Scroll, PageStepIsOneClientExtent) {
    Viewer v({{3000, 2000}}, 1017, 617);
    ASSERT_TRUE(v.loaded);
    v.image.ActualSize();
    ASSERT_EQ(v.window.inner().clientRect().width(), 1000);
    ASSERT_EQ(v.window.inner().clientRect().height(), 600);
    v.image.ScrollVert(0, kScrollPageDown, 1);
    EXPECT_EQ(v.image.m_nOffsetY, -600);
    v.image.ScrollHorz(kScrollPageDown, 0);
    EXPECT_EQ(v.image.m_nOffsetX, -1000);
    v.image.ScrollHorz(kScrollPageUp, 0);
    EXPECT_EQ(v.image.m_nOffsetX, 0);
}

TEST(ScrollVert, DrawFlagZeroMovesButPaintsNothing) {
    Viewer v({{1000, 700}}, 600, 400);
    ASSERT_TRUE(v.loaded);
    v.image.ActualSize();
    const int presents = v.window.presentCount();
    v.image.ScrollVert(0, kScrollLineDown, 0);
    EXPECT_EQ(v.image.m_nOffsetY, -30);
    EXPECT_EQ(v.window.inner().scrollPos(ScrollBar::Vertical), 30);
    EXPECT_EQ(v.window.presentCount(), presents);
}

// Centred, a page larger than the client has D < 0: the thumb at p gives
// O = -D - p on a direct axis (so D + O = -p), p - S - D on a reversed one.
TEST(Scroll, CentredThumbGivesTheOffsetOfThatPosition) {
    Viewer v({{1000, 700}}, 600, 400);
    ASSERT_TRUE(v.loaded);
    v.setMode(0, true, 1, 100);
    v.image.Relayout();
    ASSERT_EQ(v.image.m_nDrawX, -208);
    ASSERT_EQ(v.image.m_nDrawY, -158);
    v.image.ScrollHorz(kScrollThumbTrack, 50);
    EXPECT_EQ(v.image.m_nOffsetX, 158);
    EXPECT_EQ(v.window.inner().scrollPos(ScrollBar::Horizontal), 50);
    v.image.ScrollVert(40, kScrollThumbTrack, 1);
    EXPECT_EQ(v.image.m_nOffsetY, 118);
    EXPECT_EQ(v.window.inner().scrollPos(ScrollBar::Vertical), 40);

    v.setMode(180, true, 1, 100);
    v.image.Relayout();
    ASSERT_EQ(v.image.m_nDrawX, -792);
    v.image.ScrollHorz(kScrollThumbTrack, 50);
    EXPECT_EQ(v.image.m_nOffsetX, -158);
    EXPECT_EQ(v.window.inner().scrollPos(ScrollBar::Horizontal), 50);
}

// At 90 degrees with the top-left anchor the vertical bar stops two pixels
// short of what actual size allows there.
TEST(ScrollVert, TopLeftAt90StopsAtMinus399WhereActualSizeAllows401) {
    Viewer v({{1000, 500}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.m_nAngle = 90;
    v.image.m_nOffsetX = -500;
    v.image.ActualSize();
    ASSERT_EQ(v.image.m_nOffsetX, -401);
    v.image.ScrollVert(401, kScrollThumbTrack, 1);
    EXPECT_EQ(v.image.m_nOffsetX, -399);
    EXPECT_EQ(v.window.inner().scrollPos(ScrollBar::Vertical), 399);
}

}  // namespace
}  // namespace vftv::geomtest
