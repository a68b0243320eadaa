// Quarter turns of the page on display; the view state is kept.
#include <algorithm>
#include <limits>

#include "mvImage.h"

namespace {

// Negating the most negative int32 would overflow.
std::int32_t negated(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                         : -v;
}

}  // namespace

void mvImage::RotateRight() { QuarterTurn(true); }

void mvImage::RotateLeft() { QuarterTurn(false); }

// The two turns differ only in the angle step and in which way the offsets turn.
void mvImage::QuarterTurn(bool clockwise) {
    m_bBusy = 1;
    if (clockwise)
        m_nAngle = m_nAngle == 270 ? 0 : m_nAngle + 90;
    else
        m_nAngle = m_nAngle == 0 ? 270 : m_nAngle - 90;
    std::int32_t sx = 0;
    std::int32_t sy = 0;
    if (m_bZoomed) {
        GetDisplaySize(m_nImageW, m_nImageH);
        sx = ScaledSize(m_nImageW);
        sy = ScaledSize(m_nImageH);
    }
    const bool fitted = !m_bZoomed && Centred();
    if (!fitted) {
        // Turned once, before the settle loop, however many passes follow.
        const std::int32_t oldX = m_nOffsetX;
        const std::int32_t oldY = m_nOffsetY;
        m_nOffsetX = clockwise ? oldY : negated(oldY);
        m_nOffsetY = clockwise ? negated(oldX) : oldX;
    }
    LayoutInMode(sx, sy);
    m_bBusy = 0;
    Draw(true);
}
