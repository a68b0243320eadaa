#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The files and shell services the viewer calls: folder listing, opening
// checks, removing, replacing and copying files, private temporary folders and
// a millisecond tick count. Paths are absolute, '/'-separated, as bytes.
namespace vftv::files {

struct FolderEntry {
    std::string name;  // the entry's name, no folder
    bool isDirectory = false;
};

// The entries of `folder` (without "." and ".."), in case-insensitive ordinal
// order of their names: names compared with ASCII letters upper-cased, byte by
// byte, then by their exact bytes. This is the order the other platform's file
// system returns them in; callers do not sort. Nothing when the folder cannot
// be listed; a listing that fails half-way returns what was read.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder);

// True when `path` names a regular file (symbolic links followed) that this
// process can open for reading. Directories, pipes and devices are not files
// to open: reading them could block or mean nothing.
bool opensForReading(const std::string& path);

// True when something exists at `path` (a dangling symbolic link counts).
bool exists(const std::string& path);

// True when this user may write the existing file `path`, judged by its
// permission bits and the effective user (root may write anything).
bool userMayWrite(const std::string& path);

// What tells one file from another at a path: the file it names (device and
// inode, symbolic links followed), its size and its last change. A file that
// another program replaced (renamed over it) or rewrote in place has another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t changedNs = 0;  // modification time, nanoseconds
    bool operator==(const FileIdentity&) const = default;
};
// Nothing when `path` names no file.
std::optional<FileIdentity> identify(const std::string& path);

// The path of the file that `path` names, every symbolic link resolved, so a
// file reached through a link is written where it lies and the link stays.
// `path` itself when it does not resolve (missing, dangling).
std::string resolveLinks(const std::string& path);

// Deletes the file `path`, permanently.
bool removeFile(const std::string& path);

// Puts the finished file `source` in the place of `target` in one atomic
// rename, so `target` names either the old or the new file at every moment.
// `source`, whose data must be flushed to the disk already, takes the
// permission bits (and, where allowed, owner and group) of the file it
// replaces; these and the rename are flushed after it. Both lie in one folder.
bool replaceFile(const std::string& source, const std::string& target);

// Copies `source` to `target`, replacing a file of that name. The copy is
// written beside `target` under a temporary name and renamed into place, so a
// failed copy (a full disk) leaves an existing `target` as it was. A `target`
// this user may not write is left alone (false).
bool copyFile(const std::string& source, const std::string& target);

// Creates the folder `path` and any missing parents, each readable, writable
// and searchable by this user only (0700). True when `path` is a folder
// afterwards (also when it existed already; its permissions are then kept).
bool createPrivateFolder(const std::string& path);

// A temporary folder held by this process: while the hold lasts, no other
// process takes the folder for abandoned. A killed process holds nothing.
class FolderHold {
  public:
    explicit FolderHold(int fd) : fd_(fd) {}
    FolderHold(FolderHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderHold& operator=(FolderHold&&) = delete;
    FolderHold(const FolderHold&) = delete;
    ~FolderHold();

  private:
    int fd_;
};

// Creates the folder `path` anew (0700) inside its parent and holds it. The
// parent must be a folder of this user that no one else may write (it is
// tightened to 0700 when it is looser). First removes the folders beside it
// whose names start with `abandonedPrefix` and that no process holds: those a
// killed commit left. Nothing when the parent is unfit or `path` exists
// already (another commit of the same millisecond).
std::optional<FolderHold> createHeldFolder(const std::string& path,
                                           const std::string& abandonedPrefix);

// Removes `path` and everything in it. True when nothing is left.
bool removeFolderTree(const std::string& path);

// The folder under which the program keeps its temporary folders:
// $XDG_CACHE_HOME/Temp, or ~/.cache/Temp when that is not set (or not an
// absolute path). Not created here.
std::string temporaryBaseFolder();

// Milliseconds of a monotonic clock, wrapping at 2^32.
std::uint32_t tickCount();

// Replaces the clock behind tickCount() (tests); an empty function restores it.
void setTickCountForTesting(std::function<std::uint32_t()> clock);

}  // namespace vftv::files
