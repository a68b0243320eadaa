#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster.h"

namespace vftv::imaging {

// Where the finer levels of a page too large to hold come from: regions read
// from the file on demand (page_stream.h).
class RegionSource {
  public:
    virtual ~RegionSource() = default;
    // Fills `out` with the w x h pixels at (x, y) of the page halved `shift`
    // times (the region lies within that level); false when it cannot.
    virtual bool readRegion(int shift, int x, int y, int w, int h, Raster& out) = 0;
};

// A decoded page and its successive halvings (2x2 averages, odd edges
// averaged over what exists), down to a level whose larger side is small.
// levels[0] is the page halved baseShift times: the page itself, except for a
// page too large to hold, whose finer levels `source` reads on demand.
// Built once per decoded page, read by every draw.
struct Pyramid {
    std::vector<Raster> levels;
    // turned[k], where made, is levels[k] with x and y swapped: a page shown
    // at 90 or 270 degrees is drawn from it as an unturned page, which spares
    // the draw turning every pixel it makes (turnLevels). Never levels[0]:
    // the page itself is not held twice.
    std::vector<Raster> turned;
    int baseShift = 0;
    int fullWidth = 0;  // the page's own size (level "-baseShift")
    int fullHeight = 0;
    RegionSource* source = nullptr;  // borrowed; set when baseShift > 0
    bool empty() const { return levels.empty() || levels.front().empty(); }
};

// Halving stops at the first level whose larger side is at most this: below
// it a draw reads so few pixels that another level saves nothing.
inline constexpr int kSmallestLevelSide = 64;

// `base` and every level below it.
Pyramid buildPyramid(Raster base);
// `base` alone, for extendPyramid to complete.
Pyramid firstLevelOf(Raster base);

// Adds the levels a draw into a width x height rectangle samples (those at
// least that size, which the renderer picks from) that `p` lacks. A page is
// held with its first level only until a draw needs more: a first paint
// then waits for no level it does not show.
void extendPyramid(Pyramid& p, std::int64_t width, std::int64_t height);
// A draw into a width x height rectangle samples a level coarser than `level`.
bool samplesBelow(const Raster& level, std::int64_t width, std::int64_t height);
// The level a draw into a width x height rectangle samples: the coarsest one
// still at least as large on both axes, so it holds all the detail the scale
// can show (levels[0] when none is).
std::size_t levelFor(const Pyramid& p, std::int64_t width, std::int64_t height);

// The turned copy of levels[level] when the page holds one, else null.
const Raster* turnedCopy(const Pyramid& p, std::size_t level);
// Makes the turned copy of the level a draw into a width x height rectangle
// samples, unless that is levels[0] or the copy is there. Short of memory it
// makes none: the level still draws turned, only slower.
void turnLevels(Pyramid& p, std::int64_t width, std::int64_t height);
// `src` with x and y swapped (pixel x, y at y, x); empty when memory is short.
Raster transposed(const Raster& src);

// The next level of `src`: half its size, rounded up, each pixel the mean of
// a 2x2 block (an odd last row or column averaged over what exists). Empty
// when memory is short.
Raster halveRaster(const Raster& src);

}  // namespace vftv::imaging
