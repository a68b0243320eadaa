#include "app/file_registration.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppName = "Vellox Free Tiff Viewer";
constexpr std::string_view kDescription = "TIFF File";
constexpr std::string_view kEntryName = "VelloxFreeTiff.File.desktop";
constexpr std::string_view kIconName = "VelloxFreeTiff.File.svg";
constexpr std::string_view kMimeType = "image/tiff";
constexpr std::string_view kAddedGroup = "Added Associations";
constexpr std::string_view kDefaultGroup = "Default Applications";
// Mode of a file we create; a file we replace keeps its own.
constexpr mode_t kNewFileMode = 0644;

// ---- where things go ----

// The value of `name` when it is an absolute path; unset, empty and relative
// values are to be ignored.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// A per-user base folder: the variable, or `fallback` below the home folder.
std::optional<fs::path> userBase(const char* variable, const char* fallback) {
    if (auto dir = absoluteVariable(variable)) return dir;
    if (auto home = homeFolder()) return *home / fallback;
    return std::nullopt;
}

// The first absolute entry of $XDG_DATA_DIRS, or its default's first entry.
fs::path systemDataFolder() {
    if (const char* dirs = std::getenv("XDG_DATA_DIRS")) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') return fs::path(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "/usr/local/share";
}

// `folder` as a folder, created when missing. A missing per-user base folder
// is made private (0700), as the base-directory rules ask.
bool makeFolder(const fs::path& folder, const std::optional<fs::path>& privateBase) {
    std::error_code ec;
    if (privateBase && !fs::exists(*privateBase, ec))
        vftv::files::createPrivateFolder(*privateBase);
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

// ---- files ----

// The file's bytes; an empty string when it does not exist; nothing when
// something else is there or it cannot be read, and then it is left alone.
std::optional<std::string> readExisting(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return std::string();
    if (ec || status.type() != fs::file_type::regular) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes `file` hold `content`, built from the file's present bytes (empty
// when there is none): written beside it under a temporary name and renamed
// into place, so readers see the old or the new file, never a part. A file
// whose content would stay the same is not touched. A symbolic link (a
// dotfiles manager's) is followed, so the link stays. True when it was written.
bool updateFile(const fs::path& file,
                const std::function<std::string(const std::string&)>& content) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        target = fs::canonical(file, ec);
        if (ec) return false;
    }
    const auto old = readExisting(target);
    if (!old) return false;
    const std::string bytes = content(*old);
    const bool existed = fs::exists(target, ec);
    if (existed && bytes == *old) return false;

    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temp = (target.parent_path() / hidden).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    if (ok && !existed) ok = ::fchmod(fd, kNewFileMode) == 0;
    if (ok) ok = ::fsync(fd) == 0;  // replaceFile() takes the data as flushed
    if (::close(fd) != 0) ok = false;
    ok = ok && vftv::files::replaceFile(temp, target.string());
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool writeFile(const fs::path& file, const std::string& bytes) {
    return updateFile(file, [&](const std::string&) { return bytes; });
}

// ---- the desktop entry ----

// A string value of a desktop entry: backslash and control characters take
// the value-level escapes.
std::string escapeValue(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One argument of an Exec key: one holding a reserved character goes in
// double quotes, inside which ", `, $ and \ take a backslash; a literal % is
// doubled, so it is not read as a field code. The value-level escapes come on
// top of this (escapeValue).
std::string execArgument(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    return quote ? out + '"' : out;
}

std::string desktopEntry(const std::string& programPath, const std::optional<fs::path>& icon) {
    std::string entry = "[Desktop Entry]\nType=Application\n";
    entry += "Name=" + std::string(kAppName) + "\n";
    entry += "Comment=" + std::string(kDescription) + "\n";
    if (icon) entry += "Icon=" + escapeValue(icon->string()) + "\n";
    entry += "Exec=" + escapeValue(execArgument(programPath)) + " %f\n";
    entry += "MimeType=" + std::string(kMimeType) + ";\n";
    entry += "Terminal=false\nCategories=Graphics;Viewer;\n";
    return entry;
}

// Writes the entry and its icon into `folder`. True when a file changed.
bool writeEntry(const fs::path& folder, const std::string& programPath, const std::string& iconSvg,
                const std::optional<fs::path>& privateBase) {
    if (!makeFolder(folder, privateBase)) return false;
    std::optional<fs::path> icon;
    bool changed = false;
    if (!iconSvg.empty()) {
        icon = folder / kIconName;
        changed = writeFile(*icon, iconSvg);
    }
    changed = writeFile(folder / kEntryName, desktopEntry(programPath, icon)) || changed;
    return changed;
}

// Rebuilds the folder's MIME cache; without a shell, so the folder's name is
// only ever an argument. Its output and result do not concern us.
void updateDesktopDatabase(const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    std::string tool = "update-desktop-database";
    std::string quiet = "-q";
    std::string dir = folder.string();
    char* argv[] = {tool.data(), quiet.data(), dir.data(), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// ---- mimeapps.list ----

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string_view> groupName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

// Sets `key` of `group` in the key file `text` to `update(old value)` (old
// value empty when the key is missing) and returns the new text. Every other
// line stays as it was; a missing key goes after the last line of the group's
// first occurrence, a missing group at the end. `update` returning the old
// value leaves the text untouched.
std::string setKey(const std::string& text, std::string_view group, std::string_view key,
                   const std::function<std::string(std::string_view)>& update) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // The key may stand in any occurrence of the group; a new one goes into
    // the first, after its last non-blank line.
    std::optional<std::size_t> keyLine, insertAt;
    bool inGroup = false, inFirst = false;
    for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
        const std::string_view line = trim(lines[i]);
        if (const auto name = groupName(line)) {
            inGroup = *name == group;
            inFirst = inGroup && !insertAt;
            if (inFirst) insertAt = i + 1;
            continue;
        }
        if (!inGroup || line.empty()) continue;
        if (inFirst) insertAt = i + 1;
        const auto eq = line.find('=');
        if (line.front() != '#' && eq != std::string_view::npos && trim(line.substr(0, eq)) == key)
            keyLine = i;
    }

    std::string_view old;
    if (keyLine)
        old = trim(std::string_view(lines[*keyLine]).substr(lines[*keyLine].find('=') + 1));
    const std::string value = update(old);
    if (keyLine && value == old) return text;

    const std::string newLine = std::string(key) + "=" + value;
    if (keyLine) {
        lines[*keyLine] = newLine;
    } else if (insertAt) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), newLine);
    } else {
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(1, '[');
        lines.back().append(group).append("]");
        lines.push_back(newLine);
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::optional<fs::path> mimeAppsList() {
    if (auto config = userBase("XDG_CONFIG_HOME", ".config")) return *config / "mimeapps.list";
    return std::nullopt;
}

void updateMimeApps(std::string_view group,
                    const std::function<std::string(std::string_view)>& update) {
    const auto list = mimeAppsList();
    if (!list || !makeFolder(list->parent_path(), list->parent_path())) return;
    updateFile(*list,
               [&](const std::string& old) { return setKey(old, group, kMimeType, update); });
}

}  // namespace

