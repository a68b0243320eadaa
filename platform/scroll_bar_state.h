#pragma once

#include <algorithm>
#include <cstdint>

#include "window.h"

namespace vftv {

// What one standard scroll bar holds, and the rules by which the program's
// calls change it: a bar is shown exactly while its range exceeds its page,
// and its thumb stays within min .. max - page + 1. Shared by every window
// implementation, so the test double and the real window agree.
struct ScrollBarState {
    bool shown = false;
    int min = 0;
    int max = 0;
    std::uint32_t page = 0;
    int pos = 0;

    // The highest thumb position.
    int maxPos() const {
        const long long hi = page ? static_cast<long long>(max) - page + 1 : max;
        return static_cast<int>(std::clamp<long long>(hi, min, std::max(min, max)));
    }
    void clampPos() { pos = std::clamp(pos, min, std::max(min, maxPos())); }

    // Each returns whether the bar is to be shown afterwards.
    bool applyInfo(const ScrollInfo& info) {
        if (info.mask & kScrollMaskRange) {
            min = info.min;
            max = info.max;
        }
        if (info.mask & kScrollMaskPage) page = info.page;
        if (info.mask & kScrollMaskPos) pos = info.pos;
        clampPos();
        const long long range = static_cast<long long>(max) - min + 1;
        return range > static_cast<long long>(page);
    }
    bool applyRange(int newMin, int newMax) {
        min = newMin;
        max = newMax;
        clampPos();
        return min != max;
    }
    void applyPos(int newPos) {
        pos = newPos;
        clampPos();
    }
};

// The view's style bits for the two bars: set exactly while a bar is shown.
inline std::uint32_t scrollStyle(const ScrollBarState& horizontal, const ScrollBarState& vertical) {
    return (horizontal.shown ? kStyleHScroll : 0u) | (vertical.shown ? kStyleVScroll : 0u);
}

}  // namespace vftv
