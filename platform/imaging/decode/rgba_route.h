#pragma once

#include <tiffio.h>

#include <cstddef>

#include "oriented_raster.h"
#include "page_layout.h"
#include "platform/imaging/status.h"

namespace vftv::imaging::decode {

// True when libtiff's RGBA reader accepts the current directory.
bool rgbaReaderAccepts(TIFF* tif);

// Decodes the page through libtiff's RGBA reader, one strip or tile at a time,
// in stored order (the sink orients). Writes Gray8 or Rgb32 as the sink's
// raster is; alpha is composited over white. Blocks that fail are white.
// Returns the number of blocks decoded; `status` is OutOfMemory when a buffer
// cannot be had, GenericError when the reader cannot start.
std::size_t decodeWithRgbaReader(TIFF* tif, const PageLayout& layout, OrientedRaster& sink,
                                 Status& status);

}  // namespace vftv::imaging::decode
