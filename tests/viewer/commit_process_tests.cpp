// Commits run by vftv-render in a child process, where the process itself
// must be limited: an unprivileged user facing a read-only file or folder, a
// file-size limit, and a kill at any moment of the commit. In every case the
// file's path holds either the old file or the new one, whole.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "viewer_fixture.h"

extern char** environ;

namespace vftv::test {
namespace {

constexpr uid_t kNobody = 65534;

// The first page, the one on display, is turned by "rotr".
const std::vector<PageSize> kPages = {{400, 300}, {300, 200}, {400, 400}};
const std::vector<PageSize> kTurned = {{300, 400}, {300, 200}, {400, 400}};

// A folder for the file and a cache home for the temporary folders.
class CommitProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "files");
        std::filesystem::create_directory(dir / "cache");
        writePages(file(), kPages);
        original = fileBytes(file());
    }
    std::filesystem::path file() const { return dir / "files" / "a.tif"; }
    std::filesystem::path tempBase() const { return dir / "cache" / "Temp"; }
    // vftv-render FILE --ops OPS with the cache home pointed into the test folder.
    std::string command(const std::string& ops) const {
        return "/usr/bin/env XDG_CACHE_HOME=" + shellQuote((dir / "cache").string()) + " " +
               shellQuote(renderTool()) + " " + shellQuote(file().string()) + " --ops " + ops;
    }
    TempDir dir;
    std::string original;
};

// How to run a command as a user without the right to write everything: as
// ourselves when we are not root, else through setpriv as nobody (the test
// folder is given to nobody). Nothing when neither works.
std::optional<std::string> unprivilegedPrefix(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return std::string();
    if (!haveTool("/usr/bin/setpriv")) return std::nullopt;
    std::error_code ec;
    ::chown(tree.c_str(), kNobody, kNobody);
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::chown(it->path().c_str(), kNobody, kNobody);
    const std::string prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // nobody must reach the tool and the folder.
    const CommandResult probe =
        runCommand(prefix + shellQuote(renderTool()) + " >/dev/null 2>&1; echo $?");
    if (probe.out != "2\n") return std::nullopt;
    if (runCommand(prefix + "test -w " + shellQuote(tree.string()) + " && echo ok").out != "ok\n")
        return std::nullopt;
    return prefix;
}

struct PermissionCase {
    const char* name;
    unsigned fileMode;
    unsigned folderMode;
    bool tmpStaysBeside;  // the finished rebuild is kept beside the file
};

void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.name;
}

