// The files layer: listing order, opening checks, atomic replacement,
// copying, private folders and the temporary base folder.
#include "platform/files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/common/test_support.h"

namespace vftv::test {
namespace {

namespace fs = std::filesystem;

// Directory iteration comes in no particular order, so the names are sorted before they are
// compared with literal lists. The sort goes by character code: '-' precedes '2', which puts
// "Vx-file" before "Vx2", and capitals precede small letters, which puts "other" last.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    // A null `value` removes the variable for the object's lifetime, which is a different case
    // from setting it to an empty string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string first, because the pointer from getenv may no
        // longer be valid once setenv or unsetenv has run.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty `old_` means the variable did not exist, so it is removed again and not left behind
    // as an empty one.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // The pointer is kept, not the text, so the name must outlive the object; the callers pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Files, ListsEntriesInCaseInsensitiveOrderWithTheirKind) {
    TempDir dir;
    for (const char* n : {"b.tif", "_x", "A.tif", "a.TIF", "Zeta", "beta", ".dot"})
        writeText(dir / n, "x");
    fs::create_directory(dir / "C-dir");
    // The folder is passed with a trailing slash here and without one in the "missing" check
    // below.
    const auto entries = files::listFolder(dir.path().string() + "/");
    ASSERT_TRUE(entries);
    std::vector<std::string> got;
    for (const auto& e : *entries) {
        got.push_back(e.name);
        EXPECT_EQ(e.isDirectory, e.name == "C-dir") << e.name;
    }
    // Letters compare as capitals ('A' < '_'), so "_x" comes after the
    // letters; names equal but for case keep a fixed order.
    EXPECT_EQ(got, (std::vector<std::string>{".dot", "A.tif", "a.TIF", "b.tif", "beta", "C-dir",
                                             "Zeta", "_x"}));
    // A folder that cannot be listed gives no result at all, which callers can tell from an empty
    // listing.
    EXPECT_FALSE(files::listFolder((dir / "missing").string()));
}

TEST(Files, OnlyRegularReadableFilesOpenForReading) {
    TempDir dir;
    writeText(dir / "f", "x");
    fs::create_directory(dir / "d");
    ::mkfifo((dir / "p").c_str(), 0600);
    // The link leads to a regular file, so it has to pass the check just as the file itself does.
    fs::create_symlink(dir / "f", dir / "link");
    EXPECT_TRUE(files::opensForReading((dir / "f").string()));
    EXPECT_TRUE(files::opensForReading((dir / "link").string()));
    EXPECT_FALSE(files::opensForReading((dir / "d").string()));
    // A plain open of a FIFO for reading waits for a writer. None exists here, so code that opened
    // it that way would hang the test and not merely fail it.
    EXPECT_FALSE(files::opensForReading((dir / "p").string()));  // and does not block
    EXPECT_FALSE(files::opensForReading((dir / "missing").string()));
    EXPECT_FALSE(files::opensForReading(""));
}

TEST(Files, ReplaceRenamesOverTheTargetKeepingItsPermissions) {
    TempDir dir;
    writeText(dir / "a.tif", "old");
    ::chmod((dir / "a.tif").c_str(), 0604);
    // The two files get different modes on purpose. A bare rename would bring 0600 along from the
    // temporary file, so finding 0604 afterwards proves that the target's own mode was carried
    // over.
    writeText(dir / "a.tif.tmp", "new");
    ::chmod((dir / "a.tif.tmp").c_str(), 0600);
    ASSERT_TRUE(files::replaceFile((dir / "a.tif.tmp").string(), (dir / "a.tif").string()));
    EXPECT_EQ(readText(dir / "a.tif"), "new");
    EXPECT_EQ(modeOf(dir / "a.tif"), 0604u);
    // The temporary name has to be gone, since the replacement is a move and not a copy.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.tif"});

    // A target that has gone is simply created.
    writeText(dir / "b.tmp", "b");
    EXPECT_TRUE(files::replaceFile((dir / "b.tmp").string(), (dir / "b.tif").string()));
    EXPECT_EQ(readText(dir / "b.tif"), "b");
    // A missing source must fail before the target is touched, so the next line still reads the
    // content of the first replacement.
    EXPECT_FALSE(files::replaceFile((dir / "none").string(), (dir / "a.tif").string()));
    EXPECT_EQ(readText(dir / "a.tif"), "new");
}

TEST(Files, CopyReplacesTheTargetOrLeavesItAsItWas) {
    TempDir dir;
    writeText(dir / "src.tif", std::string(300000, 's'));
    ::chmod((dir / "src.tif").c_str(), 0640);
    // With no target to take a mode from, the copy gets the source's 0640.
    ASSERT_TRUE(files::copyFile((dir / "src.tif").string(), (dir / "new.tif").string()));
    EXPECT_EQ(readText(dir / "new.tif"), readText(dir / "src.tif"));
    EXPECT_EQ(modeOf(dir / "new.tif"), 0640u);

    writeText(dir / "old.tif", "keep me");
    ::chmod((dir / "old.tif").c_str(), 0666);
    // An existing target keeps its own mode and not the source's 0640. Mode 0666 also shows that
    // the mode is set explicitly: under a usual umask of 022, a newly created file would end up as
    // 0644.
    ASSERT_TRUE(files::copyFile((dir / "src.tif").string(), (dir / "old.tif").string()));
    EXPECT_EQ(readText(dir / "old.tif"), readText(dir / "src.tif"));
    EXPECT_EQ(modeOf(dir / "old.tif"), 0666u);

    writeText(dir / "old.tif", "keep me");
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(files::copyFile((dir / "missing").string(), (dir / "old.tif").string()));
    // On Linux a folder can be opened read-only and fails only when it is read, so this error may
    // come later than that of a missing source. The target must survive both.
    EXPECT_FALSE(files::copyFile((dir / "sub").string(), (dir / "old.tif").string()));
    EXPECT_EQ(readText(dir / "old.tif"), "keep me");
    // The full listing also catches a temporary file left behind by one of the failed copies.
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"new.tif", "old.tif", "src.tif", "sub"}));
}

