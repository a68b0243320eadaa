/*
 * Writes a TIFF through libtiff over a descriptor the class opens itself, so that failed writes,
 * syncs and closes can be noticed. The callbacks and the class share one Io: the first failed
 * write sets its broken flag, after which writeProc refuses further bytes. create() opens the file
 * and the libtiff handle, pages are written through that handle, and finish() flushes, syncs if
 * asked and closes. Destroying the object without finish() marks the file broken first and then
 * closes it.
 */
#include "tiff_write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace vftv::imaging {

struct TiffWriteFile::Io {
    int fd = -1;
    bool broken = false;  // a write failed, or the file was abandoned
    int closeError = 0;   // errno of a failed close, 0 when it succeeded
};

namespace {

using Io = TiffWriteFile::Io;

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<Io*>(h);
    auto* p = static_cast<char*>(buf);
    // read() may return less than asked, so a total below `size` means the end of the file.
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(io->fd, p + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<Io*>(h);
    if (io->broken) return -1;
    const auto* p = static_cast<const char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(io->fd, p + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // A count of zero is a failure too, since retrying it might never end.
        if (n <= 0) {
            io->broken = true;
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<Io*>(h);
    const off_t r = ::lseek(io->fd, static_cast<off_t>(off), whence);
    // toff_t is unsigned, so a failed seek reaches libtiff as all bits set, its error value.
    return r < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(r);
}

int closeProc(thandle_t h) {
    auto* io = static_cast<Io*>(h);
    if (io->fd < 0) return 0;
    const int r = ::close(io->fd);
    // Kept in Io because TIFFClose returns nothing; finish() reads it after the handle is gone.
    io->closeError = r == 0 ? 0 : (errno ? errno : EIO);
    // The destructor calls this again after the handle's own close; -1 makes that call a no-op
    // instead of closing a number that may have been reused.
    io->fd = -1;
    return r;
}

toff_t sizeProc(thandle_t h) {
    struct stat st {};
    if (::fstat(static_cast<Io*>(h)->fd, &st) != 0) return 0;
    return static_cast<toff_t>(st.st_size);
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // Each error replaces the text of the one before, and text over 511 characters is cut.
    m->lastError = module ? std::string(module) + ": " + buf : std::string(buf);
    ++m->errorCount;
    // Nonzero tells libtiff the message is dealt with, so it does not go on to the global handler.
    return 1;
}

int onWarning(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->warningCount;
    return 1;
}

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

}  // namespace

Status TiffWriteFile::create(const std::string& path, Format format,
                             std::unique_ptr<TiffWriteFile>& out) {
    out.reset();
    silenceLibtiffGlobally();
    std::unique_ptr<TiffWriteFile> f(new (std::nothrow) TiffWriteFile);
    if (!f) return Status::OutOfMemory;
    f->messages_.reset(new (std::nothrow) TiffMessages);
    f->io_.reset(new (std::nothrow) Io);
    if (!f->messages_ || !f->io_) return Status::OutOfMemory;

    // O_NOFOLLOW: the output lies beside the user's file, in a folder others may
    // write; a link planted under its name must not redirect the write elsewhere.
    f->io_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f->io_->fd < 0) return createFailure(errno);

    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    // From here on an early return closes the descriptor through the destructor.
    if (!opts) return Status::OutOfMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, f->messages_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, f->messages_.get());
    std::string mode = "w";
    // BigTIFF in big-endian order gives "w8b", classic TIFF in little-endian order "w4l".
    mode += format.bigTiff ? "8" : "4";
    mode += format.bigEndian ? "b" : "l";
    TIFF* tif = TIFFClientOpenExt(path.c_str(), mode.c_str(), f->io_.get(), readProc, writeProc,
                                  seekProc, closeProc, sizeProc, mapProc, unmapProc, opts);
    // libtiff copies the handlers into the handle, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        closeProc(f->io_.get());
        // A broken file means the header could not be written.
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
    // Tested before the flush so that no directory is written after a failed write, and after it
    // in case a write failed without the flush saying so.
    bool ok = !io_->broken && TIFFFlush(tif_.get()) == 1 && !io_->broken;
    if (ok && durable) {
        int r;
        do {
            r = ::fsync(io_->fd);
        } while (r != 0 && errno == EINTR);
        ok = r == 0;
    }
    // Must come before the reset: closing the handle may write again, and writeProc then refuses.
    if (!ok) io_->broken = true;
    tif_.reset();  // closes the descriptor through closeProc
    if (io_->closeError != 0) ok = false;
    return ok ? Status::Ok : Status::Win32Error;
}

}  // namespace vftv::imaging
