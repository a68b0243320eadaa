// Page switching with per-page angles, and relayout after a resize in every
// display mode, including the size notifications a layout causes itself.
#include <gtest/gtest.h>

#include "geometry_support.h"

namespace vftv::geomtest {
namespace {

using vftv::ScrollBar;

TEST(SelectPage, EveryPageKeepsItsOwnAngle) {
    Viewer v({{1000, 700}, {600, 800}, {300, 300}});
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.image.SelectPage(1);
    v.image.RotateRight();
    v.image.SelectPage(2);
    EXPECT_EQ(v.image.m_nAngle, 0);
    v.image.RotateLeft();
    v.image.RotateLeft();
    v.image.SelectPage(1);
    EXPECT_EQ(v.image.m_nCurPage, 1);
    EXPECT_EQ(v.image.m_nAngle, 90);
    EXPECT_EQ(v.image.m_arrPageAngles, (std::vector<std::int32_t>{0, 90, 180}));
    v.image.SelectPage(0);
    EXPECT_EQ(v.image.m_nAngle, 0);
    v.image.SelectPage(2);
    EXPECT_EQ(v.image.m_nAngle, 180);
    // The stored entry of the page on display may lag; the live angle counts.
    v.image.RotateRight();
    EXPECT_EQ(v.image.m_arrPageAngles[2], 180);
    EXPECT_FALSE(v.image.HasNoRotation());
    EXPECT_EQ(v.image.m_arrPageAngles[2], 270);
}

// The new page is laid out in the mode in force and painted once; a fitted
// page's percentage is its own fit's, so a zoom step enlarges what is shown.
TEST(SelectPage, FittedPageOfAnotherSizeIsFittedAndCentred) {
    Viewer v({{1000, 500}, {300, 600}});
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    ASSERT_EQ(v.image.m_dZoom, 80);
    const int presents = v.window.presentCount();
    v.image.SelectPage(1);
    EXPECT_EQ(geometryOf(v.image), (Geometry{0, 100, 0, 1, 250, 0, 300, 600, 0, 0, 0, 0}));
    EXPECT_EQ(v.window.presentCount(), presents + 1);
    v.image.ZoomIn();
    EXPECT_EQ(v.image.m_dZoom, 110);
}

TEST(SelectPage, ZoomedPageOfAnotherSizeKeepsThePercentage) {
    Viewer v({{1000, 500}, {2000, 300}});
    ASSERT_TRUE(v.loaded);
    v.setMode(0, true, 0, 50);
    v.image.Relayout();
    v.image.SelectPage(1);
    EXPECT_EQ(geometryOf(v.image), (Geometry{0, 50, 1, 0, 0, 0, 1000, 150, 0, 0, 1, 0}));
    EXPECT_EQ(recordOf(v.image.m_siHorz), (BarRecord{1000, 800, 0}));
}

// Out of range, or a file of one page: nothing changes, nothing is painted.
struct NoSwitchCase {
    const char* name;
    std::vector<PageSize> pages;
    std::uint32_t index;
};

class SelectPageNoOp : public ::testing::TestWithParam<NoSwitchCase> {};

TEST_P(SelectPageNoOp, ChangesAndPaintsNothing) {
    const NoSwitchCase& c = GetParam();
    Viewer v(c.pages);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.image.RotateRight();
    const Geometry before = geometryOf(v.image);
    const int presents = v.window.presentCount();
    v.window.clearLog();
    v.image.SelectPage(c.index);
    EXPECT_EQ(geometryOf(v.image), before);
    EXPECT_EQ(v.image.m_nCurPage, 0);
    EXPECT_EQ(v.image.m_arrPageAngles[0], 0);  // not even filed
    EXPECT_EQ(v.window.presentCount(), presents);
    EXPECT_TRUE(v.window.clientReads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectPageNoOp,
    ::testing::Values(NoSwitchCase{"PastTheLast", {{100, 100}, {200, 100}}, 2},
                      NoSwitchCase{"MinusOneAsUnsigned", {{100, 100}, {200, 100}}, 0xFFFFFFFFu},
                      NoSwitchCase{"SinglePage", {{100, 100}}, 0},
                      NoSwitchCase{"SinglePagePastTheEnd", {{100, 100}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The page on display selected again is laid out and painted again.
TEST(SelectPage, SamePageIsLaidOutAgain) {
    Viewer v({{1000, 500}, {300, 600}});
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    const int presents = v.window.presentCount();
    v.image.SelectPage(0);
    EXPECT_EQ(v.window.presentCount(), presents + 1);
}

// Resizing lays the page out again in the display mode in force.
struct ResizeCase {
    const char* name;
    PageSize page;
    int angle;
    bool zoomed;
    unsigned centerMode;
    double zoom;           // for a zoomed mode
    int offsetX, offsetY;  // set after the first layout
    int newW, newH;
    Geometry expect;
    BarRecord hbar, vbar;  // compared where the flag says the bar is shown
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class Resize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resize, KeepsTheDisplayMode) {
    const ResizeCase& c = GetParam();
    Viewer v({c.page}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.m_nAngle = c.angle;
    if (c.zoomed) {
        v.setMode(c.angle, true, c.centerMode, c.zoom);
        v.image.Relayout();
    } else if (c.centerMode == 1) {
        v.image.FitToWindow();
    } else {
        v.image.ActualSize();
    }
    v.image.m_nOffsetX = c.offsetX;
    v.image.m_nOffsetY = c.offsetY;
    const int presents = v.window.presentCount();
    v.window.resize(c.newW, c.newH);
    EXPECT_EQ(geometryOf(v.image), c.expect);
    if (c.expect.hShown) {
        EXPECT_EQ(recordOf(v.image.m_siHorz), c.hbar);
    }
    if (c.expect.vShown) {
        EXPECT_EQ(recordOf(v.image.m_siVert), c.vbar);
    }
    EXPECT_EQ(v.window.presentCount(), presents + 1);
    EXPECT_EQ(v.image.m_bBusy, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resize,
                         ::testing::Values(
                             // Fitted: fitted again and centred, offsets 0, at the new fit's percentage.
                             ResizeCase{"Fit",
                                        {1000, 500},
                                        0,
                                        false,
                                        1,
                                        0,
                                        0,
                                        0,
                                        500,
                                        700,
                                        Geometry{0, 50, 0, 1, 0, 225, 500, 250, 0, 0, 0, 0},
                                        {},
                                        {}},
                             ResizeCase{"Fit90",
                                        {1000, 500},
                                        90,
                                        false,
                                        1,
                                        0,
                                        0,
                                        0,
                                        500,
                                        700,
                                        Geometry{90, 70, 0, 1, 0, -425, 700, 350, 0, 0, 0, 0},
                                        {},
                                        {}},
                             // Actual size: the offsets stay as far as they fit the new client.
                             ResizeCase{"Actual",
                                        {1000, 700},
                                        0,
                                        false,
                                        0,
                                        0,
                                        -150,
                                        -80,
                                        900,
                                        650,
                                        Geometry{0, 100, 0, 0, 0, 0, 1000, 700, -118, -68, 1, 1},
                                        {1000, 883, 118},
                                        {700, 633, 68}},
                             // At 90 degrees the x axis (vertical bar) stops at E - S + 1 where
                             // actual size itself allowed E - S - 1.
                             ResizeCase{"Actual90",
                                        {1000, 500},
                                        90,
                                        false,
                                        0,
                                        0,
                                        -401,
                                        0,
                                        850,
                                        600,
                                        Geometry{90, 100, 0, 0, 0, -500, 1000, 500, -399, 0, 0, 1},
                                        {},
                                        {1000, 600, 399}},
                             ResizeCase{
                                 "Actual180",
                                 {1000, 500},
                                 180,
                                 false,
                                 0,
                                 0,
                                 450,
                                 0,
                                 600,
                                 800,
                                 Geometry{180, 100, 0, 0, -1000, -500, 1000, 500, 399, 0, 1, 0},
                                 {1000, 600, 399},
                                 {}},
                             // Zoomed and centred, enlarged until the page fits across: the
                             // horizontal offset goes, the page is centred on that axis, the
                             // vertical offset is limited to its new range.
                             ResizeCase{"ZoomedCentred",
                                        {1000, 700},
                                        0,
                                        true,
                                        1,
                                        100,
                                        -50,
                                        -60,
                                        1100,
                                        650,
                                        Geometry{0, 100, 1, 1, 41, -25, 1000, 700, 0, -26, 0, 1},
                                        {},
                                        {700, 650, 51}},
                             ResizeCase{"ZoomedTopLeft",
                                        {1000, 700},
                                        0,
                                        true,
                                        0,
                                        150,
                                        -600,
                                        -400,
                                        1000,
                                        900,
                                        Geometry{0, 150, 1, 0, 0, 0, 1500, 1050, -518, -168, 1, 1},
                                        {1500, 983, 518},
                                        {1050, 883, 168}},
                             ResizeCase{"ZoomedTopLeft90",
                                        {1000, 700},
                                        90,
                                        true,
                                        0,
                                        100,
                                        -300,
                                        50,
                                        900,
                                        800,
                                        Geometry{90, 100, 1, 0, 0, -700, 1000, 700, -199, 0, 0, 1},
                                        {},
                                        {1000, 800, 199}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resize of a fitted page refits without a single scroll-bar call.
TEST(Resize, FittedPageTouchesNoBar) {
    Viewer v({{1000, 500}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.window.clearLog();
    v.window.resize(640, 480);
    EXPECT_EQ(v.window.barCalls, 0);
    EXPECT_EQ(v.window.clientReads.size(), 1u);
}

// Showing and hiding bars inside a layout delivers size notifications at
// once; each reaches Relayout while the layout is busy and does nothing.
TEST(Relayout, SizeNotificationDuringALayoutChangesAndPaintsNothing) {
    Viewer v({{1000, 590}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    int nested = 0;
    v.window.setSizeHandler([&] {
        ++nested;
        EXPECT_EQ(v.image.m_bBusy, 1);
        const Geometry before = geometryOf(v.image);
        const ScrollInfo hbar = v.image.m_siHorz;
        const ScrollInfo vbar = v.image.m_siVert;
        const int presents = v.window.presentCount();
        const std::size_t reads = v.window.clientReads.size();
        v.image.Relayout();
        EXPECT_EQ(geometryOf(v.image), before);
        EXPECT_EQ(recordOf(v.image.m_siHorz), recordOf(hbar));
        EXPECT_EQ(recordOf(v.image.m_siVert), recordOf(vbar));
        EXPECT_EQ(v.window.presentCount(), presents);
        EXPECT_EQ(v.window.clientReads.size(), reads);
    });
    const int presents = v.window.presentCount();
    v.image.ActualSize();  // shows both bars: two notifications
    v.image.ZoomOut();     // 90 %: the vertical bar goes
    v.image.RotateRight();
    v.image.ZoomIn();
    v.image.FitToWindow();
    EXPECT_GE(nested, 6);
    EXPECT_EQ(v.window.presentCount(), presents + 5);
}

TEST(Relayout, DoesNothingWhileBusyOrWithoutAPage) {
    Viewer v({{1000, 500}});
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    const Geometry before = geometryOf(v.image);
    const int presents = v.window.presentCount();
    v.window.clearLog();
    v.image.m_bBusy = 1;
    v.image.Relayout();
    v.image.m_bBusy = 0;
    v.image.m_bLoaded = 0;
    v.image.Relayout();
    v.image.m_bLoaded = 1;
    v.image.Unload();
    v.image.Relayout();
    EXPECT_EQ(geometryOf(v.image), before);
    EXPECT_EQ(v.window.presentCount(), presents);
    EXPECT_TRUE(v.window.clientReads.empty());
}

}  // namespace
}  // namespace vftv::geomtest
