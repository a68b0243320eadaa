#pragma once

#include "tiff_handle.h"

namespace vftv::imaging {

// A second read handle on the file `tif` has open, for a helper thread that
// decodes part of a page: it reads through its own duplicate of the same file
// descriptor with positioned reads, so it sees the very file `tif` opened
// (even when the path has since been replaced) and never moves `tif`'s file
// position. Positioned on `tif`'s current directory. Messages go to
// `messages`, which must outlive the handle. Null when it cannot be opened.
TiffPtr openTwin(TIFF* tif, TiffMessages& messages);

// Moves `twin` to the directory `tif` is on; false when it cannot be read.
bool followDirectory(TIFF* twin, TIFF* tif);

// A handle like the twin's that has read only the file's header, for walking
// the chain of directories (TIFFNumberOfDirectories) on another thread while
// `tif` decodes. Null when it cannot be opened.
TiffPtr openChainReader(TIFF* tif, TiffMessages& messages);

}  // namespace vftv::imaging
