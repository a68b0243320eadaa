#pragma once

#include <tiffio.h>

namespace vftv::imaging {

// Reads up to `size` bytes at `at` with positioned reads (the descriptor's
// own offset never moves); fewer only at the end of the file or on an error.
// Returns the bytes read, or -1 when an error came first.
tmsize_t readAt(int fd, void* buf, tmsize_t size, toff_t at);

// libtiff's seek on a handle that keeps its own position `pos`: moves it
// (SEEK_END counts from `size`) and returns it, or -1 for an unknown whence.
toff_t seekTo(toff_t& pos, toff_t off, int whence, toff_t size);

}  // namespace vftv::imaging
