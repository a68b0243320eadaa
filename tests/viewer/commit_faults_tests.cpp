// Commits that meet a hostile disk: full at every stage, the file replaced,
// rewritten or moved by another program after it was read, the temporary base
// unusable, a symbolic link in the file's place, leftovers of a killed commit.
// In every case the path holds the old file or the new one, whole, and
// nothing of the commit stays behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "viewer_fixture.h"

namespace vftv::test {
namespace {

namespace fs = std::filesystem;

const std::vector<PageSize> kThreePages = {{64, 48}, {40, 24}, {32, 56}};
const std::vector<PageSize> kPage2Turned = {{64, 48}, {24, 40}, {32, 56}};

class CommitFault : public ViewerTest {
  protected:
    void SetUp() override {
        writePages(dir / "a.tif", kThreePages);
        writePages(dir / "b.tif", {{16, 16}});
        original = fileBytes(dir / "a.tif");
    }
    // Opens `path` and turns its second page a quarter turn, leaving it on display.
    void turnPage2(const fs::path& path) {
        open(path);
        ASSERT_TRUE(view->IsImageLoaded());
        view->m_pImage->SelectPage(1);
        view->m_pImage->RotateRight();
    }
    // Forgets the turns of the file on display, so that opening the next file
    // commits nothing.
    void dropTurns() {
        if (!view->m_pImage) return;
        view->m_pImage->m_nAngle = 0;
        std::fill(view->m_pImage->m_arrPageAngles.begin(), view->m_pImage->m_arrPageAngles.end(),
                  0);
    }
    bool turnsPending() const { return view->IsImageLoaded() && !view->m_pImage->HasNoRotation(); }
    void expectNoLeftovers(const fs::path& folder) {
        for (const std::string& name : folderNames(folder))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_EQ(folderNames(tempBase()), std::vector<std::string>{});
    }
    std::string original;
};

// What another program does to the file or its folder between our reading it
// and the commit.
struct MeanwhileCase {
    const char* name;
    std::function<void(const fs::path& dir)> act;
    bool fileKeepsItsBytes;  // the other program's a.tif is left as it is
};

const std::string kOtherProgramsFile = "written by another program";

const MeanwhileCase kMeanwhile[] = {
    {"ReplacedByRename",
     [](const fs::path& dir) {
         writePages(dir / "a.tif.new", {{10, 10}});
         fs::rename(dir / "a.tif.new", dir / "a.tif");
     },
     true},
    {"RewrittenInPlace",
     [](const fs::path& dir) {
         std::ofstream(dir / "a.tif", std::ios::binary | std::ios::trunc) << kOtherProgramsFile;
     },
     true},
    {"PermissionsChanged", [](const fs::path& dir) { ::chmod((dir / "a.tif").c_str(), 0600); },
     false},
};

// A file another program replaced or rewrote is not overwritten with the
// turned pages of the file we read; a change of its permissions alone is no
// change of the file.
TEST_F(CommitFault, FileChangedByAnotherProgramIsNotOverwritten) {
    for (const MeanwhileCase& c : kMeanwhile) {
        SCOPED_TRACE(c.name);
        writePages(dir / "a.tif", kThreePages);
        turnPage2(dir / "a.tif");
        c.act(dir.path());
        const std::string theirs = fileBytes(dir / "a.tif");
        view->GoToFile(1);  // leaving the file commits it
        if (c.fileKeepsItsBytes) {
            EXPECT_EQ(fileBytes(dir / "a.tif"), theirs);
        } else {
            EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
        }
        expectNoLeftovers(dir.path());
        EXPECT_EQ(view->m_pImage->m_strPath, file("b.tif"));
    }
}

TEST_F(CommitFault, FolderRenamedMeanwhileWritesNothingAndKeepsTheTurns) {
    turnPage2(dir / "a.tif");
    const fs::path moved = dir.path().string() + "-moved";
    fs::rename(dir.path(), moved);
    view->OnFileSave();
    const bool pending = turnsPending();
    const std::string bytes = fileBytes(moved / "a.tif");
    const std::vector<std::string> names = folderNames(moved);
    fs::rename(moved, dir.path());
    EXPECT_EQ(bytes, original);
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_TRUE(pending);
    expectNoLeftovers(dir.path());

    view->OnFileSave();  // back in place: a later commit writes the turns
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
}

// The base of the temporary folders is unusable: nothing is written, the turns
// stay pending, and the file is as it was.
TEST_F(CommitFault, UnusableTemporaryBaseWritesNothing) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& base)> spoil;  // false: cannot be arranged here
    };
    const Case cases[] = {
        {"BaseIsAFile",
         [](const fs::path& base) {
             std::ofstream(base) << "x";
             return true;
         }},
        {"BaseOfAnotherUser",
         [](const fs::path& base) {
             fs::create_directory(base);
             return ::geteuid() == 0 && ::chown(base.c_str(), 65534, 65534) == 0;
         }},
        {"BaseNotWritable",
         [](const fs::path& base) {
             fs::create_directory(base);
             ::chmod(base.c_str(), 0500);
             return ::geteuid() != 0;  // root writes anyway
         }},
        {"CacheHomeNotWritable",
         [](const fs::path& base) {
             ::chmod(base.parent_path().c_str(), 0500);
             return ::geteuid() != 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tempBase());
        turnPage2(dir / "a.tif");
        if (!c.spoil(tempBase())) {
            ::chmod(cache.path().c_str(), 0700);
            dropTurns();
            continue;
        }
        view->OnFileSave();
        ::chmod(cache.path().c_str(), 0700);
        ::chmod(tempBase().c_str(), 0700);
        EXPECT_EQ(fileBytes(dir / "a.tif"), original);
        EXPECT_TRUE(turnsPending());
        EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"a.tif", "b.tif"}));
        if (fs::is_directory(tempBase())) {
            EXPECT_EQ(folderNames(tempBase()), std::vector<std::string>{});
        }
        dropTurns();
    }
}

