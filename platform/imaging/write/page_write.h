#pragma once

#include <string>

#include "platform/imaging/status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// Writes the current directory of `in` as the next page of `out`, turned
// clockwise by `angle` degrees (90, 180, 270; any other value: not turned).
// A page that is not turned is copied as its compressed strips or tiles where
// it can be (see canCopyRaw), else encoded anew unturned (writeTurnedPage).
// On failure the page's directory is not written.
Status writePage(TIFF* in, TIFF* out, int angle);

// Writes the current directory of `in`, turned by `angle`, as a one-page file
// at `path` of the same TIFF flavour (byte order, BigTIFF) as `in`. Flushed
// and closed with every write checked; not synced to disk (a scratch file).
Status savePageAsFile(TIFF* in, const std::string& path, int angle);

}  // namespace vftv::imaging
