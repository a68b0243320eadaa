/*
 * Does the reading and seeking for handles that keep their own file position, which is passed in
 * by the caller.
 */
#include "positioned_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vftv::imaging {

tmsize_t readAt(int fd, void* buf, tmsize_t size, toff_t at) {
    auto* out = static_cast<char*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, static_cast<size_t>(size - done),
                                static_cast<off_t>(at + static_cast<toff_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        // Bytes read before the error win over it: 4096 read and then a failure returns 4096, not
        // -1.
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

toff_t seekTo(toff_t& pos, toff_t off, int whence, toff_t size) {
    switch (whence) {
        case SEEK_SET:
            pos = off;
            break;
        case SEEK_CUR:
            // Unsigned wraparound makes backward seeks work: 100 with an offset of -8 becomes 92.
            pos += off;
            break;
        case SEEK_END:
            pos = size + off;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return pos;
}

}  // namespace vftv::imaging