// Runs `body` in a child process as a user who may not write everything
// (nobody, when we are root); its result, or nothing when the child could not
// drop its rights.
std::optional<bool> asUnprivilegedUser(const std::function<bool()>& body) {
    // The child works on a copy of the parent's memory, so anything `body` changes in variables is
    // lost. The exit status alone carries the result back: 1 for true, 0 for false, 2 when the
    // rights could not be dropped.
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    // The child leaves through _exit, which runs no destructors or exit handlers. With a normal
    // return it would go on running the tests and would clean up the parent's temporary folder.
    if (pid == 0) {
        // The order matters: groups first, then the group id, the user id last. Once the user id
        // is dropped, the process no longer has the right to change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is also reported as nothing, so a crash in `body` is not mistaken
    // for false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

TEST(Files, ReadOnlyFilesAreNotWritableAndNotOverwrittenByACopy) {
    // The folder is opened to everyone so that the unprivileged child may create and rename files
    // in it. A refusal further down then comes from the mode of the file and not from that of the
    // folder.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    writeText(dir / "src.tif", "new");
    writeText(dir / "ro.tif", "keep me");
    ::chmod((dir / "src.tif").c_str(), 0644);
    ::chmod((dir / "ro.tif").c_str(), 0444);
    const std::string ro = (dir / "ro.tif").string();
    const std::string src = (dir / "src.tif").string();
    const auto mayWrite = asUnprivilegedUser([&] { return files::userMayWrite(ro); });
    if (!mayWrite) GTEST_SKIP() << "cannot run as a user without the right to write everything";
    EXPECT_FALSE(*mayWrite);
    // Renaming over a file needs rights on its folder, not on the file, so a copy that works by
    // replacement has to check the target's own mode. An empty result differs from false and fails
    // this check too.
    EXPECT_EQ(asUnprivilegedUser([&] { return files::copyFile(src, ro); }), false);
    EXPECT_EQ(readText(dir / "ro.tif"), "keep me");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"ro.tif", "src.tif"}));

    // A file open to everyone is writable, and a copy replaces it.
    writeText(dir / "open.tif", "old");
    ::chmod((dir / "open.tif").c_str(), 0666);
    const std::string open = (dir / "open.tif").string();
    EXPECT_EQ(asUnprivilegedUser([&] { return files::copyFile(src, open); }), true);
    EXPECT_EQ(readText(dir / "open.tif"), "new");
}

