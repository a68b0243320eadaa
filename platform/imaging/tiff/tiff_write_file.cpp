#include "tiff_write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "positioned_io.h"

namespace vftv::imaging {

// libtiff writes a page as many small pieces (the data, the header's link
// patched, each tag's out-of-line value, the directory) with seeks between
// them. They are gathered in a window of the file and written with one
// positioned write: one system call a page instead of a seek and a write for
// each piece. Nobody else writes the file (it was created empty), so its size
// is known without asking.
struct TiffWriteFile::Io {
    int fd = -1;
    std::string linkPath;  // where a nameless file is linked once finished
    bool broken = false;   // a write failed, or the file was abandoned
    int closeError = 0;    // errno of a failed close, 0 when it succeeded
    toff_t pos = 0;        // where libtiff reads or writes next
    toff_t written = 0;    // end of what has reached the file
    toff_t handedOn = 0;   // end of what the disk was asked to start writing
    toff_t pendingAt = 0;  // file offset of pending[0]
    std::vector<char> pending;
};

namespace {

using Io = TiffWriteFile::Io;

constexpr std::size_t kPendingBytes = 256 * 1024;
// Written data is handed to the disk in steps of this much while the rest of
// the file is made, so that the fsync at the end waits for little more than
// the last step.
constexpr toff_t kWritebackStep = 2 * 1024 * 1024;

bool writeAt(int fd, const char* p, std::size_t size, toff_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

toff_t pendingEnd(const Io* io) {
    return io->pendingAt + io->pending.size();
}

// Asks the disk to start writing what has reached the file since the last
// step, without waiting for it (only a hint: the fsync at the end makes sure).
void startWriteback(Io* io) {
    if (io->written - io->handedOn < kWritebackStep) return;
    ::sync_file_range(io->fd, static_cast<off64_t>(io->handedOn),
                      static_cast<off64_t>(io->written - io->handedOn), SYNC_FILE_RANGE_WRITE);
    io->handedOn = io->written;
}

// Writes what is pending; false (and the file marked broken) when it fails.
bool flushPending(Io* io) {
    if (io->pending.empty()) return !io->broken;
    if (!io->broken && !writeAt(io->fd, io->pending.data(), io->pending.size(), io->pendingAt))
        io->broken = true;
    io->written = std::max(io->written, pendingEnd(io));
    io->pending.clear();
    if (!io->broken) startWriteback(io);
    return !io->broken;
}

// Whether `n` bytes at `pos` can join the window: inside it, or before or
// past it when the bytes between lie beyond everything written (a gap there
// reads as zeros either way). libtiff writes a directory's values, then the
// directory before them, then the page's data after them.
bool joinsWindow(const Io* io, toff_t pos, std::size_t n) {
    if (io->pending.empty()) return false;
    const toff_t lo = std::min(pos, io->pendingAt);
    const toff_t hi = std::max(pos + n, pendingEnd(io));
    if (hi - lo > kPendingBytes) return false;
    if (pos < io->pendingAt) return pos >= io->written;
    return pos <= pendingEnd(io) || pendingEnd(io) >= io->written;
}

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<Io*>(h);
    // libtiff reads back the directory it has just written to link the next.
    if (!io->pending.empty() && io->pos >= io->pendingAt && size >= 0 &&
        io->pos + static_cast<toff_t>(size) <= pendingEnd(io)) {
        std::memcpy(buf, io->pending.data() + (io->pos - io->pendingAt),
                    static_cast<std::size_t>(size));
        io->pos += static_cast<toff_t>(size);
        return size;
    }
    if (!flushPending(io)) return -1;
    const tmsize_t n = readAt(io->fd, buf, size, io->pos);
    if (n > 0) io->pos += static_cast<toff_t>(n);
    return n;
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<Io*>(h);
    if (io->broken || size < 0) return -1;
    const auto* p = static_cast<const char*>(buf);
    const auto n = static_cast<std::size_t>(size);
    if (!joinsWindow(io, io->pos, n)) {
        if (!flushPending(io)) return -1;
        if (n >= kPendingBytes) {
            if (!writeAt(io->fd, p, n, io->pos)) {
                io->broken = true;
                return -1;
            }
            io->written = std::max(io->written, io->pos + n);
            io->pos += n;
            startWriteback(io);
            return size;
        }
        if (io->pending.capacity() < kPendingBytes) io->pending.reserve(kPendingBytes);
        io->pendingAt = io->pos;
    }
    if (io->pos < io->pendingAt) {
        io->pending.insert(io->pending.begin(), io->pendingAt - io->pos, 0);
        io->pendingAt = io->pos;
    }
    const std::size_t at = io->pos - io->pendingAt;
    if (at + n > io->pending.size()) io->pending.resize(at + n, 0);
    std::memcpy(io->pending.data() + at, p, n);
    io->pos += n;
    return size;
}

toff_t sizeProc(thandle_t h) {
    const auto* io = static_cast<Io*>(h);
    return io->pending.empty() ? io->written : std::max(io->written, pendingEnd(io));
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<Io*>(h);
    return seekTo(io->pos, off, whence, sizeProc(h));
}

int closeProc(thandle_t h) {
    auto* io = static_cast<Io*>(h);
    if (io->fd < 0) return 0;
    // An abandoned file is marked broken first: its pending bytes are dropped.
    const bool flushed = flushPending(io);
    const int r = ::close(io->fd);
    io->closeError = r == 0 ? (flushed ? 0 : EIO) : (errno ? errno : EIO);
    io->fd = -1;
    return r;
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

Status createFailure(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return Status::FileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:  // a symbolic link where the output goes
            return Status::AccessDenied;
        default:
            return Status::Win32Error;
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file without a name in the folder of `path` (O_TMPFILE), linked under
// `path` only once it is finished: a process killed while writing leaves
// nothing behind. -1 where the file system or /proc cannot do this; errno
// then tells whether a named file can be tried instead (0) or not.
int openNameless(const std::string& path) {
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = 0;
        return -1;
    }
    const int fd = ::open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) errno = 0;
    return fd;
}

// Gives the finished nameless file `fd` the name `path`. A regular file of
// that name (an earlier rebuild) is replaced; anything else there is left and
// the link fails.
bool linkNameless(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        struct stat st {};
        if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::unlink(path.c_str()) != 0)
            return false;
    }
    return false;
}

}  // namespace

