#include "frame_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "prefetch.h"
#include "renderer.h"

namespace vftv::imaging {
namespace {

using i64 = std::int64_t;

// Most pixels held: four surfaces' worth (a page at a modest zoom whole, or
// the view and its margins), and never more than this.
constexpr i64 kMaxCachedPixels = i64{16} << 20;

// The surface box of a w x h frame rectangle at (x, y): its corner and size
// (see surfaceBox in renderer.cpp).
struct Box {
    i64 x, y, w, h;
};
Box surfaceBox(int turns, PixelRect r) {
    const i64 w = r.width, h = r.height;
    switch (turns) {
        case 0:
            return {r.x, r.y, w, h};
        case 1:
            return {-(r.y + h), r.x, h, w};
        case 2:
            return {-(r.x + w), -(r.y + h), w, h};
        default:
            return {r.y, -(r.x + w), h, w};
    }
}

// The frame rectangle of size w x h whose surface box has its corner at (ox, oy).
PixelRect rectWithBoxAt(int turns, int w, int h, i64 ox, i64 oy) {
    switch (turns) {
        case 0:
            return {static_cast<int>(ox), static_cast<int>(oy), w, h};
        case 1:
            return {static_cast<int>(oy), static_cast<int>(-ox - h), w, h};
        case 2:
            return {static_cast<int>(-ox - w), static_cast<int>(-oy - h), w, h};
        default:
            return {static_cast<int>(-oy - w), static_cast<int>(ox), w, h};
    }
}

}  // namespace

void FrameCache::clear() {
    seen_ = {};
    cached_ = {};
    pixels_ = {};
    w_ = h_ = 0;
}

void FrameCache::draw(const PixelSurface& surface, const Pyramid& page, int angle, PixelRect rect,
                      Surround surround) {
    const int turns = quarterTurns(angle);
    if (surface.empty() || page.empty() || turns < 0 || rect.width <= 0 || rect.height <= 0)
        return drawScaled(surface, page, angle, rect, surround);
    const Key key{turns, rect.width, rect.height};
    const Box box = surfaceBox(turns, rect);
    // The visible part, relative to the box's corner.
    const i64 vx0 = std::max<i64>(box.x, 0) - box.x;
    const i64 vy0 = std::max<i64>(box.y, 0) - box.y;
    const i64 vx1 = std::min<i64>(box.x + box.w, surface.width) - box.x;
    const i64 vy1 = std::min<i64>(box.y + box.h, surface.height) - box.y;
    if (vx1 <= vx0 || vy1 <= vy0) return drawScaled(surface, page, angle, rect, surround);

    const bool covered =
        cached_ == key && vx0 >= u0_ && vy0 >= v0_ && vx1 <= u0_ + w_ && vy1 <= v0_ + h_;
    if (!covered) {
        const bool again = seen_ == key;
        seen_ = key;
        if (!again) return drawScaled(surface, page, angle, rect, surround);
        // Whole when small, else the visible part with a margin of half a
        // surface on each side, clipped to the box.
        const i64 budget = std::min<i64>(kMaxCachedPixels, i64{4} * surface.width * surface.height);
        i64 u0 = 0, v0 = 0, u1 = box.w, v1 = box.h;
        if (box.w * box.h > budget) {
            u0 = std::max<i64>(0, vx0 - surface.width / 2);
            v0 = std::max<i64>(0, vy0 - surface.height / 2);
            u1 = std::min<i64>(box.w, vx1 + surface.width / 2);
            v1 = std::min<i64>(box.h, vy1 + surface.height / 2);
        }
        const i64 n = (u1 - u0) * (v1 - v0);
        if (n > kMaxCachedPixels) return drawScaled(surface, page, angle, rect, surround);
        cached_ = {};
        try {
            pixels_.resize(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            pixels_ = {};
            return drawScaled(surface, page, angle, rect, surround);
        }
        w_ = static_cast<int>(u1 - u0);
        h_ = static_cast<int>(v1 - v0);
        u0_ = u0;
        v0_ = v0;
        const PixelSurface held{pixels_.data(), w_, h_, w_};
        drawScaled(held, page, angle, rectWithBoxAt(turns, rect.width, rect.height, -u0, -v0));
        cached_ = key;
    }
    if (surround == Surround::White) fillSurround(surface, angle, rect);
    const std::size_t bytes = static_cast<std::size_t>(vx1 - vx0) * sizeof(Pixel);
    for (i64 v = vy0; v < vy1; ++v) {
        const Pixel* from = pixels_.data() + static_cast<std::size_t>((v - v0_) * w_ + (vx0 - u0_));
        // Where only part of each held row shows (prefetch.h).
        if (vx1 - vx0 < w_ && v + 1 < vy1) prefetchBytes(from + w_, bytes);
        std::memcpy(surface.row(static_cast<int>(box.y + v)) + (box.x + vx0), from, bytes);
    }
}

}  // namespace vftv::imaging
