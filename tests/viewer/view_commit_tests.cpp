// Committing page turns into the file: on leaving it, Save, Save As, the
// document's save-modified check, and the failures that must lose nothing.
#include <sys/stat.h>

#include <filesystem>

#include "image/rotated_writeback.h"
#include "platform/files.h"
#include "platform/imaging/write/encoders.h"
#include "viewer_fixture.h"

namespace vftv::test {
namespace {

// No page is square, so a quarter turn shows in the page sizes alone: the second page goes from
// 40x24 to 24x40.
const std::vector<PageSize> kThreePages = {{64, 48}, {40, 24}, {32, 56}};
const std::vector<PageSize> kPage2Turned = {{64, 48}, {24, 40}, {32, 56}};

class Commit : public ViewerTest {
  protected:
    // b.tif gives the view a second file to move to. The bytes of a.tif are kept so that tests can
    // show it was not touched.
    void SetUp() override {
        writePages(dir / "a.tif", kThreePages);
        writePages(dir / "b.tif", {{16, 16}});
        original = fileBytes(dir / "a.tif");
    }
    // Opens a.tif and turns its second page a quarter turn, leaving it on display.
    void turnPage2() {
        open(dir / "a.tif");
        // A failed ASSERT leaves this helper but not the test that called it, which then carries
        // on.
        ASSERT_TRUE(view->IsImageLoaded());
        // Pages count from 0, so this is the second page.
        view->m_pImage->SelectPage(1);
        view->m_pImage->RotateRight();
        ASSERT_EQ(view->m_pImage->m_nAngle, 90);
    }
    // A file replaced by rename gets another inode even when its bytes are the same, so comparing
    // numbers reveals a needless rewrite. A file that cannot be examined gives 0.
    ino_t inode(const std::string& name) const {
        struct stat st {};
        return ::stat(file(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Nothing of a commit is left behind: no ".tmp" beside the file and no
    // temporary folder.
    void expectNoLeftovers() {
        // The base folder itself may remain; it just has to be empty.
        EXPECT_FALSE(std::filesystem::exists(dir / "a.tif.tmp"));
        EXPECT_EQ(folderNames(tempBase()), std::vector<std::string>{});
    }
    std::string original;
};

TEST_F(Commit, LeavingTheFileWritesTheTurnedPageKeepingPermissions) {
    ::chmod(file("a.tif").c_str(), 0640);
    turnPage2();
    // a.tif is at position 0, so this moves to b.tif, and leaving the file is what triggers the
    // commit.
    view->GoToFile(view->m_nCurFile + 1);
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    struct stat st {};
    ASSERT_EQ(::stat(file("a.tif").c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions, including the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    expectNoLeftovers();
    EXPECT_EQ(view->m_pImage->m_strPath, file("b.tif"));
    EXPECT_TRUE(view->IsImageLoaded());
}

TEST_F(Commit, TurnedAndTurnedBackWritesNothing) {
    const ino_t before = inode("a.tif");
    turnPage2();
    // Three more quarter turns after the first make 360 degrees, which is no turn at all.
    for (int i = 0; i < 3; ++i) view->m_pImage->RotateRight();
    view->m_pImage->SelectPage(0);
    view->GoToFile(view->m_nCurFile + 1);
    EXPECT_EQ(inode("a.tif"), before);
    EXPECT_EQ(fileBytes(dir / "a.tif"), original);
    EXPECT_FALSE(std::filesystem::exists(tempBase()));  // no folder was even named
}

TEST_F(Commit, SaveRewritesAndReloadsAtTheFirstPageFitted) {
    turnPage2();
    // Zooming in first makes the later check of m_bZoomed meaningful, because the save has to
    // reset it.
    view->m_pImage->ZoomIn();
    view->OnFileSave();
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    expectNoLeftovers();
    mvImage& image = *view->m_pImage;
    ASSERT_TRUE(view->IsImageLoaded());
    EXPECT_EQ(image.m_nCurPage, 0);
    EXPECT_EQ(image.m_nAngle, 0);
    EXPECT_EQ(image.m_arrPageAngles, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(image.m_bZoomed, 0);
    // The width of the first page, although the second was on display before the save.
    EXPECT_EQ(image.m_nImageW, 64);
    EXPECT_EQ(view->m_nCurFile, 0);
    EXPECT_EQ(view->m_arrFiles.size(), 2u);
    EXPECT_TRUE(image.HasNoRotation());
}

TEST_F(Commit, SaveWithoutTurnsWritesNothing) {
    // Taken before opening, so a write during opening would be noticed as well.
    const ino_t before = inode("a.tif");
    open(dir / "a.tif");
    view->OnFileSave();
    EXPECT_EQ(inode("a.tif"), before);
    EXPECT_FALSE(std::filesystem::exists(tempBase()));
}

TEST_F(Commit, SaveAsCopiesTheCommittedFile) {
    struct Case {
        const char* name;
        bool turn;
        std::vector<PageSize> expect;
    };
    const Case cases[] = {{"turned", true, kPage2Turned}, {"unturned", false, kThreePages}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a turned a.tif and a full copy.tif, so both are written
        // afresh and a.tif is opened again.
        writePages(dir / "a.tif", kThreePages);
        writePages(dir / "copy.tif", {{5, 5}});  // replaced
        open(dir / "a.tif");
        if (c.turn) {
            view->m_pImage->SelectPage(1);
            view->m_pImage->RotateRight();
        }
        // Taken after copy.tif exists, so the list already contains it.
        const std::vector<std::string> listed = view->m_arrFiles;
        // The recorded requests outlive a case; without clearing, the second round would count
        // two.
        ui.saveRequests.clear();
        ui.saveAnswer = file("copy.tif");
        view->OnFileSaveAs();
        ASSERT_EQ(ui.saveRequests.size(), 1u);
        EXPECT_EQ(ui.saveRequests[0].filter, "TIFF Files (*.tif;*.tiff)|*.tif; *.tiff||");
        EXPECT_EQ(ui.saveRequests[0].defaultExtension, "tif");
        EXPECT_EQ(ui.saveRequests[0].proposedName, "image");
        EXPECT_TRUE(ui.saveRequests[0].overwritePrompt);
        // Save As commits the turn into a.tif itself and then copies that file, which is why both
        // end up with the same bytes.
        EXPECT_EQ(readPages(dir / "a.tif"), c.expect);
        EXPECT_EQ(fileBytes(dir / "copy.tif"), fileBytes(dir / "a.tif"));
        EXPECT_EQ(view->m_pImage->m_strPath, file("a.tif"));  // still the file on display
        EXPECT_EQ(view->m_arrFiles, listed);                  // list not rebuilt
        expectNoLeftovers();
        EXPECT_EQ(folderNames(dir.path()),
                  (std::vector<std::string>{"a.tif", "b.tif", "copy.tif"}));
    }
}

TEST_F(Commit, SaveAsCancelledDoesNothing) {
    turnPage2();
    // No answer stands for a dialog the user cancelled. The dialog is still shown once, but the
    // turn stays pending and is not committed.
    ui.saveAnswer.reset();
    view->OnFileSaveAs();
    EXPECT_EQ(ui.saveRequests.size(), 1u);
    EXPECT_EQ(fileBytes(dir / "a.tif"), original);
    EXPECT_EQ(view->m_pImage->m_nAngle, 90);
    EXPECT_FALSE(std::filesystem::exists(tempBase()));
}

TEST_F(Commit, SaveModifiedCommitsWithoutReload) {
    turnPage2();
    EXPECT_TRUE(doc.SaveModified());
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    EXPECT_FALSE(view->m_pImage->m_pImage);  // released, not loaded again
    expectNoLeftovers();
}

TEST_F(Commit, OpeningAnotherDocumentCommitsThePreviousFile) {
    turnPage2();
    // Opening a document directly must commit the pending turn just as moving through the folder
    // does.
    open(dir / "b.tif");
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    EXPECT_EQ(view->m_nCurFile, 1);
    expectNoLeftovers();
}

TEST_F(Commit, WithoutTiffEncoderNothingChangesAndTurnsStayPending) {
    turnPage2();
    // An empty encoder list makes the commit fail for want of a TIFF encoder.
    imaging::setImageEncodersForTesting([] { return std::vector<imaging::EncoderInfo>{}; });
    view->OnFileSave();
    // Put back before the checks, so that a failing ASSERT cannot leave later tests without
    // encoders.
    imaging::setImageEncodersForTesting(nullptr);
    EXPECT_EQ(fileBytes(dir / "a.tif"), original);
    expectNoLeftovers();
    ASSERT_TRUE(view->IsImageLoaded());
    // The image must be loaded and still turned by 90 degrees, otherwise the user's pending work
    // would be lost with the failed save.
    EXPECT_EQ(view->m_pImage->m_nAngle, 90);
    EXPECT_FALSE(view->m_pImage->HasNoRotation());

    // Nothing is turned again here: the turn kept from the failed save is what gets written.
    view->OnFileSave();  // a later commit tries again
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
}

TEST_F(Commit, FileDeletedMeanwhileLeavesNoHalfFile) {
    turnPage2();
    // The file disappears after it was loaded, so the save runs with its target missing.
    std::filesystem::remove(dir / "a.tif");
    view->OnFileSave();
    // Either the turned file was written back whole, or nothing is there.
    if (std::filesystem::exists(dir / "a.tif")) {
        EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    }
    expectNoLeftovers();
}

TEST_F(Commit, TemporaryFolderIsNamedByTheTickCountAsASignedNumber) {
    struct Case {
        std::uint32_t tick;
        const char* name;
    };
    // The 32-bit tick count is read as signed, so values from 0x80000000 up turn negative:
    // 0xfffffffb is 4294967291, and less 4294967296 that is -5. The middle cases sit on either
    // side of the change of sign.
    const Case cases[] = {{987, "VelloxTiff987"},
                          {0x7fffffffu, "VelloxTiff2147483647"},
                          {0x80000000u, "VelloxTiff-2147483648"},
                          {0xfffffffbu, "VelloxTiff-5"}};
    for (const Case& c : cases) {
        // The replacement refers to the current case, so it has to be removed while `cases` still
        // exists, as happens after the loop.
        files::setTickCountForTesting([&c] { return c.tick; });
        EXPECT_EQ(view->MakeTempFolderPath(), (tempBase() / c.name).string());
    }
    files::setTickCountForTesting(nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(tempBase().c_str(), &st), 0);
    // Asking for a path already creates the base folder, open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folderNames(tempBase()),
              std::vector<std::string>{});  // the folder itself is not made
}

TEST_F(Commit, NegativeTickFolderServesLikeAnyOther) {
    // Set before the file is opened and kept until the save is done, so a folder named during the
    // commit gets the suffix -5. The minus sign must not disturb creating, using or removing it.
    files::setTickCountForTesting([] { return 0xfffffffbu; });
    turnPage2();
    view->OnFileSave();
    files::setTickCountForTesting(nullptr);
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    expectNoLeftovers();
}

}  // namespace
}  // namespace vftv::test
