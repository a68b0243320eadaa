// Steps shared by every layout operation: where each page axis runs at an
// angle, scaled size, placement, offset limits, the bar step, the settle loop
// and the fit arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "mvImage.h"

using vftv::ScrollBar;

namespace {

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kInt32Max));
}

// A page axis runs along the screen's horizontal at 0 and 180 degrees.
bool xAxisHorizontal(std::int32_t angle) {
    return angle == 0 || angle == 180;
}

}  // namespace

mvImage::AxisView mvImage::XAxisView(std::int32_t angle) {
    return AxisView{xAxisHorizontal(angle) ? ScrollBar::Horizontal : ScrollBar::Vertical,
                    angle == 180 || angle == 270};
}

mvImage::AxisView mvImage::YAxisView(std::int32_t angle) {
    return AxisView{xAxisHorizontal(angle) ? ScrollBar::Vertical : ScrollBar::Horizontal,
                    angle == 90 || angle == 180};
}

// Centred puts the page's middle on the client's middle (within a pixel);
// the top-left anchor puts its screen start on the client's start. On a
// reversed axis the frame runs backwards, hence the -S.
std::int32_t mvImage::Placement(std::int64_t s, std::int64_t e, bool reversed, bool centred) {
    if (!centred) return saturate(reversed ? -s : 0);
    return saturate(reversed ? -s - (e - s) / 2 : (e - s) / 2);
}

// Only for a page larger than the client; a page that fits has offset 0.
// Bounds are applied in this order even if they ever crossed.
std::int32_t mvImage::LimitOffset(std::int64_t o, std::int64_t s, std::int64_t e, std::int64_t d,
                                  bool reversed, bool raisedEnd) {
    if (s <= e) return 0;
    if (!reversed) {
        const std::int64_t low = raisedEnd ? e - s + 1 : e - d - s - 1;
        if (o < low) o = low;
        if (o > std::abs(d)) o = std::abs(d);
    } else {
        const std::int64_t high = -d - e - 1;
        if (o > high) o = high;
        if (o < -(d + s)) o = -(d + s);
    }
    return saturate(o);
}

// How far the page's screen start lies before the client's start edge.
std::int32_t mvImage::BarPosition(std::int64_t s, std::int64_t d, std::int64_t o, bool reversed) {
    return saturate(reversed ? std::abs(d + o + s) : std::abs(d + o));
}

std::int32_t mvImage::ScaledSize(std::int32_t displaySize) const {
    const double scaled = static_cast<double>(displaySize) * m_dZoom / 100.0;
    // A cast of a double outside the int32 range is undefined: saturate.
    if (std::isnan(scaled)) return 0;
    if (scaled >= static_cast<double>(kInt32Max)) return static_cast<std::int32_t>(kInt32Max);
    if (scaled <= static_cast<double>(kInt32Min)) return static_cast<std::int32_t>(kInt32Min);
    return static_cast<std::int32_t>(scaled);
}

bool mvImage::RaisesXEnd(OffsetRule rule) const {
    return rule == OffsetRule::NinetyRaised && m_nAngle == 90 && !Centred();
}

bool mvImage::BarStep(bool xAxis, std::int32_t extent, OffsetRule rule) {
    const AxisView axis = xAxis ? XAxisView(m_nAngle) : YAxisView(m_nAngle);
    const std::int32_t s = xAxis ? m_nDrawW : m_nDrawH;
    const std::int32_t d = xAxis ? m_nDrawX : m_nDrawY;
    std::int32_t& o = xAxis ? m_nOffsetX : m_nOffsetY;
    vftv::ScrollInfo& record = axis.bar == ScrollBar::Horizontal ? m_siHorz : m_siVert;
    std::uint8_t& shown = axis.bar == ScrollBar::Horizontal ? m_bHScrollShown : m_bVScrollShown;

    // A page exactly as large as the client needs no bar.
    if (s > extent) {
        o = LimitOffset(o, s, extent, d, axis.reversed, xAxis && RaisesXEnd(rule));
        const std::int32_t p = BarPosition(s, d, o, axis.reversed);
        record.size = vftv::kScrollInfoSize;
        record.mask = vftv::kScrollMaskRangePagePos;
        record.min = 0;
        record.max = s;
        record.page = static_cast<std::uint32_t>(extent);
        record.pos = p;
        m_hWnd->setScrollInfo(axis.bar, record, true);
        m_hWnd->setScrollRange(axis.bar, 0, s, true);
        m_hWnd->setScrollPos(axis.bar, p, true);
        m_hWnd->showScrollBar(axis.bar, true);
        if (shown == 0) {
            shown = 1;
            return true;  // the new bar made the client area smaller
        }
        return false;
    }
    o = 0;
    m_hWnd->showScrollBar(axis.bar, false);
    if (shown == 1) {
        shown = 0;
        return true;
    }
    return false;
}

