// Decoding the neighbours of the file on display ahead: what it hands out is
// what a load would give, a changed file is decoded afresh, and the memory it
// holds stays within its budget.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "image/decode_ahead.h"
#include "viewer/command_ids.h"
#include "tests/common/tiff_fixtures.h"
#include "viewer_fixture.h"

namespace vftv::test {
namespace {

// An idle thread may starve on a busy test machine; these wait for it.
DecodeAhead::Options eager(std::size_t budget = std::size_t{64} << 20) {
    DecodeAhead::Options o;
    o.budgetBytes = budget;
    o.idlePriority = false;
    o.settle = std::chrono::milliseconds(0);
    return o;
}

// Writes `sizes` into another file first and renames it over `path`, as
// programs that save safely do: another inode.
void replaceByRename(const std::filesystem::path& path, const std::vector<PageSize>& sizes) {
    const std::filesystem::path fresh = path.string() + ".new";
    writePages(fresh, sizes);
    std::filesystem::rename(fresh, path);
}

class DecodeAheadTest : public ViewerTest {
  protected:
    PageSize sizeOf(imaging::DecodedImage& image) { return {image.width(), image.height()}; }
};

TEST_F(DecodeAheadTest, HandsOutWhatALoadGivesOnceAndOnlyWhenWanted) {
    writePages(dir / "a.tif", {{40, 30}, {10, 10}});
    writePages(dir / "b.tif", {{24, 16}});
    writeText(dir / "bad.tif", "not a tiff");
    DecodeAhead ahead(eager());
    ahead.want({file("a.tif"), file("b.tif"), file("bad.tif")});
    ahead.waitUntilIdle();
    EXPECT_GT(ahead.heldBytes(), 0u);

    auto a = ahead.take(file("a.tif"));
    ASSERT_TRUE(a);
    EXPECT_EQ(sizeOf(*a), (PageSize{40, 30}));
    EXPECT_EQ(a->frameCount(imaging::kFrameDimensionPage), 2u);
    EXPECT_FALSE(ahead.take(file("a.tif"))) << "handed out twice";
    EXPECT_FALSE(ahead.take(file("bad.tif"))) << "a failed load is not held";

    ahead.want({file("a.tif")});  // b is not wanted any more
    EXPECT_FALSE(ahead.take(file("b.tif")));
    ahead.want({});
    ahead.waitUntilIdle();
    EXPECT_EQ(ahead.heldBytes(), 0u);
}

// The next page of the file on display is decoded ahead, and Page Down takes
// it; it goes only to the file it was read from, unchanged since.
TEST_F(DecodeAheadTest, TheNextPageGoesOnlyToTheFileItWasReadFrom) {
    writePages(dir / "a.tif", {{40, 30}, {20, 10}, {12, 8}});
    const files::FileIdentity loaded = *files::identify(file("a.tif"));
    DecodeAhead ahead(eager());
    const DecodeAhead::PageOf next{file("a.tif"), 1};
    const auto held = [&] {
        ahead.want({}, {}, next);
        ahead.waitUntilIdle();
        return ahead.heldBytes() > 0;
    };
    ASSERT_TRUE(held());
    files::FileIdentity other = loaded;
    other.size += 1;
    EXPECT_FALSE(ahead.takePage(next, {}, other)) << "another file's identity";
    ASSERT_TRUE(held());
    auto page = ahead.takePage(next, {}, loaded);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->activeFrame(), 1u);
    EXPECT_EQ(sizeOf(*page), (PageSize{20, 10}));
    EXPECT_TRUE(page->activePagePrepared());
    ASSERT_TRUE(held());
    replaceByRename(dir / "a.tif", {{40, 30}, {21, 11}});
    EXPECT_FALSE(ahead.takePage(next, {}, loaded)) << "changed on disk since";

