#include "renderer.h"

namespace vftv::imaging {
void fillSurround(const PixelSurface&, int, PixelRect) {}                // placeholder
void drawScaled(const PixelSurface&, const Pyramid&, int, PixelRect) {}  // placeholder
}  // namespace vftv::imaging
