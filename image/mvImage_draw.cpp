// Painting the page on display into the window, and printing a page.
#include <chrono>
#include <new>
#include <system_error>
#include "mvImage.h"

#include "platform/imaging/render/renderer.h"
#include "prerender_thread.h"

using vftv::imaging::PixelRect;
using vftv::imaging::PixelSurface;
using vftv::imaging::Status;
using vftv::imaging::Surround;

namespace {

// Where no page is drawn (no decoded image, or a page that cannot be decoded)
// the rectangle shows white, not what was painted there before.
void whitenWhenNotDrawn(const PixelSurface& surface, int angle, Status drawn) {
    if (drawn == Status::Ok) return;
    vftv::imaging::fillSurround(surface, angle, PixelRect{0, 0, 0, 0});  // the whole surface
}

}  // namespace

bool mvImage::Draw(bool fill) {
    if (!m_hWnd) return true;
    const PixelSurface surface = m_hWnd->backingSurface();
    const PixelRect rect{m_nDrawX + m_nOffsetX, m_nDrawY + m_nOffsetY, m_nDrawW, m_nDrawH};
    // While the worker still decodes the page, the surround is painted in
    // the meantime; else the draw paints it, sharing the work between two
    // threads.
    Surround surround = fill ? Surround::White : Surround::Keep;
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (fill) vftv::imaging::fillSurround(surface, m_nAngle, rect);
        surround = Surround::Keep;
        lock.lock();
    }
    whitenWhenNotDrawn(
        surface, m_nAngle,
        m_pImage ? m_pImage->drawRect(surface, m_nAngle, rect, surround) : Status::WrongState);
    const bool turnLater =
        m_pImage && m_pImage->wantsTurnedLevel(m_nAngle, rect.width, rect.height);
    lock.unlock();
    m_hWnd->presentSurface();
    if (turnLater) StartTurning(rect.width, rect.height);
    return true;
}

// The first draw of a page turned, or at a new level, turns every pixel it
// makes; the draws after it are spared that once the level's turned copy is
// made. It is made here, after the frame is shown, so that neither a turn
// nor a zoom waits for it.
void mvImage::StartTurning(std::int64_t width, std::int64_t height) {
    if (m_turning.valid() &&
        m_turning.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const auto page = static_cast<std::uint32_t>(m_nCurPage);
    try {
        m_turning = vftv::runOnPrerenderThread([this, page, width, height] {
                        std::lock_guard lock(m_mutex);
                        if (m_pImage) m_pImage->makeTurnedLevel(page, width, height);
                    }).done;
    } catch (const std::system_error&) {
        // Without the copy the page is still drawn turned, only slower.
    } catch (const std::bad_alloc&) {
    }
}

bool mvImage::PrintPage(std::uint32_t index, const PixelSurface& printer, std::int32_t width,
                        std::int32_t height) {
    std::lock_guard lock(m_mutex);
    if (!m_pImage) return true;
    if (index < m_nPageCount) m_pImage->selectActiveFrame(m_pDimensionIds[0], index);
    // Stretched over the printable area, unturned, without offsets.
    m_pImage->drawRect(printer, 0, PixelRect{0, 0, width, height});
    m_pImage->selectActiveFrame(m_pDimensionIds[0], static_cast<std::uint32_t>(m_nCurPage));
    return true;
}