TEST(Files, PrivateFoldersAreMadeWithTheirParentsForThisUserOnly) {
    TempDir dir;
    // Mode 0700 under this mask gives 0500, a folder its owner cannot write to, so an ordinary
    // user could not create "x/y" inside "x" unless the mode is corrected at each level. The
    // result is stored and the mask put back before the assertion, which may leave the test early.
    const mode_t oldMask = ::umask(0277);  // even a mask that takes the owner's bits
    const bool made = files::createPrivateFolder((dir / "x/y/z").string());
    ::umask(oldMask);
    ASSERT_TRUE(made);
    for (const char* p : {"x", "x/y", "x/y/z"}) EXPECT_EQ(modeOf(dir / p), 0700u) << p;
    EXPECT_TRUE(files::createPrivateFolder((dir / "x/y").string()));  // exists: fine
    writeText(dir / "file", "x");
    // An existing folder is accepted, but a regular file is refused both as the folder itself and
    // as one of its parents.
    EXPECT_FALSE(files::createPrivateFolder((dir / "file").string()));
    EXPECT_FALSE(files::createPrivateFolder((dir / "file/sub").string()));

    writeText(dir / "x/y/z/0.tif", "x");
    EXPECT_TRUE(files::removeFolderTree((dir / "x").string()));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(Files, HeldFoldersAreNewPrivateAndClearWhatKilledCommitsLeft) {
    TempDir dir;
    const fs::path base = dir / "Temp";
    fs::create_directory(base);
    ::chmod(base.c_str(), 0775);  // looser than it should be: tightened
    // Nobody holds this folder and its name starts with the prefix "Vx", so the next creation has
    // to sweep it, contents included.
    fs::create_directory(base / "Vx1");
    writeText(base / "Vx1/0.tif", "left by a killed commit");
    writeText(base / "Vx-file", "not a folder: not ours to remove");
    fs::create_directory(dir / "elsewhere");
    writeText(dir / "elsewhere/keep", "x");
    // The link matches the prefix but is not a real folder. It must be neither removed nor
    // followed; following it would delete "elsewhere/keep".
    fs::create_directory_symlink(dir / "elsewhere", base / "Vx-link");
    fs::create_directory(base / "other");
    const auto path = [&](const char* name) { return (base / name).string(); };

    // The second argument is the prefix that selects what gets swept. "other" does not start with
    // it and therefore stays.
    std::optional<files::FolderHold> first = files::createHeldFolder(path("Vx2"), "Vx");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base / "Vx2"), 0700u);
    EXPECT_EQ(names(base), (std::vector<std::string>{"Vx-file", "Vx-link", "Vx2", "other"}));
    EXPECT_EQ(names(dir / "elsewhere"), std::vector<std::string>{"keep"});

    // While held, another commit neither clears the folder nor takes its name.
    writeText(base / "Vx2/0.tif", "mine");
    EXPECT_FALSE(files::createHeldFolder(path("Vx2"), "Vx").has_value());
    // Creating Vx3 sweeps again while `first` is still alive, so Vx2 and its file must come
    // through untouched.
    std::optional<files::FolderHold> second = files::createHeldFolder(path("Vx3"), "Vx");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(readText(base / "Vx2/0.tif"), "mine");

    // Released (as by a killed process): the next one clears it.
    first.reset();
    // The sweep now takes Vx2, whose hold has ended, and passes over Vx3, which `second` still
    // holds. The hold on Vx4 is a temporary object and ends with this statement.
    EXPECT_TRUE(files::createHeldFolder(path("Vx4"), "Vx").has_value());
    EXPECT_FALSE(fs::exists(base / "Vx2"));
    EXPECT_TRUE(fs::exists(base / "Vx3"));

    // A parent that is missing, or no folder.
    EXPECT_FALSE(files::createHeldFolder((dir / "missing/Vx5").string(), "Vx").has_value());
    EXPECT_FALSE(files::createHeldFolder(path("Vx-file") + "/Vx5", "Vx").has_value());
    // A parent of another user: someone else could swap the one-page files.
    if (::geteuid() == 0) {
        // Changing the owner takes root's rights, so this part runs for root alone.
        ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(files::createHeldFolder(path("Vx6"), "Vx").has_value());
        EXPECT_FALSE(fs::exists(base / "Vx6"));
        EXPECT_TRUE(fs::exists(base / "Vx3"));  // nothing swept there either
    }
}

