#pragma once

typedef struct tiff TIFF;

namespace vftv::imaging {

// True when the current directory of `in` can be written to `out` as its
// compressed strips or tiles: not for old-style JPEG (its data hangs on
// offsets into the old file) nor between files of different byte order
// (uncompressed and predicted samples would be read the wrong way round).
bool canCopyRaw(TIFF* in, TIFF* out);

// Writes the current directory of `in` as the next page of `out`: every tag
// (see copyPageTags) and every strip or tile byte for byte, without decoding,
// then the directory. False on any read or write failure.
bool copyPageRaw(TIFF* in, TIFF* out);

}  // namespace vftv::imaging