    // The view takes it on Page Down and shows it as a fresh decode would.
    // Alone in its folder: no neighbour is held besides the page.
    std::filesystem::create_directory(dir / "solo");
    writePages(dir / "solo" / "b.tif", {{40, 30}, {20, 10}});
    view->SetDecodeAhead(&ahead);
    open(dir / "solo" / "b.tif");
    ahead.waitUntilIdle();
    ASSERT_GT(ahead.heldBytes(), 0u);
    view->OnCommand(viewer::ID_PAGE_NEXT);
    EXPECT_EQ(ahead.heldBytes(), 0u) << "the page held was taken";
    std::int32_t w = 0, h = 0;
    view->m_pImage->GetDisplaySize(w, h);
    EXPECT_EQ((PageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}),
              (PageSize{20, 10}));
    view->SetDecodeAhead(nullptr);
}

TEST_F(DecodeAheadTest, AFileChangedAfterItWasDecodedIsNotHandedOut) {
    const std::filesystem::path f = dir / "f.tif";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"replaced by rename", [&] { replaceByRename(f, {{24, 16}}); }},
        {"rewritten in place", [&] { writePages(f, {{24, 17}}); }},
        {"touched", [&] {
             const timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         }},
        {"deleted", [&] { std::filesystem::remove(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePages(dir / "f.tif", {{24, 16}});
        DecodeAhead ahead(eager());
        ahead.want({file("f.tif")});
        ahead.waitUntilIdle();
        ASSERT_GT(ahead.heldBytes(), 0u);
        c.change();
        EXPECT_FALSE(ahead.take(file("f.tif")));
    }
}

TEST_F(DecodeAheadTest, AnotherWindowSizeMattersOnlyToAPageDecodedReducedForIt) {
    FixturePage jpeg;
    jpeg.width = 640;
    jpeg.height = 480;
    jpeg.compression = 7;  // JPEG
    jpeg.rowsPerStrip = 16;
    ASSERT_TRUE(writeFixtureTiff(dir / "photo.tif", {jpeg}));
    writePages(dir / "grey.tif", {{640, 480}});
    struct Case {
        const char* file;
        bool handedOutForAnotherBox;
    };
    for (const Case c : {Case{"photo.tif", false}, Case{"grey.tif", true}}) {
        SCOPED_TRACE(c.file);
        DecodeAhead ahead(eager());
        ahead.want({file(c.file)}, {100, 80});
        ahead.waitUntilIdle();
        ASSERT_GT(ahead.heldBytes(), 0u);
        EXPECT_EQ(static_cast<bool>(ahead.take(file(c.file), {800, 600})), c.handedOutForAnotherBox);
        ahead.want({file(c.file)}, {100, 80});
        ahead.waitUntilIdle();
        EXPECT_TRUE(ahead.take(file(c.file), {100, 80}));
    }
}

TEST_F(DecodeAheadTest, HeldPagesStayWithinTheBudget) {
    // Each page is 300 x 300 grey: about 90 KB decoded. The budget holds two.
    constexpr std::size_t kPage = 300 * 300;
    constexpr std::size_t kBudget = kPage * 5 / 2;
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back(file("p" + std::to_string(100 + i) + ".tif"));
        writePages(files.back(), {{300, 300}});
    }
    DecodeAhead ahead(eager(kBudget));
    for (std::size_t i = 0; i < files.size(); ++i) {
        ahead.want({files[(i + 1) % files.size()], files[(i + 2) % files.size()],
                    files[(i + 3) % files.size()]});
        ahead.waitUntilIdle();
        EXPECT_LE(ahead.heldBytes(), kBudget) << "at file " << i;
        EXPECT_GE(ahead.heldBytes(), 2 * kPage) << "at file " << i;
        EXPECT_TRUE(ahead.take(files[(i + 1) % files.size()])) << "at file " << i;
    }

    DecodeAhead tiny(eager(kPage / 2));  // no page fits: none is kept
    tiny.want({files[0]});
    tiny.waitUntilIdle();
    EXPECT_EQ(tiny.heldBytes(), 0u);
    EXPECT_FALSE(tiny.take(files[0]));
}

// The same steps through a folder, with and without decoding ahead, leave
// the same files and show the same pages.
class FolderWithDecodeAhead : public ViewerTest {
  protected:
    struct Seen {
        std::string path;
        std::int32_t page = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::size_t messages = 0;
        std::vector<imaging::Pixel> pixels;  // the window as drawn
        bool operator==(const Seen&) const = default;
    };