// A file opened through a symbolic link is rewritten where it lies; the link
// stays a link to it.
TEST_F(CommitFault, CommitThroughALinkWritesTheFileItNames) {
    fs::create_directory(dir / "real");
    fs::rename(dir / "a.tif", dir / "real" / "a.tif");
    fs::create_symlink(fs::path("real") / "a.tif", dir / "a.tif");
    turnPage2(dir / "a.tif");
    view->OnFileSave();
    EXPECT_TRUE(fs::is_symlink(dir / "a.tif"));
    EXPECT_EQ(fs::read_symlink(dir / "a.tif"), fs::path("real") / "a.tif");
    EXPECT_EQ(readPages(dir / "real" / "a.tif"), kPage2Turned);
    expectNoLeftovers(dir.path());
    expectNoLeftovers(dir / "real");
    EXPECT_FALSE(turnsPending());
}

// A commit of the same millisecond holds the folder name: this one writes
// nothing rather than share it, and leaves the other's pages alone.
TEST_F(CommitFault, FolderOfARunningCommitIsNeitherSharedNorCleared) {
    files::setTickCountForTesting([] { return 555u; });
    ASSERT_TRUE(files::createPrivateFolder(tempBase().string()));
    const std::string running = (tempBase() / "VelloxTiff555").string();
    std::optional<files::FolderHold> other = files::createHeldFolder(running, "VelloxTiff");
    ASSERT_TRUE(other.has_value());
    writeText(fs::path(running) / "0.tif", "another commit's page");
    turnPage2(dir / "a.tif");
    view->OnFileSave();
    EXPECT_EQ(fileBytes(dir / "a.tif"), original);
    EXPECT_TRUE(turnsPending());
    EXPECT_EQ(readText(fs::path(running) / "0.tif"), "another commit's page");

    // Once the other commit is gone (a killed one holds nothing), its folder
    // is cleared by the next commit, which goes through.
    other.reset();
    files::setTickCountForTesting([] { return 556u; });
    view->OnFileSave();
    files::setTickCountForTesting(nullptr);
    EXPECT_EQ(readPages(dir / "a.tif"), kPage2Turned);
    expectNoLeftovers(dir.path());
}

// A file system of its own, mounted for the test, that can be filled up.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& where) : where_(where) {
        fs::create_directory(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=2m,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the disk until `free` bytes are left (in whole pages).
    bool leaveFree(std::uintmax_t free) {
        fs::remove(where_ / "filler");
        struct statvfs vfs {};
        if (::statvfs(where_.c_str(), &vfs) != 0) return false;
        const std::uintmax_t avail = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
        if (avail <= free) return true;
        const int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool ok = ::posix_fallocate(fd, 0, static_cast<off_t>(avail - free)) == 0;
        ::close(fd);
        return ok;
    }

  private:
    fs::path where_;
    bool mounted_ = false;
};

// The file and the temporary folders on one small disk, filled so that the
// commit runs out of room at each stage in turn: the temporary folder, the
// one-page files, the rebuilt file, its flush. The file is either unchanged
// (the turns pending, nothing left behind) or rewritten whole.
TEST_F(CommitFault, FullDiskAtEveryStageLosesNothing) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system (needs root)";
    const fs::path files = dir / "disk" / "files";
    fs::create_directory(files);
    const std::vector<PageSize> pages = {{300, 200}, {200, 300}, {250, 250}};
    std::vector<PageSize> turned = pages;
    std::swap(turned[1].width, turned[1].height);
    writePages(files / "a.tif", pages);
    const std::string before = fileBytes(files / "a.tif");
    ::setenv("XDG_CACHE_HOME", (dir / "disk" / "cache").c_str(), 1);
    const fs::path base = dir / "disk" / "cache" / "Temp";

    // Room for a commit is about twice the file (one-page files, then the
    // rebuilt file); steps of 8 KiB from nothing to well past that.
    const std::uintmax_t step = 8 * 1024;
    const std::uintmax_t last = 3 * before.size() + 4 * step;
    int unchanged = 0, rewritten = 0;
    for (std::uintmax_t free = 0; free <= last; free += step) {
        SCOPED_TRACE("free bytes " + std::to_string(free));
        fs::remove_all(dir / "disk" / "cache");
        fs::remove(files / "a.tif");
        fs::remove(dir / "disk" / "filler");
        writePages(files / "a.tif", pages);
        ASSERT_TRUE(disk.leaveFree(free));
        open(files / "a.tif");
        ASSERT_TRUE(view->IsImageLoaded());
        view->m_pImage->SelectPage(1);
        view->m_pImage->RotateRight();
        view->OnFileSave();

        const auto now = readPages(files / "a.tif");
        ASSERT_TRUE(now.has_value()) << "the path holds no whole TIFF file";
        if (fileBytes(files / "a.tif") == before) {
            ++unchanged;
            EXPECT_TRUE(turnsPending());
        } else {
            ++rewritten;
            EXPECT_EQ(*now, turned);
            EXPECT_FALSE(turnsPending());
        }
        EXPECT_EQ(folderNames(files), std::vector<std::string>{"a.tif"});
        if (fs::exists(base)) {
            EXPECT_EQ(folderNames(base), std::vector<std::string>{});
        }
        dropTurns();
    }
    EXPECT_GT(unchanged, 2);
    EXPECT_GT(rewritten, 0);
    RecordProperty("unchanged", unchanged);
    RecordProperty("rewritten", rewritten);
}

}  // namespace
}  // namespace vftv::test