class CommitWithoutWriteRight : public CommitProcess,
                                public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(CommitWithoutWriteRight, LeavesTheFileAsItWas) {
    const PermissionCase& c = GetParam();
    const auto prefix = unprivilegedPrefix(dir.path());
    if (!prefix) GTEST_SKIP() << "running as root and cannot run the tool as an unprivileged user";
    ::chmod(file().c_str(), c.fileMode);
    ::chmod((dir / "files").c_str(), c.folderMode);
    const CommandResult r = runCommand(*prefix + command("rotr,commit"), true);
    ::chmod((dir / "files").c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(fileBytes(file()), original);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    const auto tmp = std::filesystem::path(file().string() + ".tmp");
    if (c.tmpStaysBeside) {
        EXPECT_EQ(readPages(tmp), kTurned);
    } else {
        EXPECT_FALSE(std::filesystem::exists(tmp));
    }
    EXPECT_EQ(folderNames(tempBase()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitWithoutWriteRight,
                         ::testing::Values(PermissionCase{"ReadOnlyFile", 0444, 0755, true},
                                           PermissionCase{"ReadOnlyFolder", 0644, 0555, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeLimitCase {
    const char* name;
    int limitKiB;       // ulimit -f, in 1024-byte blocks
    bool ignoreSignal;  // SIGXFSZ ignored: writes fail with EFBIG instead
};

void PrintTo(const SizeLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class CommitBeyondFileSizeLimit : public CommitProcess,
                                  public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(CommitBeyondFileSizeLimit, KeepsTheOriginalWhole) {
    const SizeLimitCase& c = GetParam();
    ASSERT_GT(original.size(), static_cast<std::size_t>(c.limitKiB) * 1024);
    const std::string script = "ulimit -f " + std::to_string(c.limitKiB) + "; trap " +
                               (c.ignoreSignal ? "'' " : "- ") + "XFSZ; exec " +
                               command("rotr,commit");
    const CommandResult r = runCommand("/bin/bash -c " + shellQuote(script), true);
    EXPECT_EQ(fileBytes(file()), original);
    EXPECT_EQ(readPages(file()), kPages);
    if (c.ignoreSignal) {
        // The failed write is noticed: everything of the commit is cleaned up.
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
        EXPECT_EQ(folderNames(tempBase()), std::vector<std::string>{});
    } else {
        EXPECT_NE(r.exitCode, 0) << "the limit was not reached";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitBeyondFileSizeLimit,
                         ::testing::Values(SizeLimitCase{"OutputTooLargeSignalIgnored", 200, true},
                                           SizeLimitCase{"OutputTooLargeKilled", 200, false},
                                           SizeLimitCase{"PageFilesTooLargeSignalIgnored", 64,
                                                         true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts vftv-render on `file` with `ops`; its pid, or -1.
pid_t startTool(const std::filesystem::path& cache, const std::filesystem::path& file,
                const std::string& ops) {
    const std::string cacheVar = "XDG_CACHE_HOME=" + cache.string();
    const std::string tool = renderTool();
    const std::string path = file.string();
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/env"),
                               const_cast<char*>(cacheVar.c_str()),
                               const_cast<char*>(tool.c_str()),
                               const_cast<char*>(path.c_str()),
                               const_cast<char*>("--ops"),
                               const_cast<char*>(ops.c_str()),
                               nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// How many commits are killed: VFTV_COMMIT_KILLS when set (runs by hand use
// hundreds), else a number that keeps the suite quick.
int killCount() {
    const char* n = std::getenv("VFTV_COMMIT_KILLS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 40;
}

int runTool(const std::filesystem::path& cache, const std::filesystem::path& file,
            const std::string& ops) {
    const pid_t pid = startTool(cache, file, ops);
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Commits killed at random moments. The path always holds the old file or the
// new one, whole. A killed commit cannot clean up: its rebuilt file has no
// name until it is finished, and its temporary folder is cleared by the next
// commit. Only a kill in the moment between the rebuilt file getting its
// ".tmp" name and the rename leaves that file (finished, whole) beside.
TEST(InterruptedCommit, PathHoldsTheOldOrTheNewFileWholeAndNothingStays) {
    TempDir dir;
    const auto file = dir / "a.tif";
    const auto cache = dir / "cache";
    const auto base = cache / "Temp";
    const std::vector<PageSize> pages = {{900, 700}, {600, 900}, {900, 700},
                                         {700, 500}, {900, 700}, {500, 800}};
    std::vector<PageSize> turned = pages;
    std::swap(turned[0].width, turned[0].height);
    writePages(dir / "original.tif", pages);
    std::filesystem::create_directory(dir / "other");
    writePages(dir / "other" / "b.tif", {{16, 16}});
    const std::string original = fileBytes(dir / "original.tif");
    const auto restore = [&] {
        std::filesystem::copy_file(dir / "original.tif", file,
                                   std::filesystem::copy_options::overwrite_existing);
    };

    // A full run gives the new file and the time a commit takes here.
    restore();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runTool(cache, file, "rotr,commit"), 0);
    const auto runUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    ASSERT_EQ(readPages(file), turned);

    std::mt19937 random(20240917);
    std::uniform_int_distribution<long> delayUs(0, runUs * 11 / 10);
    const int kills = killCount();
    int sawOld = 0, sawNew = 0, foldersLeft = 0, tmpLeft = 0;
    for (int k = 0; k < kills; ++k) {
        const long delay = delayUs(random);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(runUs));
        restore();
        const pid_t pid = startTool(cache, file, "rotr,commit");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto now = readPages(file);
        ASSERT_TRUE(now) << "the path holds no whole TIFF file";
        if (*now == pages) {
            EXPECT_EQ(fileBytes(file), original);
            ++sawOld;
        } else {
            EXPECT_EQ(*now, turned);
            ++sawNew;
        }
        const auto tmp = std::filesystem::path(file.string() + ".tmp");
        if (std::filesystem::exists(tmp)) {
            ++tmpLeft;
            EXPECT_EQ(readPages(tmp), turned) << "a part-written file was left beside";
            std::filesystem::remove(tmp);
        }
        if (!folderNames(base).empty()) ++foldersLeft;
        // The next commit, of any file, clears what the killed one left.
        ASSERT_EQ(runTool(cache, dir / "other" / "b.tif", "rotr,commit"), 0);
        EXPECT_EQ(folderNames(base), std::vector<std::string>{});
        EXPECT_EQ(folderNames(dir / "other"), std::vector<std::string>{"b.tif"});
    }
    EXPECT_GT(sawOld, 0);
    std::printf("%d kills: %d old, %d new; %d left a temporary folder, %d a finished .tmp\n", kills,
                sawOld, sawNew, foldersLeft, tmpLeft);
    RecordProperty("kills", kills);
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
    RecordProperty("foldersLeft", foldersLeft);
    RecordProperty("tmpLeft", tmpLeft);
}

}  // namespace
}  // namespace vftv::test
