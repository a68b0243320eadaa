// Opening a document, the folder list, navigation with wrap-around, Delete.
#include <sys/stat.h>

#include <fstream>

#include "viewer_fixture.h"

namespace vftv::test {
namespace {

using Names = std::vector<std::string>;

// The tests compare two independent sources: m_nCurFile, the index into the folder list, and
// shown(), the path held by the image object. Checking both catches an index that moves without
// the picture following.
class FolderList : public ViewerTest {
  protected:
    // Writes small valid TIFF files of the given names.
    void tiffs(const Names& names) {
        for (const std::string& n : names) writePages(dir / n, {{24, 16}});
    }
    std::string shown() const { return view->m_pImage->m_strPath; }
};

TEST_F(FolderList, ListsOnlyTiffFilesInEnumerationOrder) {
    tiffs({"a.tif", "b.TIFF"});
    // Near misses that must stay out of the list: .tiff not at the end of the name, another
    // extension, no extension, and a folder whose name ends in .tif.
    writeText(dir / "c.tiff.bak", "x");
    writeText(dir / "d.jpg", "x");
    writeText(dir / "e", "x");
    std::filesystem::create_directory(dir / "s.tif");
    open(dir / "a.tif");
    EXPECT_EQ(listedNames(), (Names{"a.tif", "b.TIFF"}));
    EXPECT_EQ(view->m_nCurFile, 0);
    EXPECT_TRUE(view->IsImageLoaded());
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FolderList, EnumerationOrderIgnoresCaseAndKeepsHiddenFiles) {
    // Byte order would give B, C, _u, a; case-insensitive order puts letters
    // before '_' as upper-case letters sort before it.
    tiffs({"C.tif", "_u.tif", "a.tif", "B.tif", ".hidden.tif"});
    open(dir / "C.tif");
    // In ASCII '_' (0x5F) lies between 'Z' (0x5A) and 'a' (0x61). Folding to lower case would
    // therefore put _u.tif before the letters, while folding to upper case puts it last. C.tif
    // lands at index 3.
    EXPECT_EQ(listedNames(), (Names{".hidden.tif", "a.tif", "B.tif", "C.tif", "_u.tif"}));
    EXPECT_EQ(view->m_nCurFile, 3);
}

TEST_F(FolderList, FileOpenedAsSpelledOnDiskIsListedAndCurrent) {
    tiffs({"a.tif", "Page.Tif"});
    // The mixed-case extension must pass the filter, and the opened path must then match its list
    // entry, or m_nCurFile would be -1.
    open(dir / "Page.Tif");
    EXPECT_EQ(listedNames(), (Names{"a.tif", "Page.Tif"}));
    EXPECT_EQ(view->m_nCurFile, 1);
}

TEST_F(FolderList, PathWithoutFolderIsListedFromTheRoot) {
    // Calls the list builder directly with a name that holds no slash. The loop below asks only
    // that whatever is listed starts with "/", so it also holds when the root has no TIFF files.
    view->BuildFileList("nofolder.tif");
    EXPECT_EQ(view->m_nCurFile, -1);
    for (const std::string& f : view->m_arrFiles) EXPECT_EQ(f.rfind("/", 0), 0u) << f;
}

TEST_F(FolderList, UnlistedFileIsShownButNeverCommitted) {
    tiffs({"a.tif", "b.tif"});
    writePages(dir / "scan.tif.orig", {{40, 20}});
    const std::string before = fileBytes(dir / "scan.tif.orig");
    // The name ends in .orig, so the file loads but gets no entry, and m_nCurFile stays -1.
    // Everything that would write to or remove the file must then do nothing, even with a turn
    // pending.
    open(dir / "scan.tif.orig");
    EXPECT_EQ(listedNames(), (Names{"a.tif", "b.tif"}));
    EXPECT_EQ(view->m_nCurFile, -1);
    ASSERT_TRUE(view->IsImageLoaded());

    view->m_pImage->RotateRight();
    EXPECT_EQ(view->CommitRotations(true), 0);
    view->OnFileSave();
    // An answer is prepared so that a Save As that did ask would go on to write copy.tif. The
    // empty request list and the missing copy show that it never got so far.
    ui.saveAnswer = file("copy.tif");
    view->OnFileSaveAs();
    EXPECT_TRUE(ui.saveRequests.empty());
    view->OnDelete();
    EXPECT_TRUE(std::filesystem::exists(dir / "scan.tif.orig"));

    view->GoToFile(view->m_nCurFile + 1);  // Next from no file: the first
    EXPECT_EQ(shown(), file("a.tif"));
    // Compared only after moving on, so that a turn written while leaving the file would show up
    // as well.
    EXPECT_EQ(fileBytes(dir / "scan.tif.orig"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.tif"));
    EXPECT_FALSE(std::filesystem::exists(tempBase()));
}

TEST_F(FolderList, PreviousFromUnlistedFileShowsTheLast) {
    tiffs({"a.tif", "b.tif"});
    writePages(dir / "x.tf", {{8, 8}});
    open(dir / "x.tf");
    // -1 - 1 gives -2, and any index below zero means the last entry. Taking -2 modulo the two
    // entries would give 0, not the expected 1.
    view->GoToFile(view->m_nCurFile - 1);
    EXPECT_EQ(view->m_nCurFile, 1);
    EXPECT_EQ(shown(), file("b.tif"));
}

TEST_F(FolderList, NavigationWrapsAround) {
    tiffs({"a.tif", "b.tif", "c.tif"});
    open(dir / "b.tif");
    ASSERT_EQ(view->m_nCurFile, 1);
    struct Step {
        const char* what;
        std::function<void()> run;
        int expect;
    };
    const auto n = static_cast<std::int32_t>(3);
    // The steps run in order, each from where the one before ended: 1, 2, 0, 2 and so on. An index
    // past the end goes to the first entry and a negative one to the last, however far out. So 3 +
    // 5 = 8 gives 0, where 8 modulo 3 would give 2.
    const Step steps[] = {
        {"next", [&] { view->GoToFile(view->m_nCurFile + 1); }, 2},
        {"next on last", [&] { view->GoToFile(view->m_nCurFile + 1); }, 0},
        {"prev on first", [&] { view->GoToFile(view->m_nCurFile - 1); }, 2},
        {"count + 5", [&] { view->GoToFile(n + 5); }, 0},
        {"-7", [&] { view->GoToFile(-7); }, 2},
        {"first", [&] { view->OnImageFirst(); }, 0},
        {"last", [&] { view->GoToFile(n - 1); }, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(view->m_nCurFile, s.expect);
        EXPECT_EQ(shown(), view->m_arrFiles[s.expect]);
        EXPECT_TRUE(view->IsImageLoaded());
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FolderList, OneEntryListReloadsAndFitsTheSameFile) {
    writePages(dir / "only.tif", {{2000, 1500}});
    open(dir / "only.tif");
    // The page is larger than the 800 x 600 window, so fitting it needs a zoom below 100. Leaving
    // the fitted mode first makes the refit after the reload visible.
    view->m_pImage->ActualSize();
    ASSERT_EQ(view->m_pImage->m_nCenterMode, 0u);
    ASSERT_EQ(view->m_pImage->m_dZoom, 100.0);
    const int presents = window.presentCount();
    // Index 1 is past the end of the one-entry list and wraps to 0, the file already shown. It
    // must be loaded again, not skipped as unchanged.
    view->GoToFile(view->m_nCurFile + 1);
    EXPECT_EQ(view->m_nCurFile, 0);
    EXPECT_TRUE(view->IsImageLoaded());
    EXPECT_EQ(view->m_pImage->m_nCenterMode, 1u);  // fitted again
    EXPECT_LT(view->m_pImage->m_dZoom, 100.0);
    EXPECT_GT(window.presentCount(), presents);
}

TEST_F(FolderList, DeleteShowsTheEntryThatMovesUpOrTheFirst) {
    tiffs({"a.tif", "b.tif", "c.tif"});
    open(dir / "b.tif");
    view->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(dir / "b.tif"));
    EXPECT_EQ(listedNames(), (Names{"a.tif", "c.tif"}));
    // The index stays at 1: with b.tif gone, c.tif has moved up into its place. Deleting c.tif
    // next leaves index 1 past the end, so the list starts again at 0.
    EXPECT_EQ(view->m_nCurFile, 1);
    EXPECT_EQ(shown(), file("c.tif"));

    view->OnDelete();  // the last of several: the first follows
    EXPECT_FALSE(std::filesystem::exists(dir / "c.tif"));
    EXPECT_EQ(listedNames(), (Names{"a.tif"}));
    EXPECT_EQ(view->m_nCurFile, 0);
    EXPECT_EQ(shown(), file("a.tif"));
    EXPECT_TRUE(view->IsImageLoaded());
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FolderList, DeleteDropsPendingTurns) {
    writePages(dir / "a.tif", {{30, 10}});
    writePages(dir / "b.tif", {{30, 10}});
    const std::string b = fileBytes(dir / "b.tif");
    open(dir / "b.tif");
    // Leaves a turn pending when Delete runs. Writing it out on the way could bring b.tif back or
    // leave a temporary file behind, which the checks below rule out.
    view->m_pImage->RotateRight();
    view->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(dir / "b.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.tif.tmp"));
    EXPECT_FALSE(std::filesystem::exists(tempBase()));
    // The image object now shows a.tif, and the turn made on b.tif must not carry over to it.
    EXPECT_EQ(view->m_pImage->m_nAngle, 0);
}

TEST_F(FolderList, DeletingTheLastRemainingFileLeavesNothingToShow) {
    tiffs({"only.tif"});
    open(dir / "only.tif");
    const int repaints = window.invalidateCount();
    view->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(dir / "only.tif"));
    EXPECT_TRUE(view->m_arrFiles.empty());
    EXPECT_EQ(view->m_nCurFile, -1);
    EXPECT_FALSE(view->IsImageLoaded());
    // The deleted page leaves the window at once.
    EXPECT_GT(window.invalidateCount(), repaints);

    // Next, Previous, First, Last and Delete do nothing now.
    view->GoToFile(view->m_nCurFile + 1);
    view->GoToFile(view->m_nCurFile - 1);
    view->OnImageFirst();
    // The cast comes before the subtraction: size() is unsigned, so 0 - 1 would wrap to a huge
    // value, while the signed result is -1.
    view->GoToFile(static_cast<std::int32_t>(view->m_arrFiles.size()) - 1);
    view->OnDelete();
    EXPECT_EQ(view->m_nCurFile, -1);
    EXPECT_FALSE(view->IsImageLoaded());
    EXPECT_TRUE(ui.messages.empty());
    // With no image loaded, a paint request must not present anything, so the count stays where it
    // is.
    const int presents = window.presentCount();
    view->OnDraw();
    EXPECT_EQ(window.presentCount(), presents);
}

// `make` runs inside the test because the temporary folder does not exist yet when the cases are
// registered. It creates what its case needs and returns the path to open.
struct UnreadableCase {
    const char* name;
    std::function<std::string(const std::filesystem::path& dir)> make;
};

class UnreadableDocument : public ViewerTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDocument, LoadsNothingAndSaysNothing) {
    // A valid neighbour, so that the empty m_arrFiles below shows that no folder list was built,
    // not that there was nothing to list.
    writePages(dir / "a.tif", {{8, 8}});
    openSpelled(GetParam().make(dir.path()));
    ASSERT_TRUE(view->m_pImage);
    EXPECT_FALSE(view->IsImageLoaded());
    EXPECT_TRUE(view->m_pImage->m_strPath.empty());
    EXPECT_TRUE(view->m_arrFiles.empty());
    EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDocument,
    ::testing::Values(UnreadableCase{"Empty", [](const auto&) { return std::string(); }},
                      UnreadableCase{"Missing",
                                     [](const auto& d) { return (d / "gone.tif").string(); }},
                      UnreadableCase{"Folder",
                                     [](const auto& d) {
                                         std::filesystem::create_directory(d / "dir.tif");
                                         return (d / "dir.tif").string();
                                     }},
                      // A pipe nobody writes to must not hold the view up.
                      UnreadableCase{"Pipe",
                                     [](const auto& d) {
                                         ::mkfifo((d / "pipe.tif").c_str(), 0600);
                                         // Opening a FIFO for reading blocks until a writer opens
                                         // it, so a view that tried would hang the test rather
                                         // than fail it.
                                         return (d / "pipe.tif").string();
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderList, FileThatDoesNotLoadIsReportedOnceAndStaysCurrent) {
    tiffs({"a.tif", "c.tif"});
    writeText(dir / "b.tif", "not a tiff at all");
    // Unlike the silent cases above, this is a regular file with a TIFF name and the wrong
    // content. It is listed and becomes current, and the failure is reported.
    open(dir / "b.tif");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Could not load the image file.");
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::Warning);
    EXPECT_GT(window.invalidateCount(), 0);  // the page before does not linger
    EXPECT_EQ(view->m_nCurFile, 1);
    EXPECT_FALSE(view->IsImageLoaded());
    // A depth of 0 means that each wait cursor begun was also ended, on the failure path too.
    EXPECT_EQ(ui.waitDepth, 0);
    EXPECT_GT(ui.waitCursorShown, 0);

    // Guarded commands do nothing; moving on still works.
    view->OnDelete();
    // Being listed is not enough for Delete: the file did not load, so it must stay on disk.
    EXPECT_TRUE(std::filesystem::exists(dir / "b.tif"));
    view->GoToFile(view->m_nCurFile + 1);
    EXPECT_EQ(view->m_pImage->m_strPath, file("c.tif"));
    EXPECT_TRUE(view->IsImageLoaded());
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(FolderList, PaintIsGuardedByTheLoadAndTheBusyFlag) {
    tiffs({"a.tif"});
    open(dir / "a.tif");
    ASSERT_TRUE(view->IsImageLoaded());
    int presents = window.presentCount();
    // The flag is set by hand to stand for work in progress. OnDraw must then present nothing and
    // leave the flag as it found it.
    view->m_pImage->m_bBusy = 1;
    view->OnDraw();
    EXPECT_EQ(window.presentCount(), presents);
    EXPECT_EQ(view->m_pImage->m_bBusy, 1);
    view->m_pImage->m_bBusy = 0;
    view->OnDraw();
    EXPECT_EQ(window.presentCount(), presents + 1);
    EXPECT_EQ(view->m_pImage->m_bBusy, 0);
    EXPECT_TRUE(view->OnEraseBkgnd());
}

TEST_F(FolderList, ResizingRefitsTheLoadedPage) {
    writePages(dir / "a.tif", {{1600, 1200}});
    open(dir / "a.tif");
    // Read before the resize, which lays the page out again for a window half as wide and half as
    // high.
    const int drawW = view->m_pImage->m_nDrawW;
    window.resize(400, 300);
    EXPECT_LT(view->m_pImage->m_nDrawW, drawW);
    EXPECT_EQ(view->m_pImage->m_bZoomed, 0);
}

TEST_F(FolderList, NothingOpenedPaintsNothingAndIgnoresResizes) {
    // Runs the initial update with no path set on the document. Nothing has painted before, so the
    // present count can be checked against 0 itself.
    view->OnInitialUpdate();
    window.resize(300, 200);
    view->OnDraw();
    EXPECT_EQ(window.presentCount(), 0);
    EXPECT_FALSE(view->OnEraseBkgnd());
}

}  // namespace
}  // namespace vftv::test
