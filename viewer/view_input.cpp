/*
 * Turns mouse drags and page commands into calls on an mvImage. DragPan checks ImageReady itself,
 * while RunPageCommand leaves that check to its caller. Both work out a target from the present
 * state, a thumb position or a page number, and hand it to the image object, which is the one that
 * scrolls or switches the page.
 */
#include "view_input.h"

#include <algorithm>
#include <limits>

#include "image/mvImage.h"
#include "platform/window.h"

namespace vftv {
namespace {

// A thumb position from mouse deltas; wild coordinates must not overflow.
int dragPosition(std::int64_t from, std::int64_t to, std::int64_t barPos) {
    constexpr std::int64_t lo = std::numeric_limits<int>::min();
    constexpr std::int64_t hi = std::numeric_limits<int>::max();
    // The bar moves against the pointer: dragging from 100 up to 80 with the bar at 40 gives 60.
    return static_cast<int>(std::clamp(from - to + barPos, lo, hi));
}

}  // namespace

bool ImageReady(const mvImage& image) {
    return image.m_hWnd && image.m_pImage && image.m_bLoaded;
}

void DragPan(mvImage& image, Window& window, std::int32_t& lastX, std::int32_t& lastY, int x, int y,
             bool leftButtonDown) {
    if (!leftButtonDown || !ImageReady(image)) return;
    const std::uint32_t style = window.style();
    const bool hasHorz = style & kStyleHScroll;
    if (style & kStyleVScroll) {
        image.ScrollVert(dragPosition(lastY, y, window.scrollPos(ScrollBar::Vertical)),
                         kScrollThumbTrack, hasHorz ? 0 : 1);
    }
    if (hasHorz) {
        image.ScrollHorz(kScrollThumbTrack,
                         dragPosition(lastX, x, window.scrollPos(ScrollBar::Horizontal)));
    }
    // Stored on each handled move, so the next one adds only its own distance to the bar position,
    // which has already moved.
    lastX = x;
    lastY = y;
}

bool RunPageCommand(mvImage& image, PageCommand command) {
    if (image.m_nPageCount <= 1) return false;
    const std::int64_t count = image.m_nPageCount;
    const std::int64_t current = image.m_nCurPage;
    std::int64_t target = 0;
    switch (command) {
        // First and Last select their page even when it is already the current one, and return
        // true.
        case PageCommand::First:
            target = 0;
            break;
        case PageCommand::Last:
            target = count - 1;
            break;
        case PageCommand::Next:
            if (current >= count - 1) return false;
            target = current + 1;
            break;
        case PageCommand::Previous:
            if (current == 0) return false;
            target = current - 1;
            break;
    }
    image.SelectPage(static_cast<std::uint32_t>(target));
    return true;
}

}  // namespace vftv
