// Fit to window, actual size and the settle loop that lays out the bars.
#include <gtest/gtest.h>

#include <limits>

#include "geometry_support.h"

namespace vftv::geomtest {
namespace {

using vftv::ScrollBar;

// One fit and the placement expected of it. The draw fields run along the page's own axes, not the
// screen's, so at a quarter turn drawW is measured against the client's height: a 1000 x 500 page
// at 90 degrees in 800 x 600 gets drawW 600 and drawH 300. The zoom is drawH * 100 / page height,
// there 300 * 100 / 500 = 60.
struct FitCase {
    const char* name;
    PageSize page;
    int clientW, clientH;
    int angle;
    int drawX, drawY, drawW, drawH;
    double zoom;
};

// The plain TESTs named FitToWindow further down do not clash with this fixture: GoogleTest
// registers the parameterized suite under its prefix, as Cases/FitToWindow.
class FitToWindow : public ::testing::TestWithParam<FitCase> {};

// The state set up first differs from the expected one in mode, zoom and offsets, so a fit that
// left one of them alone would fail. Tall0 is the case that tells which axis gives the zoom: by
// height it is 600 / 700 = 85.71%, by the truncated width it would be 257 / 300 = 85.67%.
TEST_P(FitToWindow, FitsCentresHidesTheBarsAndTakesTheZoomFromTheYAxis) {
    const FitCase& c = GetParam();
    Viewer v({c.page}, c.clientW, c.clientH);
    ASSERT_TRUE(v.loaded);
    // Start from a scrolled, zoomed view with both bars shown.
    v.setMode(c.angle, true, 0, 300.0);
    v.image.ZoomIn();
    // Written straight into the fields after the zoom step, so no layout limits them before the
    // fit sees them.
    v.image.m_nOffsetX = -7;
    v.image.m_nOffsetY = 5;
    // Counted after the setup, so that only what the fit itself presents is compared below.
    const int presents = v.window.presentCount();

    EXPECT_TRUE(v.image.FitToWindow());
    const Geometry g = geometryOf(v.image);
    EXPECT_EQ(g, (Geometry{c.angle, c.zoom, 0, 1, c.drawX, c.drawY, c.drawW, c.drawH, 0, 0, 0, 0}));
    EXPECT_FALSE(v.window.inner().barShown(ScrollBar::Horizontal));
    EXPECT_FALSE(v.window.inner().barShown(ScrollBar::Vertical));
    EXPECT_EQ(v.window.presentCount(), presents + 1);
    EXPECT_EQ(v.image.m_bBusy, 0);
}

// A direct axis starts at its margin, a reversed one at minus the sum of margin and size. Wide90
// has y running leftwards: the margin is (800 - 300) / 2 = 250, so drawY is -(250 + 300) = -550.
// Wide180 reverses both axes, giving -(0 + 800) and -(100 + 400); Wide270 reverses only x, giving
// -600 and a plain 250. In Tall0 the width 600 * 300 / 700 = 257.1 becomes 257, and its margin
// 271.5 becomes 271.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitToWindow,
    ::testing::Values(FitCase{"Wide0", {1000, 500}, 800, 600, 0, 0, 100, 800, 400, 80.0},
                      FitCase{"Wide90", {1000, 500}, 800, 600, 90, 0, -550, 600, 300, 60.0},
                      FitCase{"Wide180", {1000, 500}, 800, 600, 180, -800, -500, 800, 400, 80.0},
                      FitCase{"Wide270", {1000, 500}, 800, 600, 270, -600, 250, 600, 300, 60.0},
                      FitCase{"SmallPageEnlarged", {100, 50}, 800, 600, 0, 0, 100, 800, 400, 800.0},
                      // The height limits: the width follows, truncated.
                      FitCase{
                          "Tall0", {300, 700}, 800, 600, 0, 271, 0, 257, 600, 600 * 100.0 / 700},
                      FitCase{"ZeroHeightClient", {1000, 500}, 800, 0, 0, 400, 0, 0, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The fitted zoom is where the next zoom step starts, also from 0.
TEST(FitToWindow, ZeroZoomZoomsInToTenAndNotOut) {
    // A client without height fits the page at 0%. Zooming out must not go below that, and zooming
    // in must add a step: multiplying the zoom by a factor would stay at 0 for good.
    Viewer v({{1000, 500}}, 800, 0);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    v.image.ZoomOut();
    EXPECT_EQ(v.image.m_dZoom, 0.0);
    v.image.ZoomIn();
    EXPECT_EQ(v.image.m_dZoom, 10.0);
}

// The offsets follow the page's axes, the bars the screen's, so at 90 and 270 degrees the x offset
// turns up in vbar. A bar record lists the page's length, the client's length and the position,
// which is the offset without its sign: -201 gives {1000, 800, 201}.
struct ActualCase {
    const char* name;
    PageSize page;
    int clientW, clientH;
    int angle;
    int offsetX, offsetY;  // left over from before
    Geometry expect;       // zoom 100, not zoomed, top-left
    BarRecord hbar, vbar;  // compared where the flag says the bar is shown
    int finalClientW, finalClientH;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ActualCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ActualCase& c, std::ostream* os) {
    *os << c.name;
}

class ActualSize : public ::testing::TestWithParam<ActualCase> {};

TEST_P(ActualSize, SettlesTheBarsAndLimitsTheOffsetsLeftOver) {
    const ActualCase& c = GetParam();
    Viewer v({c.page}, c.clientW, c.clientH);
    ASSERT_TRUE(v.loaded);
    // Comes before the fields are set, as the fit would zero the offsets. It also leaves the view
    // centred with both bars hidden, so ActualSize has to switch to the top left and bring up the
    // bars itself.
    v.image.FitToWindow();
    // Plain assignments lay nothing out, so ActualSize is the first to meet the left-over offsets
    // at this angle.
    v.image.m_nAngle = c.angle;
    v.image.m_nOffsetX = c.offsetX;
    v.image.m_nOffsetY = c.offsetY;
    const int presents = v.window.presentCount();

    EXPECT_TRUE(v.image.ActualSize());
    EXPECT_EQ(geometryOf(v.image), c.expect);
    // A case gives {} for a bar that stays hidden, so its record is compared only when the bar is
    // shown.
    if (c.expect.hShown) {
        EXPECT_EQ(recordOf(v.image.m_siHorz), c.hbar);
    }
    if (c.expect.vShown) {
        EXPECT_EQ(recordOf(v.image.m_siVert), c.vbar);
    }
    // The image's own flags, checked above, and the window's real bars must agree, or the next
    // layout would start from a wrong client size.
    EXPECT_EQ(v.window.inner().barShown(ScrollBar::Horizontal), c.expect.hShown == 1);
    EXPECT_EQ(v.window.inner().barShown(ScrollBar::Vertical), c.expect.vShown == 1);
    // Each bar shown takes its 17 pixels from the other dimension: a horizontal one leaves 600 -
    // 17 = 583 of the height, a vertical one 800 - 17 = 783 of the width.
    const ClientRect rc = v.window.inner().clientRect();
    EXPECT_EQ(rc.width(), c.finalClientW);
    EXPECT_EQ(rc.height(), c.finalClientH);
    // One present for the whole call, however many passes the bars need to settle:
    // WiderAndTenLessHigh takes three.
    EXPECT_EQ(v.window.presentCount(), presents + 1);
}

// Fills in what is the same for every case: zoom 100 and 0 for both mode fields. In the cases
// below dx and dy are 0 on a direct axis and minus the page's size on a reversed one.
Geometry actual(int angle, int dx, int dy, int w, int h, int ox, int oy, int hs, int vs) {
    return Geometry{angle, 100.0, 0, 0, dx, dy, w, h, ox, oy, hs, vs};
}

// With E the client's length and S the page's, a direct axis takes offsets from E - S - 1 to 0, a
// reversed one from 0 to S - E - 1. The two are not mirror images: 800 - 1000 - 1 = -201 goes one
// pixel past the 200 that are hidden, while 1000 - 600 - 1 = 399 stops one short of 400. An axis
// whose page fits has its offset zeroed, as the -50 in ReversedOffsetLeftOverAt270.
INSTANTIATE_TEST_SUITE_P(Cases, ActualSize,
                         ::testing::Values(
                             // The horizontal bar takes 17 pixels; the page's 500 still fits.
                             ActualCase{"OffsetLeftOverAt0",
                                        {1000, 500},
                                        800,
                                        600,
                                        0,
                                        -500,
                                        0,
                                        actual(0, 0, 0, 1000, 500, -201, 0, 1, 0),
                                        {1000, 800, 201},
                                        {},
                                        800,
                                        583},
                             // At 90 the vertical bar serves the x axis, table limit E - S - 1.
                             ActualCase{"OffsetLeftOverAt90",
                                        {1000, 500},
                                        800,
                                        600,
                                        90,
                                        -500,
                                        0,
                                        actual(90, 0, -500, 1000, 500, -401, 0, 0, 1),
                                        {},
                                        {1000, 600, 401},
                                        783,
                                        600},
                             // Reversed: 900 is lowered to S - E - 1.
                             ActualCase{"ReversedOffsetLeftOverAt180",
                                        {1000, 500},
                                        600,
                                        800,
                                        180,
                                        900,
                                        0,
                                        actual(180, -1000, -500, 1000, 500, 399, 0, 1, 0),
                                        {1000, 600, 399},
                                        {},
                                        600,
                                        783},
                             ActualCase{"ReversedOffsetLeftOverAt270",
                                        {1000, 500},
                                        800,
                                        600,
                                        270,
                                        900,
                                        -50,
                                        actual(270, -1000, 0, 1000, 500, 399, 0, 0, 1),
                                        {},
                                        {1000, 600, 399},
                                        783,
                                        600},
                             // Offsets that fit stay as they are.
                             ActualCase{"OffsetsThatFitStay",
                                        {1000, 900},
                                        800,
                                        600,
                                        0,
                                        -120,
                                        -40,
                                        actual(0, 0, 0, 1000, 900, -120, -40, 1, 1),
                                        {1000, 783, 120},
                                        {900, 583, 40},
                                        783,
                                        583},
                             // Wider, 10 less high than the client: the horizontal bar makes the
                             // page too high, so a second pass shows the vertical bar and a third
                             // finds both settled.
                             ActualCase{"WiderAndTenLessHigh",
                                        {1000, 590},
                                        800,
                                        600,
                                        0,
                                        0,
                                        0,
                                        actual(0, 0, 0, 1000, 590, 0, 0, 1, 1),
                                        {1000, 783, 0},
                                        {590, 583, 0},
                                        783,
                                        583},
                             // A page exactly as wide as the client needs no bar; one wider does,
                             // and then the offset may be -2, -1 or 0 at 0 degrees.
                             ActualCase{"ExactWidthNoBar",
                                        {800, 300},
                                        800,
                                        600,
                                        0,
                                        -3,
                                        0,
                                        actual(0, 0, 0, 800, 300, 0, 0, 0, 0),
                                        {},
                                        {},
                                        800,
                                        600},
                             ActualCase{"OnePixelWiderMinus3",
                                        {801, 300},
                                        800,
                                        600,
                                        0,
                                        -3,
                                        0,
                                        actual(0, 0, 0, 801, 300, -2, 0, 1, 0),
                                        {801, 800, 2},
                                        {},
                                        800,
                                        583},
                             ActualCase{"OnePixelWiderMinus1",
                                        {801, 300},
                                        800,
                                        600,
                                        0,
                                        -1,
                                        0,
                                        actual(0, 0, 0, 801, 300, -1, 0, 1, 0),
                                        {801, 800, 1},
                                        {},
                                        800,
                                        583},
                             ActualCase{"OnePixelWiderPlus4",
                                        {801, 300},
                                        800,
                                        600,
                                        0,
                                        4,
                                        0,
                                        actual(0, 0, 0, 801, 300, 0, 0, 1, 0),
                                        {801, 800, 0},
                                        {},
                                        800,
                                        583},
                             // At 180 only the offset that puts the far edge at 0 remains.
                             ActualCase{"OnePixelWiderAt180",
                                        {801, 300},
                                        800,
                                        600,
                                        180,
                                        -3,
                                        0,
                                        actual(180, -801, -300, 801, 300, 0, 0, 1, 0),
                                        {801, 800, 0},
                                        {},
                                        800,
                                        583},
                             ActualCase{"OnePixelWiderAt180Plus2",
                                        {801, 300},
                                        800,
                                        600,
                                        180,
                                        2,
                                        0,
                                        actual(180, -801, -300, 801, 300, 0, 0, 1, 0),
                                        {801, 800, 0},
                                        {},
                                        800,
                                        583}),
                         [](const auto& info) { return std::string(info.param.name); });

// Centred within a pixel: the odd pixel goes to the far side on a direct
// axis, to the near side on a reversed one.
struct CentredCase {
    // The widths lie 5 pixels to either side of the client's 800, so half the difference is 2.5
    // and the direction of rounding shows.
    const char* name;
    std::uint32_t width;
    int angle;
    int drawX;
};

class CentredPlacement : public ::testing::TestWithParam<CentredCase> {};

// A direct axis starts at (800 - width) / 2: 5 / 2 gives 2 and -5 / 2 gives -2, where rounding
// down would give -3. A reversed axis starts at minus that value minus the width: -2 - 795 = -797
// and 2 - 805 = -803.
TEST_P(CentredPlacement, TruncatesHalfTheDifferenceTowardZero) {
    const CentredCase& c = GetParam();
    Viewer v({{c.width, 300}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    // At zoom 100 the drawn width equals the page's, so the centring is the only step that rounds.
    v.setMode(c.angle, true, 1, 100);
    v.image.Relayout();
    EXPECT_EQ(v.image.m_nDrawX, c.drawX);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentredPlacement,
                         ::testing::Values(CentredCase{"Narrower", 795, 0, 2},
                                           CentredCase{"NarrowerReversed", 795, 180, -797},
                                           CentredCase{"Wider", 805, 0, -2},
                                           CentredCase{"WiderReversed", 805, 180, -803}),
                         [](const auto& info) { return std::string(info.param.name); });

// Products of sizes can pass 2^31 (4,000,000 x 600 here); the fit must not
// wrap around.
TEST(FitToWindow, VeryWidePageFitsWithoutOverflow) {
    // The width limits here: drawW is 800, and the height 800 / 4,000,000 is truncated to 0. The
    // zoom comes from the y axis and so is 0 as well, although the page still has a width; drawY
    // is (600 - 0) / 2 = 300.
    Viewer v({{4000000, 1}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    EXPECT_EQ(geometryOf(v.image), (Geometry{0, 0, 0, 1, 0, 300, 800, 0, 0, 0, 0, 0}));
}

// A scale beyond the int32 range saturates; layouts, scrolls and turns at
// that size stay within their limits.
TEST(Layout, ScaledSizeBeyondInt32Saturates) {
    // At zoom 1e12 the width would be 1000 * 1e12 / 100 = 1e13 and the height 7e12. Both stop at
    // kMax, so the page's proportions are lost at this size.
    constexpr int kMax = std::numeric_limits<std::int32_t>::max();
    Viewer v({{1000, 700}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    // Both placements are tried because their limits differ: a centred page is scrolled to either
    // side of 0, one at the top left only from 0 downwards.
    for (unsigned centre : {1u, 0u}) {
        v.setMode(0, true, centre, 1e12);
        v.image.Relayout();
        EXPECT_EQ(v.image.m_nDrawW, kMax);
        EXPECT_EQ(v.image.m_nDrawH, kMax);
        v.image.ScrollHorz(kScrollPageDown, 0);
        // Thumb positions at both ends of the range, where adding to an offset or changing its
        // sign could leave int32.
        v.image.ScrollVert(kMax, kScrollThumbTrack, 1);
        v.image.ScrollHorz(kScrollThumbTrack, -kMax);
        // Four turns pass through 90, 180 and 270 and end at 0. Each turn swaps the axis a bar
        // serves, so both axes are scrolled in both directions of the page.
        for (int i = 0; i < 4; ++i) {
            v.image.RotateRight();
            v.image.ScrollVert(0, kScrollLineDown, 1);
            v.image.ScrollHorz(kScrollLineUp, 0);
        }
        EXPECT_EQ(v.image.m_nAngle, 0);
        // At the top left the lowest offset is E - S - 1 = 783 - kMax - 1, just inside -kMax; a
        // wrapped sum would most likely land outside these bounds.
        EXPECT_GE(v.image.m_nOffsetX, centre ? -kMax / 2 - 2 : -kMax);
        EXPECT_LE(v.image.m_nOffsetX, centre ? kMax / 2 : 0);
    }
}

// The settle loop reads the client once per pass: three passes for a page a
// bar's thickness too high once the other bar shows.
TEST(SettleLoop, ThreePassesWhenOneBarBringsTheOther) {
    Viewer v({{1000, 590}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    // Drops what loading and fitting logged, so the lists below hold the passes of ActualSize
    // alone.
    v.window.clearLog();
    v.image.ActualSize();
    // Pass one finds 1000 wider than 800 and shows the horizontal bar, which cuts the height to
    // 583. Pass two finds 590 higher than that and shows the vertical bar, which cuts the width to
    // 783. Pass three changes no bar, and the loop ends.
    EXPECT_EQ(v.window.clientReads,
              (std::vector<std::pair<int, int>>{{800, 600}, {800, 583}, {783, 583}}));
    using R = RecordingWindow::Record;
    // Each pass records the bars it finds needed: one, then two, then two. The horizontal record
    // still says 800 in pass two, since the vertical bar takes its 17 pixels only afterwards;
    // without a third pass it would keep that stale length.
    EXPECT_EQ(v.window.records,
              (std::vector<R>{
                  R{ScrollBar::Horizontal, 1000, 800, 0}, R{ScrollBar::Horizontal, 1000, 800, 0},
                  R{ScrollBar::Vertical, 590, 583, 0}, R{ScrollBar::Horizontal, 1000, 783, 0},
                  R{ScrollBar::Vertical, 590, 583, 0}}));
}

// A page that shrinks below the client hides the bar, zeroes its offset and
// lays out once more with the larger client.
TEST(SettleLoop, ShrinkingPageHidesTheBarAndZeroesItsOffset) {
    Viewer v({{1000, 500}}, 800, 600);
    ASSERT_TRUE(v.loaded);
    v.image.ActualSize();
    // Within the limit of -201 at 100%, but past the one at 90%, 800 - 900 - 1 = -101, so the
    // first zoom step has to pull it in.
    v.image.m_nOffsetX = -150;
    ASSERT_EQ(v.image.m_bHScrollShown, 1);
    v.image.ZoomOut();  // 90%: 900 still wider than 800
    EXPECT_EQ(v.image.m_nOffsetX, -101);
    v.window.clearLog();
    v.image.ZoomOut();  // 80%: exactly 800
    EXPECT_EQ(v.image.m_nOffsetX, 0);
    EXPECT_EQ(v.image.m_bHScrollShown, 0);
    EXPECT_FALSE(v.window.inner().barShown(ScrollBar::Horizontal));
    // The first pass still sees the client shortened by the bar. Once 800 is found to fit, the bar
    // goes and a second pass uses the full height of 600; stopping earlier would leave a layout
    // made for 583.
    EXPECT_EQ(v.window.clientReads, (std::vector<std::pair<int, int>>{{800, 583}, {800, 600}}));
}

}  // namespace
}  // namespace vftv::geomtest
