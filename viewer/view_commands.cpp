// The view's commands, keys, mouse, wheel, scroll bars and timer: each a thin
// dispatcher onto the image object and the other operations of the view.
#include "command_ids.h"
#include "view.h"
#include "view_input.h"

using namespace vftv::viewer;

bool CVelloxFreeTiffViewerView::OnCommand(int id) {
    const std::int32_t count = static_cast<std::int32_t>(m_arrFiles.size());
    switch (id) {
        case ID_FILE_SAVE:
            OnFileSave();
            return true;
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            return true;
        case ID_FILE_DELETE:
            OnDelete();
            return true;
        case ID_FILE_PROPERTIES:
            OnFileProperties();
            return true;
        case ID_FILE_PRINT:
            OnFilePrint();
            return true;
        // The file commands move on even when the file on display did not load.
        case ID_IMAGE_PREVIOUS:
            GoToFile(m_nCurFile - 1);
            return true;
        case ID_IMAGE_NEXT:
            GoToFile(m_nCurFile + 1);
            return true;
        case ID_IMAGE_FIRST:
            OnImageFirst();
            return true;
        case ID_IMAGE_LAST:
            GoToFile(count - 1);
            return true;
        case ID_PAGE_PREVIOUS:
        case ID_PAGE_NEXT:
        case ID_PAGE_FIRST:
        case ID_PAGE_LAST:
            OnPageCommand(id);
            return true;
        case ID_VIEW_SLIDE_SHOW:
            OnViewSlideShow();
            return true;
        case ID_VIEW_FULL_SCREEN:
            OnViewFullScreen();
            return true;
        default:
            break;
    }
    if (id < ID_ROTATE_RIGHT || id > ID_VIEW_ACTUAL_SIZE) return false;
    if (!IsImageLoaded()) return true;
    switch (id) {
        case ID_ROTATE_RIGHT:
            m_pImage->RotateRight();
            break;
        case ID_ROTATE_LEFT:
            m_pImage->RotateLeft();
            break;
        case ID_VIEW_FIT:
            m_pImage->FitToWindow();
            break;
        case ID_VIEW_ZOOM_IN:
            m_pImage->ZoomIn();
            break;
        case ID_VIEW_ZOOM_OUT:
            m_pImage->ZoomOut();
            break;
        case ID_VIEW_ACTUAL_SIZE:
            m_pImage->ActualSize();
            break;
        default:
            break;
    }
    return true;
}

void CVelloxFreeTiffViewerView::OnPageCommand(int id) {
    if (!IsImageLoaded()) return;
    using vftv::PageCommand;
    const PageCommand command = id == ID_PAGE_FIRST  ? PageCommand::First
                                : id == ID_PAGE_LAST ? PageCommand::Last
                                : id == ID_PAGE_NEXT ? PageCommand::Next
                                                     : PageCommand::Previous;
    vftv::RunPageCommand(*m_pImage, command);
    // Also when no page changed: the caption and status are written again.
    UpdateTitleAndStatus();
    DecodeNeighboursAheadAfterPaint();
}

void CVelloxFreeTiffViewerView::OnKeyDown(vftv::Key key) {
    if (!IsImageLoaded()) return;
    // Each key is one of the commands, but Escape.
    switch (key) {
        case vftv::Key::Escape:
            if (m_bFullScreen) LeaveFullScreenMode();
            break;
        case vftv::Key::PageUp:
            OnCommand(ID_PAGE_PREVIOUS);
            break;
        case vftv::Key::PageDown:
            OnCommand(ID_PAGE_NEXT);
            break;
        case vftv::Key::Left:
            OnCommand(ID_IMAGE_PREVIOUS);
            break;
        case vftv::Key::Right:
            OnCommand(ID_IMAGE_NEXT);
            break;
        case vftv::Key::KeypadPlus:
            OnCommand(ID_VIEW_ZOOM_IN);
            break;
        case vftv::Key::KeypadMinus:
            OnCommand(ID_VIEW_ZOOM_OUT);
            break;
        case vftv::Key::Other:
            break;
    }
}

void CVelloxFreeTiffViewerView::OnLButtonDown(int x, int y) {
    m_ptLastMouse = {x, y};
}

void CVelloxFreeTiffViewerView::OnMouseMove(int x, int y, bool leftButtonDown) {
    if (!IsImageLoaded() || !m_pWnd) return;
    vftv::DragPan(*m_pImage, *m_pWnd, m_ptLastMouse.x, m_ptLastMouse.y, x, y, leftButtonDown);
}

void CVelloxFreeTiffViewerView::OnMouseWheel(int delta) {
    // One step per notification, whatever its distance.
    OnCommand(delta > 0 ? ID_VIEW_ZOOM_IN : ID_VIEW_ZOOM_OUT);
}

void CVelloxFreeTiffViewerView::OnHScroll(unsigned code, int pos) {
    if (IsImageLoaded()) m_pImage->ScrollHorz(code, pos);
}

void CVelloxFreeTiffViewerView::OnVScroll(unsigned code, int pos) {
    if (IsImageLoaded()) m_pImage->ScrollVert(pos, code, 1);
}

void CVelloxFreeTiffViewerView::OnTimer(std::uint32_t) {
    // Past the last file the show starts again with the first.
    if (IsImageLoaded() && IsFileIndexValid()) GoToFile(m_nCurFile + 1);
}

void CVelloxFreeTiffViewerView::OnViewFullScreen() {
    if (!IsImageLoaded() || !m_pWnd) return;
    // The view is hidden while the frame changes around it, so it is laid
    // out once, for the full screen, not for every step in between.
    m_pWnd->setViewVisible(false);
    if (m_pFrame) m_pFrame->enterFullScreen();
    m_pWnd->setViewVisible(true);
    m_bFullScreen = 1;
}

void CVelloxFreeTiffViewerView::OnViewSlideShow() {
    OnViewFullScreen();
    // Without an image the timer runs all the same; its ticks wait for one.
    if (m_pWnd) m_nSlideTimer = m_pWnd->setTimer(kSlideTimerId, kSlideIntervalMs);
}

void CVelloxFreeTiffViewerView::LeaveFullScreenMode() {
    m_bFullScreen = 0;
    if (!m_pWnd) return;
    m_pWnd->setViewVisible(false);
    if (m_pFrame) m_pFrame->leaveFullScreen();
    m_pWnd->setViewVisible(true);
    if (m_nSlideTimer != 0) {
        m_pWnd->killTimer(m_nSlideTimer);
        m_nSlideTimer = 0;
    }
}
