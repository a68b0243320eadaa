#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/render/raster.h"

namespace vftv::imaging {

// The coarser levels of a page made while it decodes: each band of rows,
// once in, is halved into the levels below it by the thread that decoded
// it, while the band is still in the cache and the other thread decodes on.
// The first draw of a large page then only samples, where it would have
// read the whole page twice over first. The same pixels as halving the whole
// page afterwards.
class BandLevels {
  public:
    // Up to `count` levels below `base`, of the sizes halveRaster gives.
    BandLevels(const Raster& base, int count);

    // Every band of rows starts at a multiple of `boundary` (and ends at one,
    // or at the page's end): only the levels whose rows such bands halve
    // into whole are made.
    void alignTo(std::uint32_t boundary);
    // Makes the levels: false when memory is short (then there are none).
    bool allocate();
    bool empty() const { return levels_.empty(); }

    // Rows [y0, y1) of the page are final: halves them into every level.
    void rowsDone(std::uint32_t y0, std::uint32_t y1);
    // The levels, finest first, once every row is done.
    std::vector<Raster> take() { return std::move(levels_); }

  private:
    const Raster& base_;
    int count_;
    std::vector<Raster> levels_;
};

}  // namespace vftv::imaging
