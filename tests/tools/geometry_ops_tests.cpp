// vftv-render's layout operations, end to end through the binary.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace {

using vftv::test::FixturePage;
using vftv::test::renderTool;
using vftv::test::runCommand;
using vftv::test::shellQuote;
using vftv::test::TempDir;

// Writes small TIFF files, runs the render tool on them with a comma-separated list of layout
// operations, and checks the exit code, the printed state and in one test the PNG. The
// table-driven cases look for fragments of the state line, while the page-switch tests compare
// whole outputs of two runs. Each run is a new process on a file in a temporary directory, so no
// view state carries over between runs.
FixturePage page(std::uint32_t w, std::uint32_t h) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.compression = COMPRESSION_LZW;
    p.sample = [](std::uint32_t, std::uint32_t, std::uint16_t) { return 90; };
    return p;
}

// With empty ops the --ops option is left out altogether, which gives the state just after
// opening, the baseline for the out-of-range test.
vftv::test::CommandResult render(const std::filesystem::path& file, const std::string& ops) {
    std::string cmd = shellQuote(renderTool()) + " " + shellQuote(file.string()) + " --state";
    if (!ops.empty()) cmd += " --ops " + shellQuote(ops);
    return runCommand(cmd);
}

struct OpsCase {
    const char* name;
    std::string ops;
    // Matched as plain substrings, so key order and punctuation count: the comma after "zoom":90
    // keeps 900 from matching.
    std::vector<std::string> expect;  // fragments of the state line
};

class LayoutOps : public ::testing::TestWithParam<OpsCase> {};

// A two-page file, 1000 x 700 and 600 x 800, in the default 800 x 600 client
// with 17-pixel bars, fitted on opening.
TEST_P(LayoutOps, ReachTheImageAsTheViewDoes) {
    const OpsCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "two.tif", {page(1000, 700), page(600, 800)}));
    const auto r = render(dir / "two.tif", c.ops);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& fragment : c.expect)
        EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << "\n" << r.out;
}

// The first page opens at zoom 80, since 800/1000 is less than 600/700. Turned by 90, its 1000
// side must fit 600, so zoom is 60 and the page 600 x 420; drawY -610 leaves (800 - 420) / 2 = 190
// pixels at the client's left. At actual size both bars show, so the client is 800 - 17 by 600 -
// 17, and offsets can reach 217 and 117, beyond those used here. In PageRule the last nextpage is
// already on the last page and stays there.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutOps,
    ::testing::Values(
        OpsCase{"RotateFitted",
                "rotr",
                {"\"angle\":90,\"zoom\":60,",
                 "\"drawX\":0,\"drawY\":-610,\"drawW\":600,\"drawH\":420,\"offsetX\":0,"
                 "\"offsetY\":0,"}},
        OpsCase{"ResizeRefits",
                "resize:500x700",
                {"\"drawX\":0,\"drawY\":175,\"drawW\":500,\"drawH\":350,",
                 "\"clientW\":500,\"clientH\":700"}},
        OpsCase{"ZoomSteps", "zoomin,zoomin,zoomout", {"\"zoom\":90,\"zoomed\":1,"}},
        OpsCase{"ScrollCodes",
                "actual,hscroll:5:100,vscroll:1",
                {"\"offsetX\":-100,\"offsetY\":-30,", "\"clientW\":783,\"clientH\":583"}},
        OpsCase{"Drag", "actual,drag:-25:-10", {"\"offsetX\":-25,\"offsetY\":-10,"}},
        OpsCase{"PageRule",
                "nextpage,rotr,prevpage,nextpage,nextpage",
                {"\"angle\":90,", "\"curPage\":1,", "\"pageAngles\":[0,90]"}},
        OpsCase{"FirstAndLastPage", "lastpage,rotl,firstpage", {"\"curPage\":0,", "[0,270]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// page:N passes N on as an unsigned index: -1 is out of range, nothing moves.
TEST(LayoutOps, PageOutOfRangeChangesNothing) {
    TempDir dir;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "two.tif", {page(1000, 700), page(600, 800)}));
    const auto before = render(dir / "two.tif", "");
    ASSERT_EQ(before.exitCode, 0);
    // The file has pages 0 and 1, so 2 is the first index past the end; 4294967295 is what -1
    // becomes as a 32-bit unsigned value.
    for (const char* ops : {"page:-1", "page:2", "page:4294967295"}) {
        const auto after = render(dir / "two.tif", ops);
        EXPECT_EQ(after.exitCode, 0) << ops;
        EXPECT_EQ(after.out, before.out) << ops;
    }
    // Shows that a valid index does move, so the equalities above can't pass merely because page:
    // is ignored.
    const auto second = render(dir / "two.tif", "page:1");
    EXPECT_NE(second.out.find("\"curPage\":1,"), std::string::npos) << second.out;
}

// A page switch as the first operation: the page the file opens at is then
// neither painted nor wholly decoded, and what the tool paints and reports is
// what it is after that page was painted first (a fit before the switch).
TEST(LayoutOps, PageSwitchFirstPaintsAsAfterTheFirstPage) {
    FixturePage fax = page(1728, 2200);
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.bitsPerSample = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) {
        return (x / 9 + y / 13) % 5 == 0 ? 1 : 0;
    };
    FixturePage grey = page(600, 800);
    grey.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) { return (x + y) & 0xff; };
    TempDir dir;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "fax.tif", {fax, grey, fax}));
    // Returns the state text and the PNG bytes as one string, so a single comparison covers both.
    // The check inside is EXPECT because ASSERT can't be used in a function that returns a value.
    const auto paint = [&](const std::string& ops, const char* png) {
        const auto r = runCommand(shellQuote(renderTool()) + " " +
                                  shellQuote((dir / "fax.tif").string()) + " --state --ops " +
                                  shellQuote(ops) + " --png " + shellQuote((dir / png).string()));
        EXPECT_EQ(r.exitCode, 0) << ops;
        std::ifstream in(dir / png, std::ios::binary);
        return r.out + std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Page 0 is the page already open and page 3 is past the end of this three-page file, so the
    // list also covers switches that go nowhere.
    for (const char* ops : {"page:1", "page:2", "lastpage", "nextpage", "page:0", "page:3",
                            "page:2,rotr", "page:1,page:2"}) {
        SCOPED_TRACE(ops);
        EXPECT_EQ(paint(ops, "switched.png"), paint(std::string("fit,") + ops, "fitted.png"));
    }
}

TEST(LayoutOps, MalformedArgumentsFailWithStatus2) {
    TempDir dir;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "one.tif", {page(100, 70)}));
    // Unlike page:-1, which parses and exits with 0, page:99999999999 doesn't fit in 32 bits and
    // counts as malformed.
    for (const char* ops : {"page:", "page:x", "page:1.5", "page:99999999999", "hscroll:",
                            "hscroll:-1", "hscroll:1:2:3", "vscroll:a", "vscroll:1:", "drag:5",
                            "drag:a:b", "drag:1:2:3", "resize:10", "resize:-5x5",
                            "resize:100000x10", "resize:5x", "zoomin:3", "rotr:1", "nextpage:1"}) {
        const auto r = render(dir / "one.tif", ops);
        EXPECT_EQ(r.exitCode, 2) << ops;
    }
}

}  // namespace
