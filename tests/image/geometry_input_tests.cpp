// Drag panning and the page commands, as the view's handlers run them.
#include <gtest/gtest.h>

#include "geometry_support.h"
#include "viewer/view_input.h"

namespace vftv::geomtest {
namespace {

using vftv::ScrollBar;

// One drag: the view and bar positions to start from, the press and the move, and the state
// expected afterwards. The cases fill it by position, so a field inserted or moved here shifts the
// values behind it, which can go unnoticed between neighbouring ints.
struct DragCase {
    const char* name;
    PageSize page;
    int clientW, clientH;
    int angle;
    bool fitted;           // otherwise actual size
    int thumbH, thumbV;    // bar positions scrolled to first (where shown)
    int fromX, fromY;      // the press
    int toX, toY;          // the move
    bool button, ready;    // left button held; the image passes the guard
    // The sign depends on the angle: bar position 75 stands for offset -75 at 0 degrees and for 75
    // at 180.
    int offsetX, offsetY;  // after the move
    int posH, posV;        // bar positions after the move (where shown)
    int paints;
    // The remembered pointer position: the target of the move when the drag was accepted, still
    // the press when it was refused.
    int lastX, lastY;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

class DragPanning : public ::testing::TestWithParam<DragCase> {};

// Each case makes a single move from a known bar position. In BothBarsPaintOnce the bars start at
// 100 and the pointer moves by (-10, 15), so the positions become 100 + 10 = 110 and 100 - 15 =
// 85, with offsets -110 and -85.
TEST_P(DragPanning, PageFollowsThePointerOnEveryAxisWithABar) {
    const DragCase& c = GetParam();
    Viewer v({c.page}, c.clientW, c.clientH);
    ASSERT_TRUE(v.loaded);
    v.image.m_nAngle = c.angle;
    c.fitted ? v.image.FitToWindow() : v.image.ActualSize();
    // Read after the layout, which decides the bars: 1000 x 500 at actual size in 800 x 600 gets
    // only the horizontal one. An axis without a bar is neither scrolled beforehand nor has its
    // position compared.
    const bool hShown = v.window.style() & kStyleHScroll;
    const bool vShown = v.window.style() & kStyleVScroll;
    if (hShown) v.image.ScrollHorz(kScrollThumbTrack, c.thumbH);
    // The position comes first and the scroll code second, the reverse of ScrollHorz.
    if (vShown) v.image.ScrollVert(c.thumbV, kScrollThumbTrack, 1);
    // Cleared only after the layout and the scrolls, so that the refused drag meets bars already
    // standing at 100 and any movement would show.
    if (!c.ready) v.image.m_bLoaded = 0;
    // Taken after the set-up, so that paints caused by the layout and the first scrolls are not
    // counted.
    const int presents = v.window.presentCount();

    // Local copies, because DragPan updates them in place and the case itself is const.
    std::int32_t lastX = c.fromX;
    std::int32_t lastY = c.fromY;
    DragPan(v.image, v.window, lastX, lastY, c.toX, c.toY, c.button);

    EXPECT_EQ(v.image.m_nOffsetX, c.offsetX);
    EXPECT_EQ(v.image.m_nOffsetY, c.offsetY);
    if (hShown) {
        EXPECT_EQ(v.window.scrollPos(ScrollBar::Horizontal), c.posH);
    }
    if (vShown) {
        EXPECT_EQ(v.window.scrollPos(ScrollBar::Vertical), c.posV);
    }
    // One paint at most, even when both axes move; none when the drag is refused or there is no
    // bar to move.
    EXPECT_EQ(v.window.presentCount(), presents + c.paints);
    // The pointer is remembered without limiting: BeyondTheEndsStops expects -5000 here, although
    // its bars stop at 418 and 318. With both bars shown the client is 583 x 383, which gives 1000
    // - 583 + 1 and 700 - 383 + 1.
    EXPECT_EQ(lastX, c.lastX);
    EXPECT_EQ(lastY, c.lastY);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DragPanning,
    ::testing::Values(
        // 25 to the right with only the horizontal bar: its position falls
        // by 25 and the page moves 25 to the right.
        DragCase{"RightWithHorizontalBar",
                 {1000, 500},
                 800,
                 600,
                 0,
                 false,
                 100,
                 0,
                 400,
                 300,
                 425,
                 300,
                 true,
                 true,
                 -75,
                 0,
                 75,
                 0,
                 1,
                 425,
                 300},
        DragCase{"RightAt180", {1000, 500}, 800,  600, 180, false, 100, 0, 400, 300, 425,
                 300,          true,        true, 75,  0,   75,    0,   1, 425, 300},
        // Both bars move, and the move paints once.
        DragCase{"BothBarsPaintOnce",
                 {1000, 700},
                 600,
                 400,
                 0,
                 false,
                 100,
                 100,
                 200,
                 200,
                 190,
                 215,
                 true,
                 true,
                 -110,
                 -85,
                 110,
                 85,
                 1,
                 190,
                 215},
        DragCase{"VerticalBarAlonePaints",
                 {500, 1000},
                 800,
                 600,
                 0,
                 false,
                 0,
                 100,
                 10,
                 10,
                 10,
                 40,
                 true,
                 true,
                 0,
                 -70,
                 0,
                 70,
                 1,
                 10,
                 40},
        DragCase{"BeyondTheEndsStops",
                 {1000, 700},
                 600,
                 400,
                 0,
                 false,
                 0,
                 0,
                 0,
                 0,
                 -5000,
                 -5000,
                 true,
                 true,
                 -418,
                 -318,
                 418,
                 318,
                 1,
                 -5000,
                 -5000},
        // Without bars nothing moves, but the position is taken.
        DragCase{"NoBarMovesNothing",
                 {1000, 500},
                 800,
                 600,
                 0,
                 true,
                 0,
                 0,
                 1,
                 2,
                 50,
                 60,
                 true,
                 true,
                 0,
                 0,
                 0,
                 0,
                 0,
                 50,
                 60},
        DragCase{"ButtonUp", {1000, 700}, 600,  400,  0,    false, 100, 100, 200, 200, 150,
                 150,        false,       true, -100, -100, 100,   100, 0,   200, 200},
        DragCase{"NotLoaded", {1000, 700}, 600,   400,  0,    false, 100, 100, 200, 200, 150,
                 150,         true,        false, -100, -100, 100,   100, 0,   200, 200}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageRuleCase {
    const char* name;
    std::uint32_t pages;
    PageCommand command;
    std::uint32_t from;
    // Stands for two results at once: the value RunPageCommand returns and whether the page is
    // painted again.
    bool selects;
    int page;
};

class PageRule : public ::testing::TestWithParam<PageRuleCase> {};

// Puts the view on the starting page, runs one command and compares the return value, the current
// page and the paints, so a refused command must leave both page and picture alone.
TEST_P(PageRule, SwitchesOnlyWhereTheRuleAllows) {
    const PageRuleCase& c = GetParam();
    // The pages share one size, so the page number is what tells them apart here.
    Viewer v(std::vector<PageSize>(c.pages, PageSize{200, 100}));
    ASSERT_TRUE(v.loaded);
    v.image.FitToWindow();
    // In the single-page cases this call changes nothing, since SelectPage ignores a file of one
    // page.
    v.image.SelectPage(c.from);
    const int presents = v.window.presentCount();
    EXPECT_EQ(RunPageCommand(v.image, c.command), c.selects);
    EXPECT_EQ(v.image.m_nCurPage, c.page);
    // An accepted command paints even if the page stays the same: FirstOnFirst expects true and
    // one more paint with page 0 still current.
    EXPECT_EQ(v.window.presentCount(), presents + (c.selects ? 1 : 0));
}

// With three pages, Next stops at page 2 and Previous at page 0 instead of wrapping round, while
// First is accepted on page 0 too. With a single page all four commands are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRule,
    ::testing::Values(PageRuleCase{"FirstFromLast", 3, PageCommand::First, 2, true, 0},
                      PageRuleCase{"FirstOnFirst", 3, PageCommand::First, 0, true, 0},
                      PageRuleCase{"LastFromFirst", 3, PageCommand::Last, 0, true, 2},
                      PageRuleCase{"Next", 3, PageCommand::Next, 0, true, 1},
                      PageRuleCase{"NextOnLast", 3, PageCommand::Next, 2, false, 2},
                      PageRuleCase{"Previous", 3, PageCommand::Previous, 1, true, 0},
                      PageRuleCase{"PreviousOnFirst", 3, PageCommand::Previous, 0, false, 0},
                      PageRuleCase{"SingleFirst", 1, PageCommand::First, 0, false, 0},
                      PageRuleCase{"SingleLast", 1, PageCommand::Last, 0, false, 0},
                      PageRuleCase{"SingleNext", 1, PageCommand::Next, 0, false, 0},
                      PageRuleCase{"SinglePrevious", 1, PageCommand::Previous, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vftv::geomtest
