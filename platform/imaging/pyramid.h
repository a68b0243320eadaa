#pragma once

#include <vector>

#include "raster.h"

namespace vftv::imaging {

// A decoded page and its successive halvings (2x2 averages, odd edges
// averaged over what exists), down to a level whose larger side is small.
// levels[0] is the page itself. Built once per decoded page, read by every draw.
struct Pyramid {
    std::vector<Raster> levels;
    bool empty() const { return levels.empty() || levels.front().empty(); }
};

Pyramid buildPyramid(Raster base);

}  // namespace vftv::imaging
