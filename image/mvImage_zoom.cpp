// Zoom steps of ten percentage points, keeping the placement in force.
#include "mvImage.h"

namespace {

// A step is refused when its result would leave (kZoomMin, kZoomMax).
constexpr double kZoomStep = 10.0;
constexpr double kZoomMax = 500.0;
constexpr double kZoomMin = 10.0;

}  // namespace

bool mvImage::ZoomIn() {
    m_bBusy = 1;
    m_bZoomed = 1;
    GetDisplaySize(m_nImageW, m_nImageH);
    const double candidate = m_dZoom + kZoomStep;
    if (candidate < kZoomMax) m_dZoom = candidate;
    // The offsets are kept, only limited: the page keeps its position.
    SettleLoop(Centred(), false, ScaledSize(m_nImageW), ScaledSize(m_nImageH), OffsetRule::Table);
    m_bBusy = 0;
    Draw(true);
    return true;
}

bool mvImage::ZoomOut() {
    m_bBusy = 1;
    m_bZoomed = 1;
    GetDisplaySize(m_nImageW, m_nImageH);
    const double candidate = m_dZoom - kZoomStep;
    if (candidate > kZoomMin) m_dZoom = candidate;
    SettleLoop(Centred(), false, ScaledSize(m_nImageW), ScaledSize(m_nImageH), OffsetRule::Table);
    m_bBusy = 0;
    Draw(true);
    return true;
}
