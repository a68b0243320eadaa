#pragma once

#include <cstdint>

#include "sample_turn.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// How the current directory of `in` is laid out once turned clockwise by
// `angle` (90, 180, 270; else not turned): its Orientation applied, then
// the turn.
Dihedral viewedTurn(TIFF* in, int angle);

// Sets on `out` what a turn changes besides the samples: the size
// (width x height, already turned), Orientation top-left where `in` has one
// (the samples are written as viewed), and on a quarter turn (`swap`) the
// x and y resolutions and positions of `in` changing places. False when the
// size cannot be set.
bool setTurnedGeometry(TIFF* in, TIFF* out, bool swap, std::uint32_t width, std::uint32_t height);

}  // namespace vftv::imaging
