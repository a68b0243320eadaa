// Quarter turns in every display mode: angle step, offset turn, layout.
#include <gtest/gtest.h>

#include "geometry_support.h"

namespace vftv::geomtest {
namespace {

using vftv::ScrollBar;
using R = RecordingWindow::Record;

// Display 1000 x 700 zoomed to 150 % from a fitted view, client 800 x 600,
// no bar shown, offsets (-10, -20): the turn settles in three passes.
struct TurnCase {
    const char* name;
    bool right;
    int angle;
    int drawX, drawY;
    int offsetX, offsetY;
    std::vector<R> records;
};

class ZoomedTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ZoomedTurn, TurnsTheOffsetsOnceAndSettlesInThreePasses) {
    const TurnCase& c = GetParam();
    Viewer v({{1000, 700}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.setMode(0, true, 1, 150);
    v.image.m_nOffsetX = -10;
    v.image.m_nOffsetY = -20;
    v.window.clearLog();
    const int presents = v.window.presentCount();

    c.right ? v.image.RotateRight() : v.image.RotateLeft();

    EXPECT_EQ(geometryOf(v.image), (Geometry{c.angle, 150, 1, 1, c.drawX, c.drawY, 1500, 1050,
                                             c.offsetX, c.offsetY, 1, 1}));
    EXPECT_EQ(v.window.clientReads,
              (std::vector<std::pair<int, int>>{{800, 600}, {783, 600}, {783, 583}}));
    EXPECT_EQ(v.window.records, c.records);
    EXPECT_EQ(recordOf(v.image.m_siVert), (BarRecord{1500, 583, 478}));
    EXPECT_EQ(recordOf(v.image.m_siHorz), (BarRecord{1050, 783, 143}));
    EXPECT_EQ(v.window.presentCount(), presents + 1);
    EXPECT_EQ(v.image.m_bBusy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomedTurn,
    ::testing::Values(
        TurnCase{"Right",
                 true,
                 90,
                 -458,
                 -917,
                 -20,
                 10,
                 {R{ScrollBar::Vertical, 1500, 600, 470}, R{ScrollBar::Vertical, 1500, 600, 470},
                  R{ScrollBar::Horizontal, 1050, 783, 143}, R{ScrollBar::Vertical, 1500, 583, 478},
                  R{ScrollBar::Horizontal, 1050, 783, 143}}},
        TurnCase{"Left",
                 false,
                 270,
                 -1042,
                 -133,
                 20,
                 -10,
                 {R{ScrollBar::Vertical, 1500, 600, 470}, R{ScrollBar::Vertical, 1500, 600, 470},
                  R{ScrollBar::Horizontal, 1050, 783, 143}, R{ScrollBar::Vertical, 1500, 583, 478},
                  R{ScrollBar::Horizontal, 1050, 783, 143}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fitted page is fitted anew for the new angle: no bar is touched, the
// zoom stays as the fit left it.
// The fit's percentage follows: a zoom step goes on from the picture shown.
TEST(Rotate, FittedPageIsFittedForTheNewAngle) {
    Viewer v({{1000, 700}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    ASSERT_EQ(geometryOf(v.image), (Geometry{0, 80, 0, 1, 0, 20, 800, 560, 0, 0, 0, 0}));
    v.window.clearLog();
    v.image.RotateRight();
    EXPECT_EQ(geometryOf(v.image), (Geometry{90, 60, 0, 1, 0, -610, 600, 420, 0, 0, 0, 0}));
    EXPECT_EQ(v.window.barCalls, 0);
    v.image.RotateLeft();
    v.image.RotateLeft();
    EXPECT_EQ(geometryOf(v.image), (Geometry{270, 60, 0, 1, -600, 190, 600, 420, 0, 0, 0, 0}));
}

// Four turns the same way come back to the start; a right turn and a left
// turn restore the offsets where neither had to limit them.
TEST(Rotate, TurnsComeBackToTheStart) {
    Viewer v({{1000, 700}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.setMode(0, true, 1, 200);
    v.image.m_nOffsetX = -30;
    v.image.m_nOffsetY = 40;
    v.image.Relayout();
    const Geometry start = geometryOf(v.image);
    v.image.RotateRight();
    v.image.RotateLeft();
    EXPECT_EQ(geometryOf(v.image), start);
    for (int i = 0; i < 4; ++i) v.image.RotateLeft();
    EXPECT_EQ(geometryOf(v.image), start);
    for (int i = 0; i < 4; ++i) v.image.RotateRight();
    EXPECT_EQ(geometryOf(v.image), start);
}

// With the top-left anchor the x axis at 90 degrees stops at E - S + 1,
// at 0 degrees at E - S - 1.
struct ActualTurnCase {
    const char* name;
    int clientW, clientH;
    int fromAngle;
    bool right;
    int offsetX, offsetY;  // before the turn
    int angle;
    int expectOffsetX;
    BarRecord xBar;
};

class ActualSizeTurn : public ::testing::TestWithParam<ActualTurnCase> {};

TEST_P(ActualSizeTurn, LimitsTheTurnedXOffset) {
    const ActualTurnCase& c = GetParam();
    Viewer v({{1000, 700}}, c.clientW, c.clientH);
    ASSERT_TRUE(v.loaded);
    v.setMode(c.fromAngle, false, 0, 100);
    v.image.m_nOffsetX = c.offsetX;
    v.image.m_nOffsetY = c.offsetY;
    c.right ? v.image.RotateRight() : v.image.RotateLeft();
    EXPECT_EQ(v.image.m_nAngle, c.angle);
    EXPECT_EQ(v.image.m_nOffsetX, c.expectOffsetX);
    const ScrollInfo& bar = c.angle == 0 || c.angle == 180 ? v.image.m_siHorz : v.image.m_siVert;
    EXPECT_EQ(recordOf(bar), c.xBar);
    EXPECT_EQ(v.image.m_nCenterMode, 0u);
    EXPECT_EQ(v.image.m_bZoomed, 0);
    EXPECT_EQ(v.image.m_nDrawW, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActualSizeTurn,
    ::testing::Values(
        ActualTurnCase{"To90", 800, 600, 0, true, 0, -500, 90, -399, {1000, 600, 399}},
        ActualTurnCase{"To0", 600, 800, 90, false, 0, 500, 0, -401, {1000, 600, 401}},
        ActualTurnCase{"To180", 600, 800, 90, true, 0, 0, 180, 0, {1000, 600, 0}},
        ActualTurnCase{
            "To180FromLeftOver", 600, 800, 270, false, 0, -900, 180, 399, {1000, 600, 399}}),
    [](const auto& info) { return std::string(info.param.name); });

// A zoomed page no larger than the client on an axis gets no bar and offset
// 0 there, whatever the offset was.
TEST(Rotate, AxisThatFitsGetsOffsetZero) {
    Viewer v({{1000, 200}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.setMode(0, true, 0, 100);
    v.image.m_nOffsetX = -150;
    v.image.Relayout();
    ASSERT_EQ(v.image.m_nOffsetX, -150);
    v.image.m_nOffsetY = 0;
    // The x offset becomes the y offset, which fits after the turn.
    v.image.RotateLeft();
    EXPECT_EQ(v.image.m_nAngle, 270);
    EXPECT_EQ(v.image.m_nOffsetY, 0);
    EXPECT_EQ(v.image.m_nOffsetX, 0);
    EXPECT_EQ(v.image.m_bHScrollShown, 0);
    EXPECT_EQ(v.image.m_bVScrollShown, 1);
}

TEST(Rotate, LeavesThePageAnglesAlone) {
    Viewer v({{100, 70}, {50, 50}});
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.image.RotateRight();
    EXPECT_EQ(v.image.m_arrPageAngles, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(v.image.m_nCurPage, 0);
}

}  // namespace
}  // namespace vftv::geomtest
