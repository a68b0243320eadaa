// File-type registration: the desktop entries and icons, mimeapps.list, the
// default as root, idempotence and quiet failure, all in temporary XDG folders.
#include "app/file_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/test_support.h"

namespace vftv::test {
namespace {

namespace fs = std::filesystem;

// The entry's file name is also the id under which mimeapps.list refers to it, as the two texts
// below show.
constexpr char kEntry[] = "VelloxFreeTiff.File.desktop";
constexpr char kIcon[] = "VelloxFreeTiff.File.svg";
constexpr char kIconBytes[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
// The whole group as it is written when the list has none. Associations form a list that ends with
// a semicolon, while the default below names a single entry without one.
constexpr char kAdded[] = "[Added Associations]\nimage/tiff=VelloxFreeTiff.File.desktop;\n";
constexpr char kDefault[] = "[Default Applications]\nimage/tiff=VelloxFreeTiff.File.desktop\n";

// Tests the effective user. Root is expected to claim the default as well, so some expected texts
// depend on this.
bool isRoot() {
    return ::geteuid() == 0;
}

// Asks the shell, which searches PATH as it stands at the time of the call. Tests use it to leave
// out checks whose tool is not installed.
bool haveOnPath(const std::string& tool) {
    return runCommand("command -v " + shellQuote(tool) + " >/dev/null").exitCode == 0;
}

// Creates a script with its parent folders. The mode becomes 0700, so the owner can run it.
void makeProgram(const fs::path& path, const std::string& script) {
    fs::create_directories(path.parent_path());
    writeText(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// Every file below `root` with its bytes and modification time.
using Snapshot = std::map<fs::path, std::pair<std::string, fs::file_time_type>>;
// Folders themselves are not recorded, so a new empty folder does not count as a change.
Snapshot snapshot(const fs::path& root) {
    Snapshot files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path()] = {readText(e.path()), e.last_write_time()};
    return files;
}

// Temporary files of an atomic write left behind (hidden files).
std::vector<fs::path> leftovers(const fs::path& root) {
    // Only regular files count; hidden folders such as .local or .config are legitimate results.
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().front() == '.')
            found.push_back(e.path());
    return found;
}

// Every XDG variable points into a fresh temporary folder; the variables are
// restored when it goes.
class Sandbox {
  public:
    // Sets the variables only. None of the folders is created here, so registration has to make
    // whatever it needs.
    Sandbox() {
        setVariable("HOME", home.string());
        setVariable("XDG_DATA_HOME", dataHome.string());
        setVariable("XDG_DATA_DIRS", systemData.string());
        setVariable("XDG_CONFIG_HOME", config.string());
        // Keeps the machine's own system-wide configuration out of the test.
        setVariable("XDG_CONFIG_DIRS", (tmp / "etc").string());
    }
    // The body runs before the members are destroyed, so the environment is restored while the
    // temporary folder still exists.
    ~Sandbox() {
        for (const auto& [name, value] : saved_) put(name, value);
    }

    // Sets (or with nothing, unsets) a variable for this test.
    void setVariable(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a variable saves its old value. A test that sets XDG_DATA_HOME
        // again after the constructor must not replace the saved original with the sandbox's path.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Unset and empty are kept apart, so a variable that did not exist is removed again
            // instead of being left empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put(name, value);
    }

    // The default program path is plain text to the test; nothing is created there.
    void registerProgram(const std::string& program = "/opt/vftv/bin/vftv") const {
        RegisterFileTypes(program, kIconBytes);
    }

    // Has to be declared before the paths: members are initialised in this order, and each path
    // below is built from it or from one above it.
    TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path dataHome = tmp / "data";
    const fs::path systemData = tmp / "system";
    const fs::path config = tmp / "config";
    const fs::path userApps = dataHome / "applications";
    const fs::path systemApps = systemData / "applications";
    const fs::path mimeApps = config / "mimeapps.list";

  private:
    // Changes the environment of the whole process, which child processes started by a test then
    // inherit.
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // The value of each changed variable before the sandbox touched it; no value means it was
    // unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Compares the entry byte for byte in both folders. The icon is named by its full path beside the
// entry, so it does not depend on an icon theme.
TEST(Registration, WritesTheEntryAndItsIconInTheSystemAndUserFolders) {
    Sandbox s;
    s.registerProgram();
    for (const auto& folder : {s.systemApps, s.userApps}) {
        SCOPED_TRACE(folder);
        const fs::path entry = folder / kEntry;
        EXPECT_EQ(readText(entry),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Vellox Free Tiff Viewer\n"
                  "Comment=TIFF File\n"
                  "Icon=" +
                      (folder / kIcon).string() +
                      "\n"
                      "Exec=/opt/vftv/bin/vftv %f\n"
                      "MimeType=image/tiff;\n"
                      "Terminal=false\n"
                      "Categories=Graphics;Viewer;\n");
        EXPECT_EQ(readText(folder / kIcon), kIconBytes);
        // Menus and file managers of every user read the system entry.
        EXPECT_EQ(modeOf(entry), 0644u);
        // The validator is optional. Where it exists it must also print nothing, so a mere warning
        // fails the test too.
        if (haveTool("/usr/bin/desktop-file-validate")) {
            const auto check =
                runCommand("/usr/bin/desktop-file-validate " + shellQuote(entry.string()), true);
            EXPECT_EQ(check.exitCode, 0) << check.out;
            EXPECT_EQ(check.out, "");
        }
        if (haveOnPath("update-desktop-database")) {
            EXPECT_NE(
                readText(folder / "mimeinfo.cache").find("image/tiff=VelloxFreeTiff.File.desktop;"),
                std::string::npos)
                << "the folder's MIME cache was not rebuilt";
        }
    }
}

// The program path goes into Exec quoted as desktop entries ask, and GLib's
// launcher starts the very program from it with the file as one argument.
TEST(Registration, ExecStartsProgramsInOddlyNamedFolders) {
    Sandbox s;
    struct Case {
        const char* folder;
        const char* exec;  // '@' stands for the folder holding the case's folder
        bool glibStarts;   // GLib looks the program up before undoubling '%'
    };
    // Two layers of escaping meet here. Inside quotes, a double quote, '$', a backtick or a
    // backslash gets a backslash; the entry file then doubles every backslash. So quote"d becomes
    // quote\\"d, and back\slash becomes back\\\\slash. The tab row has a real tab in the folder
    // name and the two characters \t in the entry. A percent sign is doubled, since a single one
    // starts a field code such as %f.
    const Case cases[] = {
        {"plain", "Exec=@/plain/vftv %f", true},
        {"with space", R"(Exec="@/with space/vftv" %f)", true},
        {"quote\"d", R"(Exec="@/quote\\"d/vftv" %f)", true},
        {"$HOME", R"(Exec="@/\\$HOME/vftv" %f)", true},
        {"`id`", R"(Exec="@/\\`id\\`/vftv" %f)", true},
        {"back\\slash", R"(Exec="@/back\\\\slash/vftv" %f)", true},
        {"it's;(x)", R"(Exec="@/it's;(x)/vftv" %f)", true},
        {"tab\there", R"(Exec="@/tab\there/vftv" %f)", true},
        {"100%", "Exec=@/100%%/vftv %f", false},
    };
    const fs::path odd = s.tmp / "odd";
    const bool haveGio = haveOnPath("gio");
    const fs::path out = s.tmp / "launched";
    // The launched script inherits this variable and learns from it where to report.
    s.setVariable("VFTV_LAUNCH_OUT", out.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path program = odd / c.folder / "vftv";
        // The script writes its own path and first argument to a side file and then renames it.
        // The report therefore appears complete, and the wait below cannot read half of it.
        makeProgram(program,
                    "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$1\" > \"$VFTV_LAUNCH_OUT.part\"\n"
                    "mv \"$VFTV_LAUNCH_OUT.part\" \"$VFTV_LAUNCH_OUT\"\n");
        s.registerProgram(program.string());

        std::string expected = c.exec;
        expected.replace(expected.find('@'), 1, odd.string());
        std::string exec;
        std::istringstream entry(readText(s.userApps / kEntry));
        // If the entry had no Exec line, `exec` would stay empty and the comparison below would
        // fail.
        for (std::string line; std::getline(entry, line);)
            if (line.rfind("Exec=", 0) == 0) exec = line;
        EXPECT_EQ(exec, expected);

        // The text of the line has been checked by now; only the real launch is left out.
        if (!haveGio || !c.glibStarts) continue;
        // A report left by the previous case would end the wait at once and be compared with the
        // wrong program.
        fs::remove(out);
        // The space in the name shows that the file arrives as one argument and is not split in
        // two.
        const std::string file = "/srv/scans/page one.tif";
        const auto launch = runCommand(
            "gio launch " + shellQuote((s.userApps / kEntry).string()) + " " + shellQuote(file),
            true);
        ASSERT_EQ(launch.exitCode, 0) << launch.out;
        // gio returns once the program is started; wait for what it wrote.
        for (int i = 0; i < 1000 && !fs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(readText(out), program.string() + "\n" + file + "\n");
    }
    // Comes last, so the Exec lines of all cases are compared even where nothing can be launched.
    if (!haveGio) GTEST_SKIP() << "gio missing: the entries were not started";
}

TEST(Registration, MergesIntoAnExistingMimeAppsList) {
    Sandbox s;
    struct Case {
        const char* name;
        const char* before;     // nothing: no file
        std::string afterUser;  // as a user
        std::string afterRoot;  // as root; empty: afterUser + "\n" + the default group
    };
    // A std::string, because the rows below append it to plain literals, and two literals cannot
    // be joined with '+'.
    const std::string added = kAdded;
    // Between them the rows keep foreign groups, comments and blank lines as they are, add our
    // entry after existing viewers, and leave a list that already names it unchanged. In the
    // second row root replaces the previous default for TIFF, while an ordinary user leaves it
    // alone.
    const Case cases[] = {
        {"no file", nullptr, added, ""},
        {"other groups kept, ours added at the end",
         "[Default Applications]\nimage/png=viewer.desktop\nimage/tiff=other.desktop\n\n"
         "[Removed Associations]\ntext/plain=x.desktop;\n",
         "[Default Applications]\nimage/png=viewer.desktop\nimage/tiff=other.desktop\n\n"
         "[Removed Associations]\ntext/plain=x.desktop;\n\n" +
             added,
         "[Default Applications]\nimage/png=viewer.desktop\n"
         "image/tiff=VelloxFreeTiff.File.desktop\n\n"
         "[Removed Associations]\ntext/plain=x.desktop;\n\n" +
             added},
        {"other viewers of TIFF kept, ours last",
         "[Added Associations]\nimage/png=a.desktop;\nimage/tiff=gimp.desktop;eog.desktop;\n",
         "[Added Associations]\nimage/png=a.desktop;\n"
         "image/tiff=gimp.desktop;eog.desktop;VelloxFreeTiff.File.desktop;\n",
         ""},
        {"list without final semicolon, spaces around '='",
         "[Added Associations]\nimage/tiff = gimp.desktop\n",
         "[Added Associations]\nimage/tiff=gimp.desktop;VelloxFreeTiff.File.desktop;\n", ""},
        {"ours listed already",
         "[Added Associations]\nimage/tiff=a.desktop;VelloxFreeTiff.File.desktop;b.desktop;\n",
         "[Added Associations]\nimage/tiff=a.desktop;VelloxFreeTiff.File.desktop;b.desktop;\n", ""},
        {"group without the key: ours after its last line",
         "# mine\n[Added Associations]\nimage/png=a.desktop;\n\nimage/gif=b.desktop;\n\n"
         "[Other]\nk=v\n",
         "# mine\n[Added Associations]\nimage/png=a.desktop;\n\nimage/gif=b.desktop;\n"
         "image/tiff=VelloxFreeTiff.File.desktop;\n\n[Other]\nk=v\n",
         ""},
        {"no final newline", "[Other]\nk=v", "[Other]\nk=v\n\n" + added, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one sandbox, so the list written by the previous one has to go first.
        fs::remove_all(s.config);
        if (c.before) {
            fs::create_directories(s.config);
            writeText(s.mimeApps, c.before);
        }
        s.registerProgram();
        // With no file as the start, a user gets just the added group; root gets that group, an
        // empty line and the default group. The rows with their own text for root are those where
        // a default group already exists.
        const std::string expected = !isRoot()              ? c.afterUser
                                     : !c.afterRoot.empty() ? c.afterRoot
                                                            : c.afterUser + "\n" + kDefault;
        EXPECT_EQ(readText(s.mimeApps), expected);
    }
}

TEST(Registration, SecondStartChangesNothing) {
    Sandbox s;
    fs::create_directories(s.config);
    writeText(s.mimeApps, "[Added Associations]\nimage/tiff=gimp.desktop;\n\n[Other]\nk=v\n");
    // The space forces quoting in Exec, so the second run also has to recognise a quoted line as
    // unchanged.
    s.registerProgram("/opt/Vellox Tiff/vftv");
    // Backdated, so that a rewrite shows even within the clock's resolution.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // The snapshot is taken only for its paths here; every file is then dated about 400 days back.
    for (const auto& [path, content] : snapshot(s.tmp.path())) fs::last_write_time(path, past);
    // Taken again after the backdating, since these are the times the second run must leave alone.
    const Snapshot first = snapshot(s.tmp.path());

    s.registerProgram("/opt/Vellox Tiff/vftv");
    const Snapshot second = snapshot(s.tmp.path());
    // Equal counts rule out new files, and the loop below rules out missing, altered or rewritten
    // ones. Any MIME cache in the folders is covered as well.
    EXPECT_EQ(second.size(), first.size());
    for (const auto& [path, content] : first) {
        SCOPED_TRACE(path);
        // Has to stop the test here, because at() below would throw for a missing path.
        ASSERT_TRUE(second.count(path));
        EXPECT_EQ(second.at(path).first, content.first);
        EXPECT_TRUE(second.at(path).second == content.second) << "rewritten";
    }
}

// Whatever stands in the way of one write, the others are still made, and no
// temporary file is left behind.
TEST(Registration, SkipsPlacesItCannotWrite) {
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> obstruct;
        // Lists what must exist in spite of the obstacle, not everything that may. Root can still
        // write to the read-only folder, and the first case holds for root too.
        std::vector<fs::path> written;  // below the temporary folder
    };
    const fs::path user = fs::path("data/applications") / kEntry;
    const fs::path system = fs::path("system/applications") / kEntry;
    const fs::path list = "config/mimeapps.list";
    // The obstacles cover each target in turn. Even root cannot create a folder in /proc, and a
    // regular file cannot be renamed over a folder, so these cases work for every user.
    const Case cases[] = {
        {"system folder read-only (no effect on root)",
         [](Sandbox& t) {
             fs::create_directories(t.systemApps);
             fs::permissions(t.systemApps, fs::perms(0555));
         },
         {user, list}},
        {"system folder where none may be made",
         [](Sandbox& t) { t.setVariable("XDG_DATA_DIRS", "/proc/vftv-none"); },
         {user, list}},
        {"a file in place of the user's applications folder",
         [](Sandbox& t) {
             fs::create_directories(t.dataHome);
             writeText(t.userApps, "x");
         },
         {system, list}},
        {"a folder in place of the user's entry",
         [](Sandbox& t) { fs::create_directories(t.userApps / kEntry / "x"); },
         {system, list}},
        {"a folder in place of mimeapps.list",
         [](Sandbox& t) { fs::create_directories(t.mimeApps / "x"); },
         {user, system}},
        {"configuration folder under a file",
         [](Sandbox& t) {
             writeText(t.tmp / "file", "x");
             t.setVariable("XDG_CONFIG_HOME", (t.tmp / "file" / "config").string());
         },
         {user, system}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox for each case; its destructor also takes back the variables that an
        // obstacle changed.
        Sandbox t;
        // Has to run after the sandbox has set its variables and before registration reads them.
        c.obstruct(t);
        t.registerProgram();
        for (const auto& file : c.written) EXPECT_TRUE(fs::is_regular_file(t.tmp / file)) << file;
        EXPECT_EQ(leftovers(t.tmp.path()), std::vector<fs::path>{});
    }
}

// Unset, empty and relative values are ignored: the defaults below HOME are
// used, and nothing is written relative to the working folder.
TEST(Registration, UnusableVariablesFallBackToTheDefaults) {
    // The three values in order: variable unset, set but empty, and set to a path that is not
    // absolute.
    const std::optional<std::string> values[] = {std::nullopt, "", "relative/dir"};
    const fs::path cwd = fs::current_path();
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("(unset)"));
        Sandbox t;
        t.setVariable("XDG_DATA_HOME", value);
        t.setVariable("XDG_CONFIG_HOME", value);
        // A relative entry and an empty one come before the usable folder. The system entry is
        // expected in that folder, the first absolute one in the list.
        t.setVariable("XDG_DATA_DIRS", "relative/sys::" + t.systemData.string() + ":/usr/share");
        const fs::path work = t.tmp / "work";
        fs::create_directories(work);
        // Registration runs inside an empty folder, so any path wrongly taken as relative would
        // leave something there for the last check to find.
        fs::current_path(work);
        t.registerProgram();
        // Restored before the sandbox goes, since the working folder lies inside the tree that is
        // about to be deleted.
        fs::current_path(cwd);

        EXPECT_TRUE(fs::is_regular_file(t.home / ".local/share/applications" / kEntry));
        EXPECT_TRUE(fs::is_regular_file(t.systemApps / kEntry));
        // Position 0 means that the list starts with this group. The rest is left open, because
        // root's default group follows it.
        EXPECT_EQ(readText(t.home / ".config/mimeapps.list").find(kAdded), 0u);
        // Base folders made for the user are private to them.
        EXPECT_EQ(modeOf(t.home / ".config"), 0700u);
        EXPECT_EQ(modeOf(t.home / ".local/share"), 0700u);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

// The folder reaches update-desktop-database as one argument: no shell reads it.
TEST(Registration, FolderNamesReachTheDatabaseToolIntact) {
    Sandbox s;
    if (!haveOnPath("update-desktop-database")) GTEST_SKIP() << "update-desktop-database missing";
    const fs::path work = s.tmp / "work";
    fs::create_directories(work);
    // Read by a shell, this name would run touch up to three times and leave files in the working
    // folder. Passed as one argument, it is just an odd folder name.
    const fs::path data = s.tmp / "d $(touch made) `touch made2`;touch made3";
    s.setVariable("XDG_DATA_HOME", data.string());
    const fs::path cwd = fs::current_path();
    fs::current_path(work);
    s.registerProgram();
    fs::current_path(cwd);
    // The cache can appear in this folder only if the tool was given the whole name; the empty
    // working folder below shows that no part of it was executed.
    EXPECT_TRUE(fs::is_regular_file(data / "applications" / "mimeinfo.cache"));
    EXPECT_TRUE(fs::is_empty(work));
}

TEST(Registration, SymlinkedMimeAppsListStaysALink) {
    Sandbox s;
    fs::create_directories(s.config);
    fs::create_directories(s.tmp / "dotfiles");
    writeText(s.tmp / "dotfiles/mimeapps.list", "[Other]\nk=v\n");
    // Replacing the path itself with a finished temporary file would turn the link into an
    // ordinary file and leave the linked list outdated. The new text has to land in the link's
    // target.
    fs::create_symlink(s.tmp / "dotfiles/mimeapps.list", s.mimeApps);
    s.registerProgram();
    EXPECT_TRUE(fs::is_symlink(s.mimeApps));
    // Compared as a beginning only, because root adds its default group after this text.
    EXPECT_EQ(
        readText(s.tmp / "dotfiles/mimeapps.list").find(std::string("[Other]\nk=v\n\n") + kAdded),
        0u);
}

// Only root claims the default, and the desktop's own tool then names our entry.
TEST(Registration, RootBecomesTheDefaultTiffViewer) {
    Sandbox s;
    const fs::path program = s.tmp / "bin" / "vftv";
    makeProgram(program, "#!/bin/sh\nexit 0\n");
    s.registerProgram(program.string());
    // The comparison works both ways: root must have the default group, and any other user must
    // not.
    const bool claimed = readText(s.mimeApps).find(kDefault) != std::string::npos;
    EXPECT_EQ(claimed, isRoot());
    // The check that matters to an ordinary user has been made by now; only the query is skipped.
    if (!isRoot()) GTEST_SKIP() << "not root: no default to query";
    if (!haveOnPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) missing";
    // The generic lookup, which reads mimeapps.list, not a desktop's own.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
        s.setVariable(name, std::nullopt);
    // Uses the sandbox's folders through the inherited variables, so the answer comes from the
    // list written above.
    const auto query = runCommand("xdg-mime query default image/tiff");
    EXPECT_EQ(query.out, std::string(kEntry) + "\n");
}

}  // namespace
}  // namespace vftv::test
