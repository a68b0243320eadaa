// Page switching, and laying the page out again in the display mode in force.
#include "decode_ahead.h"
#include "mvImage.h"

void mvImage::SelectPage(std::uint32_t index) {
    if (m_nPageCount <= 1 || index >= m_nPageCount) return;
    // The array is sized by Load; never index past it.
    if (index >= m_arrPageAngles.size()) return;
    if (m_nCurPage >= 0 && static_cast<std::size_t>(m_nCurPage) < m_arrPageAngles.size())
        m_arrPageAngles[m_nCurPage] = m_nAngle;
    m_nCurPage = static_cast<std::int32_t>(index);
    // The page decoded ahead, when it is, from the very file on display.
    std::unique_ptr<vftv::imaging::DecodedImage> ahead;
    if (m_pDecodeAhead && m_loadedIdentity)
        ahead = m_pDecodeAhead->takePage({m_strPath, index}, FitBoxOf(m_hWnd), *m_loadedIdentity);
    {
        // A failed selection is recorded in the image; the page is laid out
        // with whatever frame stays active.
        std::lock_guard lock(ImageMutex());
        // Else the page to show starts decoding at once, on another thread;
        // the paint below draws it as it comes.
        if (m_pImage && !(ahead && m_pImage->adoptActivePage(*ahead)) &&
            m_pImage->selectActiveFrame(m_pDimensionIds[0], index) == vftv::imaging::Status::Ok)
            m_pImage->beginDecodingActivePage();
    }
    ahead.reset();  // what it held of its own handle goes outside the lock
    StartPrerender();
    m_nAngle = m_arrPageAngles[m_nCurPage];
    Relayout();
}

void mvImage::Relayout() {
    // Also the answer to the size notifications a layout's own bar changes
    // cause: those find m_bBusy set and change nothing.
    if (!m_bLoaded || !m_hWnd || !m_pImage || m_bBusy == 1) return;
    m_bBusy = 1;
    std::int32_t sx = 0;
    std::int32_t sy = 0;
    if (m_bZoomed) {
        // m_dZoom stays: another page shows at the same percentage.
        GetDisplaySize(m_nImageW, m_nImageH);
        sx = ScaledSize(m_nImageW);
        sy = ScaledSize(m_nImageH);
    }
    LayoutInMode(sx, sy);
    m_bBusy = 0;
    Draw(true);
}

void mvImage::LayoutInMode(std::int32_t sx, std::int32_t sy) {
    if (m_bZoomed) {
        SettleLoop(Centred(), false, sx, sy, OffsetRule::NinetyRaised);
    } else if (!Centred()) {
        SettleLoop(false, true, m_nImageW, m_nImageH, OffsetRule::NinetyRaised);
    } else {
        const vftv::ClientRect rc = m_hWnd->clientRect();
        FitPage(rc.width(), rc.height());
        m_nOffsetX = 0;
        m_nOffsetY = 0;
        // The percentage the page is fitted at now, as a fit to window
        // stores it: a zoom step goes on from the picture on screen, not from
        // a fit made for another client size, page or angle.
        m_dZoom = m_nDrawH * 100.0 / std::max<std::int32_t>(m_nImageH, 1);
    }
}
