#pragma once

#include "platform/imaging/pixel_surface.h"
#include "pyramid.h"

namespace vftv::imaging {

// The drawing frame is the surface turned clockwise by `angle` degrees (0, 90,
// 180 or 270) about the surface's top-left corner. A frame point (x, y) lands
// on the surface point (X, Y):
//     0: ( x,  y)    90: (-y,  x)    180: (-x, -y)    270: ( y, -x)
// so the frame pixel [x, x+1) x [y, y+1) covers, e.g. at 90, surface column
// -y-1 and row x. A rectangle given in the frame is drawn with the page's
// top-left corner at the rectangle's frame top-left corner.

// Quarter turns 0..3 of `angle`, or -1 when it is no multiple of 90.
int quarterTurns(int angle);

// Paints every surface pixel outside the frame rectangle `rect` white; the
// pixels inside `rect` are left as they are.
void fillSurround(const PixelSurface& surface, int angle, PixelRect rect);

// Draws the page scaled into the frame rectangle `rect` (width and height may
// differ in proportion from the page's), clipped to the surface. Only the
// surface pixels that the rectangle covers are computed, so the cost follows
// the visible area, not the page size. Shrinking averages (choosing the
// pyramid level just above the scale), enlarging interpolates bilinearly.
// Surround::White also paints the rest of the surface white, as fillSurround
// does, sharing the threads of the draw.
//
// With `rows`, levels[0] is still being made while the page is drawn: the
// draw runs on the calling thread alone, and asks for the rows of levels[0]
// it is about to read before reading them. It then samples levels[0] only.
class LevelRows {
  public:
    virtual ~LevelRows() = default;
    // Returns once rows [0, count) of levels[0] may be read.
    virtual void await(int count) = 0;
};
void drawScaled(const PixelSurface& surface, const Pyramid& page, int angle, PixelRect rect,
                Surround surround = Surround::Keep, LevelRows* rows = nullptr);

}  // namespace vftv::imaging
