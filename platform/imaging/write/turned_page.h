#pragma once

#include "platform/imaging/status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// Writes the current directory of `in` as the next page of `out`, decoded to
// its own samples (see PageSamples), laid out as viewed (its Orientation
// applied, written top-left) and turned clockwise by `angle` (90, 180, 270;
// 0 re-encodes it unturned).
//
// The page keeps its bit depth, photometric, planar layout, alpha, strip or
// tile layout and every tag that copyPageTags copies; on a quarter turn its
// x and y resolutions (and positions) change places. It is encoded with its
// own compression and predictor; a JPEG page again as JPEG (quality 95, same
// YCbCr subsampling). A page whose codec libtiff cannot encode (old-style
// JPEG, NeXT, ThunderScan, PixarLog, JBIG, LERC, ...) is written with Deflate
// (LZW where Deflate is missing), keeping its photometric.
//
// Fails, writing no directory, when the page cannot be decoded whole, and for
// LogLuv pages, which libtiff cannot encode back to the samples it decoded.
Status writeTurnedPage(TIFF* in, TIFF* out, int angle);

}  // namespace vftv::imaging
