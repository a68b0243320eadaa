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
// own compression and predictor. A JPEG page is turned by its DCT
// coefficients where the turn moves only whole MCUs, else encoded with its
// own quantisation tables (see jpeg_turned_page.h); one whose streams do not
// read cleanly is encoded again as JPEG at quality 95, same YCbCr subsampling. A page whose codec libtiff cannot encode (old-style
// JPEG, NeXT, ThunderScan, PixarLog, JBIG, LERC, ...) is written with Deflate
// (LZW where Deflate is missing), keeping its photometric.
//
// Fails, writing no directory, when the page cannot be decoded whole, and for
// LogLuv pages, which libtiff cannot encode back to the samples it decoded.
Status writeTurnedPage(TIFF* in, TIFF* out, int angle);

}  // namespace vftv::imaging
