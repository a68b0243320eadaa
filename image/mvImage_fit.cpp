// The two display modes set by the user: fit to window and actual size.
#include "mvImage.h"

using vftv::ScrollBar;

bool mvImage::FitToWindow() {
    m_nCenterMode = 1;
    m_bBusy = 1;
    // Without bars the whole client area is available to the fit.
    m_hWnd->showScrollBar(ScrollBar::Vertical, false);
    m_hWnd->showScrollBar(ScrollBar::Horizontal, false);
    m_bHScrollShown = 0;
    m_bVScrollShown = 0;
    const vftv::ClientRect rc = m_hWnd->clientRect();
    FitPage(rc.width(), rc.height());
    m_nOffsetX = 0;
    m_nOffsetY = 0;
    m_bBusy = 0;
    m_bZoomed = 0;
    // Always from the page's y axis, whatever the angle.
    m_dZoom = m_nDrawH * 100.0 / m_nImageH;
    Draw(true);
    return true;
}

bool mvImage::ActualSize() {
    m_nCenterMode = 0;
    m_bBusy = 1;
    // The offsets from before stay where they still fit.
    SettleLoop(false, true, m_nImageW, m_nImageH, OffsetRule::Table);
    m_bBusy = 0;
    m_bZoomed = 0;
    m_dZoom = m_nDrawH * 100.0 / m_nImageH;
    Draw(true);
    return true;
}
