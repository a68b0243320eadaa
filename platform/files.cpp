#include "files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace vftv::files {
namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool caseInsensitiveLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(upperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(upperAscii(b[i]));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // names equal but for case: a fixed order all the same
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Flushes a file or folder to the disk; the rename that follows must not
// become visible before the data it names.
bool syncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::uint32_t monotonicMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

// Takes the advisory lock of the open folder `fd`; false when another process
// holds it (or the file system has no such locks).
bool lockFolder(int fd, bool wait) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Removes the folders in `parent` (open as `parentFd`) whose names start with `prefix` that no
// process holds. A link or file of such a name is not ours to remove.
void removeAbandonedFolders(int parentFd, const std::string& parent, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const int fd =
            ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (lockFolder(fd, false)) {
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
        ::close(fd);
    }
}

std::mutex clockMutex;
std::function<std::uint32_t()> testClock;

}  // namespace

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<FolderEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        entries.push_back({it->path().filename().string(), it->is_directory(typeError)});
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return caseInsensitiveLess(a.name, b.name);
    });
    return entries;
}

bool opensForReading(const std::string& path) {
    if (path.empty()) return false;
    // Non-blocking, so that a named pipe cannot hold the caller up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool userMayWrite(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<FileIdentity> identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.changedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

std::string resolveLinks(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool replaceFile(const std::string& source, const std::string& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        // Owner first: a change of owner clears the set-id bits that the mode
        // then restores. Only root may give a file away; others keep theirs.
        if (::chown(source.c_str(), old.st_uid, old.st_gid) != 0 && errno == EPERM) {
            [[maybe_unused]] const int ignored = ::chown(source.c_str(), -1, old.st_gid);
        }
        if (::chmod(source.c_str(), old.st_mode & 07777) != 0) return false;
    }
    // The data is on the disk already; the new owner and mode are flushed
    // with the rename, after it, so that a process killed in between rarely
    // leaves the finished file beside the old one.
    if (::rename(source.c_str(), target.c_str()) != 0) return false;
    syncPath(target, false);
    syncPath(folderOf(target), true);
    return true;
}

bool copyFile(const std::string& source, const std::string& target) {
    // A file the user may not write is not replaced, although the folder
    // would allow the rename.
    if (exists(target) && !userMayWrite(target)) return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    std::string temp = target + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // A new file gets the source's permission bits, as a copy does; a replaced
    // one keeps its own (replaceFile below).
    if (ok && !exists(target)) ok = ::fchmod(out, st.st_mode & 0777) == 0;
    if (ok) ok = ::fsync(out) == 0;  // replaceFile() takes the data as flushed
    if (::close(out) != 0) ok = false;
    ok = ok && replaceFile(temp, target);
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool createPrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(path);
    if (parent != path && parent != "." && !createPrivateFolder(parent)) return false;
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno != EEXIST) return false;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // The creation mask may have taken bits the owner needs.
    ::chmod(path.c_str(), 0700);
    return true;
}

FolderHold::~FolderHold() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

std::optional<FolderHold> createHeldFolder(const std::string& path,
                                           const std::string& abandonedPrefix) {
    const std::string parent = folderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return std::nullopt;
    // Another user who may write the parent could swap the one-page files
    // between their writing and their reading, or read them.
    struct stat st {};
    if (::fstat(parentFd, &st) != 0 || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(parentFd, 0700) != 0)) {
        ::close(parentFd);
        return std::nullopt;
    }
    // Sweeping and creating under the parent's lock: a folder just made is
    // held before any other process looks at it.
    const bool parentLocked = lockFolder(parentFd, true);
    if (parentLocked) removeAbandonedFolders(parentFd, parent, abandonedPrefix);
    std::optional<FolderHold> hold;
    if (::mkdirat(parentFd, name.c_str(), 0700) == 0) {
        const int fd =
            ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fchmod(fd, 0700);  // the creation mask may have taken bits the owner needs
            lockFolder(fd, false);
            hold.emplace(fd);
        } else {
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        }
    }
    ::close(parentFd);  // releases the parent's lock
    return hold;
}

bool removeFolderTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec && !exists(path);
}

std::string temporaryBaseFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/Temp";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) home = "/tmp";
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.cache/Temp";
}

std::uint32_t tickCount() {
    {
        std::lock_guard lock(clockMutex);
        if (testClock) return testClock();
    }
    return monotonicMilliseconds();
}

void setTickCountForTesting(std::function<std::uint32_t()> clock) {
    std::lock_guard lock(clockMutex);
    testClock = std::move(clock);
}

}  // namespace vftv::files