    Seen seen() {
        Seen s;
        s.path = view->m_pImage->m_strPath;
        s.page = view->m_pImage->m_nCurPage;
        if (view->IsImageLoaded()) view->m_pImage->GetDisplaySize(s.width, s.height);
        s.messages = ui.messages.size();
        s.pixels.assign(window.pixels().begin(), window.pixels().end());
        return s;
    }

    // Runs the steps in a fresh folder; returns what was seen after each, and
    // the folder's files with their bytes at the end.
    std::pair<std::vector<Seen>, std::vector<std::string>> walk(DecodeAhead* ahead) {
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(e.path());
        writePages(dir / "a.tif", {{40, 30}, {30, 20}, {1200, 900}});
        writePages(dir / "b.tif", {{24, 16}});
        writePages(dir / "c.tif", {{50, 10}});
        writeText(dir / "d.tif", "broken");
        view->SetDecodeAhead(ahead);
        open(dir / "a.tif");
        std::vector<Seen> trail{seen()};
        const auto step = [&](const std::function<void()>& f) {
            if (ahead) ahead->waitUntilIdle();
            f();
            trail.push_back(seen());
        };
        const auto right = [&] { view->GoToFile(view->m_nCurFile + 1); };
        const auto left = [&] { view->GoToFile(view->m_nCurFile - 1); };
        const auto pageDown = [&] { view->OnCommand(viewer::ID_PAGE_NEXT); };
        const auto pageUp = [&] { view->OnCommand(viewer::ID_PAGE_PREVIOUS); };
        step(pageDown);  // page 1, decoded ahead
        step([&] { view->m_pImage->RotateRight(); });
        step(pageDown);  // page 2, a large one
        step(pageUp);    // page 1 again, turned
        step([&] { view->m_pImage->RotateLeft(); });
        step(pageUp);
        step([&] { view->m_pImage->RotateRight(); });
        step(right);  // commits a's turn on leaving it
        step(left);   // a again, as written
        step(left);   // wraps to the broken d: the message
        step(left);   // c
        step([&] { replaceByRename(dir / "b.tif", {{33, 22}}); });
        step(left);  // b as it is now on disk
        step([&] { view->OnDelete(); });  // b goes: c takes its place
        step(right);                       // d
        step(right);                       // wraps to a
        std::vector<std::string> files;
        for (const std::string& n : folderNames(dir.path())) files.push_back(n + ":" + fileBytes(dir / n));
        view->SetDecodeAhead(nullptr);
        return {trail, files};
    }
};

TEST_F(FolderWithDecodeAhead, ShowsAndWritesWhatTheViewerShowsWithoutIt) {
    const auto without = walk(nullptr);
    DecodeAhead ahead(eager());
    const auto with = walk(&ahead);
    ASSERT_EQ(with.first.size(), without.first.size());
    for (std::size_t i = 0; i < with.first.size(); ++i) {
        EXPECT_EQ(with.first[i].path, without.first[i].path) << "step " << i;
        EXPECT_EQ(with.first[i].page, without.first[i].page) << "step " << i;
        EXPECT_TRUE(with.first[i].pixels == without.first[i].pixels) << "step " << i;
        EXPECT_EQ(with.first[i].width, without.first[i].width) << "step " << i;
        EXPECT_EQ(with.first[i].height, without.first[i].height) << "step " << i;
        EXPECT_EQ(with.first[i].messages - with.first[0].messages,
                  without.first[i].messages - without.first[0].messages)
            << "step " << i;
    }
    EXPECT_EQ(with.second, without.second);
    // b replaced on disk after it was decoded ahead shows its new size.
    EXPECT_EQ(with.first[13].width, 33);
    EXPECT_EQ(with.first[9].width, 30) << "a shown turned after the commit";
    EXPECT_EQ(with.first[3].width, 1200) << "the large page shown";
}

}  // namespace
}  // namespace vftv::test
