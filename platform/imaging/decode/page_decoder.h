#pragma once

#include "platform/imaging/page_info.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/imaging/render/raster.h"
#include "platform/imaging/status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// Decodes the current directory of `tif` into `out`, oriented as the page is
// to be viewed (out.width == info.width, out.height == info.height).
// Gray8 for bilevel and grey pages without alpha, Rgb32 over white for the rest.
// Strips or tiles that fail to decode are left white; the call fails only when
// nothing of the page can be decoded or the raster would pass kMaxRasterBytes.
// With `twin` (a second handle on the same file, see tiff_twin.h) a large page
// is decoded by two threads, each reading half of its strips or tiles; the
// twin is moved to the directory `tif` is on. `bands`, when given, is told on
// the calling thread the rows decoded so far while a large page decodes.
Status decodePage(TIFF* tif, const PageInfo& info, Raster& out, TIFF* twin = nullptr,
                  PageBandsListener* bands = nullptr);

}  // namespace vftv::imaging