TEST(Files, IdentityChangesWhenTheFileIsReplacedOrRewritten) {
    TempDir dir;
    writeText(dir / "a.tif", "one");
    const std::string a = (dir / "a.tif").string();
    const auto before = files::identify(a);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(files::identify(a), before);
    fs::create_symlink(dir / "a.tif", dir / "link.tif");
    EXPECT_EQ(files::identify((dir / "link.tif").string()), before);  // the file it names
    // The expected path goes through canonical because the temporary folder may itself lie behind
    // a link.
    EXPECT_EQ(files::resolveLinks((dir / "link.tif").string()),
              fs::canonical(dir / "a.tif").string());
    // A path that cannot be resolved comes back unchanged, not empty.
    EXPECT_EQ(files::resolveLinks((dir / "none.tif").string()), (dir / "none.tif").string());

    writeText(dir / "b.tif", "two");
    // "one" and "two" are both three bytes long, so the size cannot give the replacement away; the
    // identity has to rest on more than that.
    fs::rename(dir / "b.tif", dir / "a.tif");
    const auto renamed = files::identify(a);
    EXPECT_NE(renamed, before);
    {
        // This appends to the same file in place, growing it from three bytes to seven. The inner
        // block closes the stream, so the bytes are in the file before it is identified again.
        std::ofstream out(dir / "a.tif", std::ios::binary | std::ios::app);
        out << "more";
    }
    EXPECT_NE(files::identify(a), renamed);
    fs::remove(dir / "a.tif");
    EXPECT_FALSE(files::identify(a).has_value());
}

TEST(Files, TemporaryBaseFolderFollowsTheCacheHome) {
    {
        // The inner block ends this setting before the fallback cases begin.
        ScopedEnv cache("XDG_CACHE_HOME", "/some/cache");
        EXPECT_EQ(files::temporaryBaseFolder(), "/some/cache/Temp");
    }
    ScopedEnv home("HOME", "/home/someone");
    // Unset, empty and relative values all fall back to ".cache" under HOME. The cast gives the
    // list one element type, which a bare nullptr beside string literals would not.
    for (const char* cache : {static_cast<const char*>(nullptr), "", "relative/cache"}) {
        ScopedEnv c("XDG_CACHE_HOME", cache);
        EXPECT_EQ(files::temporaryBaseFolder(), "/home/someone/.cache/Temp");
    }
}

TEST(Files, TickCountIsMonotonicMillisecondsUnlessReplaced) {
    const std::uint32_t a = files::tickCount();
    const std::uint32_t b = files::tickCount();
    // The unsigned difference stays right when the counter wraps between the calls: from
    // 0xfffffffb to 5 it gives 10.
    EXPECT_LT(static_cast<std::uint32_t>(b - a), 1000u);
    files::setTickCountForTesting([] { return 42u; });
    EXPECT_EQ(files::tickCount(), 42u);
    // Null brings the real clock back; without it the fixed 42 would leak into later tests.
    files::setTickCountForTesting(nullptr);
    EXPECT_LT(static_cast<std::uint32_t>(files::tickCount() - a), 10000u);
}

}  // namespace
}  // namespace vftv::test