void RegisterAppCapabilities() noexcept {
    try {
        // Ours joins the applications already listed; it is added once.
        updateMimeApps(kAddedGroup, [](std::string_view old) {
            for (std::string_view rest = old; !rest.empty();) {
                const auto semicolon = rest.find(';');
                if (trim(rest.substr(0, semicolon)) == kEntryName) return std::string(old);
                if (semicolon == std::string_view::npos) break;
                rest.remove_prefix(semicolon + 1);
            }
            std::string value(old);
            if (!value.empty() && value.back() != ';') value += ';';
            return value + std::string(kEntryName) + ";";
        });
    } catch (...) {
        // Registration is a courtesy; the program starts without it.
    }
}

void RegisterFileTypes(const std::string& programPath, const std::string& iconSvg) noexcept {
    try {
        RegisterAppCapabilities();
        std::vector<fs::path> changed;
        if (!programPath.empty() && programPath.front() == '/') {
            const fs::path system = systemDataFolder() / "applications";
            if (writeEntry(system, programPath, iconSvg, std::nullopt)) changed.push_back(system);
            if (const auto data = userBase("XDG_DATA_HOME", ".local/share")) {
                const fs::path user = *data / "applications";
                if (writeEntry(user, programPath, iconSvg, data)) changed.push_back(user);
            }
        }
        // Only root may claim the default, as only an elevated process may
        // on the other platform.
        if (::geteuid() == 0)
            updateMimeApps(kDefaultGroup, [](std::string_view) { return std::string(kEntryName); });
        for (const auto& folder : changed) updateDesktopDatabase(folder);
    } catch (...) {
        // Registration is a courtesy; the program starts without it.
    }
}
