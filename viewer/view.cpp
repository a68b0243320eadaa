// Construction, the shared guards, painting and sizing of the view.
#include "view.h"

CVelloxFreeTiffViewerView::CVelloxFreeTiffViewerView(vftv::Window* wnd, DocumentPath documentPath)
    : m_pWnd(wnd), m_documentPath(std::move(documentPath)) {
    if (m_pWnd) {
        m_pWnd->setSizeHandler([this] { OnSize(); });
        m_pWnd->setEventHandler(this);
    }
}

CVelloxFreeTiffViewerView::~CVelloxFreeTiffViewerView() {
    if (m_pWnd) {
        if (m_nSlideTimer) m_pWnd->killTimer(m_nSlideTimer);
        m_pWnd->setSizeHandler(nullptr);
        m_pWnd->setEventHandler(nullptr);
    }
    m_pImage.reset();
}

bool CVelloxFreeTiffViewerView::IsImageLoaded() const {
    return m_pImage && m_pImage->m_hWnd && m_pImage->m_pImage && m_pImage->m_bLoaded;
}

bool CVelloxFreeTiffViewerView::IsFileIndexValid() const {
    return m_nCurFile >= 0 && static_cast<std::size_t>(m_nCurFile) < m_arrFiles.size();
}

void CVelloxFreeTiffViewerView::OnDraw() {
    // A paint that arrives while a layout runs (its own scroll-bar changes
    // cause them) paints nothing: the layout ends with its own Draw.
    if (!IsImageLoaded() || m_pImage->m_bBusy == 1) return;
    m_pImage->m_bBusy = 1;
    m_pImage->Draw(true);
    m_pImage->m_bBusy = 0;
}

void CVelloxFreeTiffViewerView::OnSize() {
    if (IsImageLoaded()) m_pImage->Relayout();
}

bool CVelloxFreeTiffViewerView::OnEraseBkgnd() {
    return IsImageLoaded();
}

void CVelloxFreeTiffViewerView::ShowLoadedPage() {
    m_pImage->FitToWindow();
    UpdateTitleAndStatus();
}
