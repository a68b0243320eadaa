/*
 * Wraps a raster, moved in rather than copied, as a one-level pyramid.
 */
#include "pyramid.h"

namespace vftv::imaging {
Pyramid buildPyramid(Raster base) {  // placeholder
    Pyramid p;
    p.levels.push_back(std::move(base));
    return p;
}
}  // namespace vftv::imaging
