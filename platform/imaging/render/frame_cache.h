#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/pixel_surface.h"
#include "pyramid.h"

namespace vftv::imaging {

// What a draw of the page at one scale and angle produced, kept so that
// drawing it again (a repaint, a scroll) is a copy of rows instead of a
// resampling. Holds the whole drawn rectangle when it is small (a fitted page,
// a modest zoom), else the visible part and a margin of half a surface around
// it. Built on the second draw at the same size and angle, so the first frame
// at a new zoom costs no more than a plain draw.
//
// Coordinates: surface pixels relative to the corner of the rectangle's
// surface box (renderer.h), so the cached pixels stay valid while the
// rectangle only moves. Dropped by clear() when the page or its pixels change.
// Not thread-safe; the owner serialises calls.
class FrameCache {
  public:
    // Draws as drawScaled does, from the cache where it covers the visible part.
    void draw(const PixelSurface& surface, const Pyramid& page, int angle, PixelRect rect,
              Surround surround = Surround::Keep);
    void clear();

  private:
    struct Key {
        int angle = -1;
        int width = 0;
        int height = 0;
        bool operator==(const Key&) const = default;
    };
    Key seen_;    // size and angle of the last draw
    Key cached_;  // of the pixels held, when any
    // The box held, relative to the surface box's corner: [u0, u0 + w) x [v0, v0 + h).
    std::int64_t u0_ = 0, v0_ = 0;
    int w_ = 0, h_ = 0;
    std::vector<Pixel> pixels_;
};

}  // namespace vftv::imaging
