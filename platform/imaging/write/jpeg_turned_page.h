#pragma once

#include "jpeg_coefficient_page.h"
#include "platform/imaging/decode/page_samples.h"
#include "platform/imaging/status.h"
#include "sample_turn.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// How a turned JPEG page (compression 7) is written.
enum class JpegTurnRoute {
    // Its quantised DCT coefficients moved, transposed and sign-flipped,
    // with its own quantisation: the page loses nothing.
    Coefficients,
    // A turn that would move the partial MCUs of its right or bottom edge
    // (or stand its chroma sampling on end): decoded, turned and encoded
    // again at its own size with its own quantisation tables.
    OwnTables,
    // Not a page the two above take (a stream that does not decode cleanly,
    // strips off the MCU grid, separate planes, ...): writeTurnedPage's
    // general path.
    Decoded,
};

// A JPEG page read for turning by `d`.
struct JpegTurnPlan {
    JpegTurnRoute route = JpegTurnRoute::Decoded;
    Dihedral d;
    CoefficientPage page;  // its blocks only for the Coefficients route
};

// Reads the current directory of `in` as coefficients and decides its route.
JpegTurnPlan planJpegTurn(TIFF* in, const Dihedral& d);

// The route writeTurnedPage takes for the current directory of `in`
// turned clockwise by `angle`.
JpegTurnRoute jpegTurnRoute(TIFF* in, int angle);

// Writes the page of a Coefficients plan as the next page of `out`.
Status writeJpegCoefficientTurn(const JpegTurnPlan& plan, TIFF* in, TIFF* out);

// Whether the samples of an OwnTables plan's page, decoded and turned, are
// ones its own streams take: one 8-bit plane of its components (RGB for a
// YCbCr stream when `rgb`).
bool fitsOwnTables(const JpegTurnPlan& plan, const PageSamples& turned, bool rgb);

// Writes the page of an OwnTables plan as the next page of `out` from its
// samples decoded and turned (`rgb` when libjpeg gave YCbCr as RGB).
Status writeJpegOwnTablesTurn(const JpegTurnPlan& plan, TIFF* in, TIFF* out,
                              const PageSamples& turned, bool rgb);

}  // namespace vftv::imaging
