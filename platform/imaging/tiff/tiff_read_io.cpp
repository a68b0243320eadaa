#include "tiff_read_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "positioned_io.h"

namespace vftv::imaging {
namespace {

// A read of less than this goes through the read-ahead block; larger ones
// (strip and tile data) go straight into libtiff's buffer.
constexpr tmsize_t kBlockBytes = 4 * 1024;

struct ReadFile {
    int fd = -1;
    toff_t pos = 0;
    toff_t blockStart = 0;
    tmsize_t blockBytes = 0;  // valid bytes in `block`
    toff_t size = 0;          // taken at open: libtiff asks for it before every strip
    alignas(64) unsigned char block[kBlockBytes];
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<ReadFile*>(h);
    if (size <= 0) return 0;
    if (size >= kBlockBytes) {
        const tmsize_t n = readAt(f->fd, buf, size, f->pos);
        if (n > 0) f->pos += static_cast<toff_t>(n);
        return n;
    }
    const auto end = [f] { return f->blockStart + static_cast<toff_t>(f->blockBytes); };
    if (f->pos < f->blockStart || f->pos + static_cast<toff_t>(size) > end()) {
        // One read: on a file a short count means its end.
        ssize_t n;
        do {
            n = pread(f->fd, f->block, kBlockBytes, static_cast<off_t>(f->pos));
        } while (n < 0 && errno == EINTR);
        f->blockStart = f->pos;
        f->blockBytes = n < 0 ? 0 : n;
        if (n < 0) return -1;
    }
    if (f->pos >= end()) return 0;  // at or past the end of the file
    const auto from = static_cast<tmsize_t>(f->pos - f->blockStart);
    const tmsize_t n = std::min(size, f->blockBytes - from);
    std::memcpy(buf, f->block + from, static_cast<std::size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t sizeProc(thandle_t h) {
    return static_cast<ReadFile*>(h)->size;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<ReadFile*>(h);
    return seekTo(f->pos, off, whence, f->size);
}

int closeProc(thandle_t h) {
    auto* f = static_cast<ReadFile*>(h);
    close(f->fd);
    delete f;
    return 0;
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* openReadHandle(int fd, const char* name, const char* mode, TIFFOpenOptions* options) {
    if (fd < 0) return nullptr;
    auto* file = new (std::nothrow) ReadFile;
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    struct stat st {};
    if (fstat(fd, &st) == 0) file->size = static_cast<toff_t>(st.st_size);
    TIFF* tif = TIFFClientOpenExt(name, mode, file, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options);
    // A handle that failed to open never calls the close procedure.
    if (!tif) {
        closeProc(file);
        return nullptr;
    }
    TIFFSetFileno(tif, fd);  // for the twin, which reads through a duplicate
    return tif;
}

}  // namespace vftv::imaging
