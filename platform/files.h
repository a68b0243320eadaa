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

// Deletes the file `path`, permanently.
bool removeFile(const std::string& path);

// Puts the finished file `source` in the place of `target` in one atomic
// rename, so `target` names either the old or the new file at every moment.
// `source` is flushed to disk first and takes the permission bits (and, where
// allowed, owner and group) of the file it replaces. Both lie in one folder.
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

// Removes `path` and everything in it. True when nothing is left.
bool removeFolderTree(const std::string& path);

// The folder under which the program keeps its temporary folders:
// $XDG_CACHE_HOME/Temp, or ~/.cache/Temp when that is not set (or not an
// absolute path). Not created here.
std::string temporaryBaseFolder();

// What the file system tells of a file's content: a file replaced (another
// inode), rewritten or touched since it was stamped has another stamp.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (symbolic links followed); nothing when
// there is none to stat.
std::optional<FileStamp> fileStamp(const std::string& path);

// Milliseconds of a monotonic clock, wrapping at 2^32.
std::uint32_t tickCount();

// Replaces the clock behind tickCount() (tests); an empty function restores it.
void setTickCountForTesting(std::function<std::uint32_t()> clock);

}  // namespace vftv::files
