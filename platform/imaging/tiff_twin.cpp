#include "tiff_twin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace vftv::imaging {
namespace {

// The twin's own position in the shared file.
struct TwinFile {
    int fd = -1;
    toff_t pos = 0;
};

tmsize_t twinRead(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<TwinFile*>(h);
    auto* out = static_cast<char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = pread(f->fd, out + done, static_cast<size_t>(size - done),
                                static_cast<off_t>(f->pos + static_cast<toff_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    f->pos += static_cast<toff_t>(done);
    return done > 0 || size == 0 ? done : -1;
}

tmsize_t twinWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t twinSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TwinFile*>(h);
    struct stat st {};
    switch (whence) {
        case SEEK_SET:
            f->pos = off;
            break;
        case SEEK_CUR:
            f->pos += off;
            break;
        case SEEK_END:
            if (fstat(f->fd, &st) != 0) return static_cast<toff_t>(-1);
            f->pos = static_cast<toff_t>(st.st_size) + off;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return f->pos;
}

int twinClose(thandle_t h) {
    auto* f = static_cast<TwinFile*>(h);
    close(f->fd);
    delete f;
    return 0;
}

toff_t twinSize(thandle_t h) {
    struct stat st {};
    return fstat(static_cast<TwinFile*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int twinMap(thandle_t, void**, toff_t*) {
    return 0;
}
void twinUnmap(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->errorCount;
    return 1;
}

int onWarning(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->warningCount;
    return 1;
}

}  // namespace

TiffPtr openTwin(TIFF* tif, TiffMessages& messages) {
    if (!tif || TIFFFileno(tif) < 0) return nullptr;
    silenceLibtiffGlobally();
    auto* file = new (std::nothrow) TwinFile;
    if (!file) return nullptr;
    file->fd = fcntl(TIFFFileno(tif), F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) {
        delete file;
        return nullptr;
    }
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        twinClose(file);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &messages);
    TIFF* twin = TIFFClientOpenExt(TIFFFileName(tif), "rm", file, twinRead, twinWrite, twinSeek,
                                   twinClose, twinSize, twinMap, twinUnmap, opts);
    TIFFOpenOptionsFree(opts);
    // A handle that failed to open never calls the close procedure.
    if (!twin) {
        twinClose(file);
        return nullptr;
    }
    TiffPtr out(twin);
    if (out && !followDirectory(out.get(), tif)) out.reset();
    return out;
}

bool followDirectory(TIFF* twin, TIFF* tif) {
    const toff_t offset = TIFFCurrentDirOffset(tif);
    if (TIFFCurrentDirOffset(twin) == offset) return true;
    return TIFFSetSubDirectory(twin, offset) == 1;
}

}  // namespace vftv::imaging
