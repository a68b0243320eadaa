// Scrolling within the limits the last layout set: no sizes, no bars change.
#include <cstdlib>

#include "mvImage.h"

using vftv::ScrollBar;

namespace {

// One line step moves the page this many pixels on screen.
constexpr std::int64_t kLineStep = 30;

}  // namespace

bool mvImage::ScrollAxis(ScrollBar bar, unsigned code, int pos, std::int32_t extent,
                         OffsetRule rule) {
    const bool xAxis = XAxisView(m_nAngle).bar == bar;
    const bool reversed = xAxis ? XAxisView(m_nAngle).reversed : YAxisView(m_nAngle).reversed;
    const std::int64_t s = xAxis ? m_nDrawW : m_nDrawH;
    const std::int64_t d = xAxis ? m_nDrawX : m_nDrawY;
    const std::int64_t e = extent;
    std::int32_t& offset = xAxis ? m_nOffsetX : m_nOffsetY;
    // A line or page up moves the page towards the end of the screen axis,
    // which raises a direct offset and lowers a reversed one.
    const std::int64_t sign = reversed ? -1 : 1;
    std::int64_t o = offset;
    switch (code) {
        case vftv::kScrollLineUp:
            o += sign * kLineStep;
            break;
        case vftv::kScrollLineDown:
            o -= sign * kLineStep;
            break;
        case vftv::kScrollPageUp:
            o += sign * e;
            break;
        case vftv::kScrollPageDown:
            o -= sign * e;
            break;
        case vftv::kScrollThumbTrack:
            o = reversed ? pos - s - d : std::abs(d) - pos;
            break;
        case vftv::kScrollTop:
        case vftv::kScrollBottom:
        case vftv::kScrollEndScroll:
            return false;
        default:
            return true;  // thumb released or unknown: only repaint
    }
    offset = LimitOffset(o, s, e, d, reversed, xAxis && RaisesXEnd(rule));
    m_hWnd->setScrollPos(bar, BarPosition(s, d, offset, reversed), true);
    return true;
}

void mvImage::ScrollVert(int pos, unsigned code, int draw) {
    const vftv::ClientRect rc = m_hWnd->clientRect();
    if (!ScrollAxis(ScrollBar::Vertical, code, pos, rc.height(), OffsetRule::NinetyRaised)) return;
    if (draw) Draw(false);
}

void mvImage::ScrollHorz(unsigned code, int pos) {
    const vftv::ClientRect rc = m_hWnd->clientRect();
    if (!ScrollAxis(ScrollBar::Horizontal, code, pos, rc.width(), OffsetRule::Table)) return;
    Draw(false);
}