// Ends: with fixed sizes a bar that is needed stays needed when the client
// shrinks, and one that is not stays unneeded when it grows, so each flag
// changes at most a couple of times.
void mvImage::SettleLoop(bool centred, bool rereadDisplaySize, std::int32_t sx, std::int32_t sy,
                         OffsetRule rule) {
    for (;;) {
        const vftv::ClientRect rc = m_hWnd->clientRect();
        const std::int32_t cw = rc.width();
        const std::int32_t ch = rc.height();
        if (rereadDisplaySize) {
            GetDisplaySize(m_nImageW, m_nImageH);
            sx = m_nImageW;
            sy = m_nImageH;
        }
        const AxisView x = XAxisView(m_nAngle);
        const AxisView y = YAxisView(m_nAngle);
        const std::int32_t ex = x.bar == ScrollBar::Horizontal ? cw : ch;
        const std::int32_t ey = y.bar == ScrollBar::Horizontal ? cw : ch;
        m_nDrawX = Placement(sx, ex, x.reversed, centred);
        m_nDrawY = Placement(sy, ey, y.reversed, centred);
        m_nDrawW = sx;
        m_nDrawH = sy;
        if (BarStep(true, ex, rule)) continue;
        if (BarStep(false, ey, rule)) continue;
        break;
    }
}

// The axis along the screen's vertical takes the client height and the other
// follows the aspect ratio; if that is wider than the client, the other takes
// the client width instead. Products in 64 bits: a 32-bit one overflows for
// large pages in large windows.
void mvImage::FitPage(std::int32_t clientW, std::int32_t clientH) {
    GetDisplaySize(m_nImageW, m_nImageH);
    FittedSize(m_nImageW, m_nImageH, clientW, clientH, m_nAngle, m_nDrawW, m_nDrawH);
    const AxisView x = XAxisView(m_nAngle);
    const AxisView y = YAxisView(m_nAngle);
    const std::int64_t ew = clientW;
    const std::int64_t eh = clientH;
    m_nDrawX = Placement(m_nDrawW, x.bar == ScrollBar::Horizontal ? ew : eh, x.reversed, true);
    m_nDrawY = Placement(m_nDrawH, y.bar == ScrollBar::Horizontal ? ew : eh, y.reversed, true);
}

vftv::imaging::PixelRect mvImage::FittedRect(std::int32_t displayW, std::int32_t displayH,
                                             std::int32_t clientW, std::int32_t clientH) {
    vftv::imaging::PixelRect r;
    FittedSize(displayW, displayH, clientW, clientH, 0, r.width, r.height);
    r.x = Placement(r.width, clientW, false, true);
    r.y = Placement(r.height, clientH, false, true);
    return r;
}

void mvImage::FittedSize(std::int32_t displayW, std::int32_t displayH, std::int32_t clientW,
                         std::int32_t clientH, std::int32_t angle, std::int32_t& drawW,
                         std::int32_t& drawH) {
    // The display size is at least 1 x 1 once read; never divide by zero.
    const std::int64_t iw = std::max<std::int64_t>(displayW, 1);
    const std::int64_t ih = std::max<std::int64_t>(displayH, 1);
    const std::int64_t ew = clientW;
    const std::int64_t eh = clientH;
    std::int64_t sx = 0;
    std::int64_t sy = 0;
    if (xAxisHorizontal(angle)) {
        sy = eh;
        sx = iw * eh / ih;
        if (sx > ew) {
            sx = ew;
            sy = ih * ew / iw;
        }
    } else {
        sx = eh;
        sy = ih * eh / iw;
        if (sy > ew) {
            sy = ew;
            sx = iw * ew / ih;
        }
    }
    drawW = saturate(sx);
    drawH = saturate(sy);
}
