/*
 * Answers each decode request with NotImplemented, leaving the caller's raster untouched.
 */
#include "page_decoder.h"

namespace vftv::imaging {
Status decodePage(TIFF*, const PageInfo&, Raster&) { return Status::NotImplemented; }  // placeholder
}  // namespace vftv::imaging