Status TiffWriteFile::create(const std::string& path, Format format,
                             std::unique_ptr<TiffWriteFile>& out) {
    out.reset();
    std::unique_ptr<TiffWriteFile> f(new (std::nothrow) TiffWriteFile);
    if (!f) return Status::OutOfMemory;
    f->messages_.reset(new (std::nothrow) TiffMessages);
    f->io_.reset(new (std::nothrow) Io);
    if (!f->messages_ || !f->io_) return Status::OutOfMemory;

    // The output lies beside the user's file, in a folder others may write; a
    // link planted under its name must not redirect the write elsewhere.
    struct stat planted {};
    if (::lstat(path.c_str(), &planted) == 0 && S_ISLNK(planted.st_mode))
        return createFailure(ELOOP);
    f->io_->fd = openNameless(path);
    if (f->io_->fd >= 0) {
        f->io_->linkPath = path;
    } else if (errno == 0) {
        f->io_->fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (f->io_->fd < 0) return createFailure(errno);

    const TiffOpenOptionsPtr opts = openOptionsFor(*f->messages_);
    if (!opts) return Status::OutOfMemory;
    std::string mode = "w";
    mode += format.bigTiff ? "8" : "4";
    mode += format.bigEndian ? "b" : "l";
    TIFF* tif = TIFFClientOpenExt(path.c_str(), mode.c_str(), f->io_.get(), readProc, writeProc,
                                  seekProc, closeProc, sizeProc, mapProc, unmapProc, opts.get());
    if (!tif) {
        closeProc(f->io_.get());
        return f->io_->broken ? Status::Win32Error : Status::OutOfMemory;
    }
    f->tif_.reset(tif);
    out = std::move(f);
    return Status::Ok;
}

TiffWriteFile::~TiffWriteFile() {
    if (tif_) {
        // Abandoned: closing must not write a directory for a half-made page.
        io_->broken = true;
        tif_.reset();
    }
    if (io_) closeProc(io_.get());
}

bool TiffWriteFile::broken() const {
    return io_->broken;
}

Status TiffWriteFile::finish(bool durable) {
    if (!tif_) return Status::WrongState;
    bool ok = !io_->broken && TIFFFlush(tif_.get()) == 1 && flushPending(io_.get());
    if (ok && durable) {
        int r;
        do {
            r = ::fsync(io_->fd);
        } while (r != 0 && errno == EINTR);
        ok = r == 0;
    }
    const bool linked = ok && !io_->linkPath.empty();
    if (linked) ok = linkNameless(io_->fd, io_->linkPath);
    if (!ok) io_->broken = true;
    tif_.reset();  // closes the descriptor through closeProc
    if (io_->closeError != 0) {
        if (linked && ok) ::unlink(io_->linkPath.c_str());
        ok = false;
    }
    return ok ? Status::Ok : Status::Win32Error;
}

}  // namespace vftv::imaging
