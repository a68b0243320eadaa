#include "band_levels.h"

#include <algorithm>
#include <bit>

#include "platform/imaging/render/pyramid.h"

namespace vftv::imaging {

BandLevels::BandLevels(const Raster& base, int count) : base_(base), count_(std::max(count, 0)) {}

void BandLevels::alignTo(std::uint32_t boundary) {
    if (boundary == 0) return;
    count_ = std::min(count_, std::countr_zero(boundary));
}

bool BandLevels::allocate() {
    levels_.clear();
    int w = base_.width, h = base_.height;
    for (int k = 0; k < count_; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        Raster level = Raster::allocate(base_.format, w, h);
        if (level.empty()) {
            levels_.clear();
            return false;
        }
        levels_.push_back(std::move(level));
    }
    return true;
}

void BandLevels::rowsDone(std::uint32_t y0, std::uint32_t y1) {
    const Raster* src = &base_;
    for (Raster& level : levels_) {
        // A band ends on a boundary of every level made, or at the page's
        // end, where an odd last row is halved over what exists.
        y0 /= 2;
        y1 = y1 >= static_cast<std::uint32_t>(src->height)
                 ? static_cast<std::uint32_t>(level.height)
                 : y1 / 2;
        halveRows(*src, level, static_cast<int>(y0), static_cast<int>(y1));
        src = &level;
    }
}

}  // namespace vftv::imaging
