// vftv-render opens FILE as the program opens a document: the folder list,
// its navigation operations, Delete, and the message of a file that does not
// load.
#include <fstream>

#include "viewer_fixture.h"

namespace vftv::test {
namespace {

// The integer value of `key` in the tool's JSON line, or nothing.
std::optional<long> jsonInt(const std::string& json, const std::string& key) {
    // The quotes and the colon belong to the search text, so a key that is merely part of a longer
    // one does not match. The colon must follow the closing quote directly, and the first match
    // wins.
    const std::string field = "\"" + key + "\":";
    const auto at = json.find(field);
    if (at == std::string::npos) return std::nullopt;
    // stol stops at the first character that is not part of the number, so "20,..." gives 20. It
    // throws when no number follows or the value does not fit a long; both count as no value.
    try {
        return std::stol(json.substr(at + field.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct NavigationCase {
    const char* name;
    // Comma-separated operations, run from left to right; an empty string leaves the --ops option
    // out.
    const char* ops;
    long curFile;
    long fileCount;
    long imageW;  // identifies the file shown: a.tif 10, b.tif 20, c.tif 30 pixels wide
    // The empty default matches none of the three names, so all of them must still exist.
    const char* deleted = "";
};

// GoogleTest finds this function by its name and argument type; otherwise it would print a failing
// case as raw bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(ToolNavigation, MovesThroughTheFolderOfFile) {
    const NavigationCase& c = GetParam();
    TempDir dir;
    writePages(dir / "a.tif", {{10, 10}});
    writePages(dir / "b.tif", {{20, 10}});
    writePages(dir / "c.tif", {{30, 10}});
    // Not an image: a fileCount of 3 shows that the list leaves it out.
    std::ofstream(dir / "notes.txt") << "x";
    // FILE given relative to the working folder: made absolute, as the
    // framework does with a document's path.
    std::string cmd = "cd " + shellQuote(dir.path().string()) + " && " + shellQuote(renderTool()) +
                      " b.tif --state";
    if (*c.ops) cmd += std::string(" --ops ") + c.ops;
    const CommandResult r = runCommand(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(jsonInt(r.out, "curFile"), c.curFile) << r.out;
    EXPECT_EQ(jsonInt(r.out, "fileCount"), c.fileCount) << r.out;
    EXPECT_EQ(jsonInt(r.out, "imageW"), c.imageW) << r.out;
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
        EXPECT_EQ(std::filesystem::exists(dir / name), std::string(name) != c.deleted) << name;
}

// Positions count from 0 and b.tif starts at 1. "next,next" goes 1, 2, 0 and "prev,prev" goes 1,
// 0, 2. Deleting b.tif moves c.tif up to position 1, width 30. Deleting c.tif at position 2 leaves
// two files, so the position wraps to 0 and a.tif, width 10.
INSTANTIATE_TEST_SUITE_P(Cases, ToolNavigation,
                         ::testing::Values(NavigationCase{"Opened", "", 1, 3, 20},
                                           NavigationCase{"Next", "next", 2, 3, 30},
                                           NavigationCase{"NextWraps", "next,next", 0, 3, 10},
                                           NavigationCase{"PrevWraps", "prev,prev", 2, 3, 30},
                                           NavigationCase{"First", "first", 0, 3, 10},
                                           NavigationCase{"Last", "first,last", 2, 3, 30},
                                           NavigationCase{"Delete", "delete", 1, 2, 30, "b.tif"},
                                           NavigationCase{"DeleteLastShowsFirst", "last,delete", 0,
                                                          2, 10, "c.tif"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolOpening, FileThatDoesNotLoadIsReportedOnStderr) {
    TempDir dir;
    std::ofstream(dir / "bad.tif") << "not a tiff";
    // One file exists with unusable content and the other does not exist; both must end in the
    // same message.
    for (const char* name : {"bad.tif", "missing.tif"}) {
        SCOPED_TRACE(name);
        const CommandResult out = runCommand(shellQuote(renderTool()) + " " +
                                             shellQuote((dir / name).string()) + " 2>/dev/null");
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.out, "");
        // The order of the redirections matters: stderr first joins the captured output, then
        // stdout alone is discarded. The other way round, both would be lost.
        const CommandResult err =
            runCommand(shellQuote(renderTool()) + " " + shellQuote((dir / name).string()) +
                       " 2>&1 >/dev/null");
        EXPECT_EQ(err.out, "Could not load the image file.\n");
    }
}

TEST(ToolOpening, CommitRewritesFileAndReloadsIt) {
    TempDir dir;
    writePages(dir / "a.tif", {{40, 20}, {16, 16}});
    const CommandResult r =
        runCommand(shellQuote(renderTool()) + " " + shellQuote((dir / "a.tif").string()) +
                   " --ops rotr,commit --state");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The turn applies to the first page alone: 40x20 becomes 20x40, and the second page keeps its
    // size.
    EXPECT_EQ(readPages(dir / "a.tif"), (std::vector<PageSize>{{20, 40}, {16, 16}}));
    // After the reload the turn is part of the stored pixels, so the angle is back at 0 while the
    // width is already 20.
    EXPECT_EQ(jsonInt(r.out, "angle"), 0);
    EXPECT_EQ(jsonInt(r.out, "imageW"), 20);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.tif.tmp"));
}

}  // namespace
}  // namespace vftv::test
