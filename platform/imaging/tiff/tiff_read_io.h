#pragma once

#include <tiffio.h>

namespace vftv::imaging {

// Opens a read-only libtiff handle over `fd` (taken over: closed with the
// handle, or at once when the open fails). Reads are positioned (pread), so
// handles on duplicates of one descriptor never move each other, and small
// reads are served from a block read ahead: libtiff reads a directory as a
// few tiny pieces (its count, entries, next link, each out-of-line value),
// which would otherwise each cost a seek and a read system call. `mode`
// must be a read mode; no mapping is used, so a file cut short under us
// fails a read instead of faulting. Null on failure.
TIFF* openReadHandle(int fd, const char* name, const char* mode, TIFFOpenOptions* options);

}  // namespace vftv::imaging
