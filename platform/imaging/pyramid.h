#pragma once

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

// The next level of `src`: half its size, rounded up, each pixel the mean of
// a 2x2 block (an odd last row or column averaged over what exists). Empty
// when memory is short.
Raster halveRaster(const Raster& src);

}  // namespace vftv::imaging
