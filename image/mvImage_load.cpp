// Construction, loading, display size, rotation test and the pre-render worker.
#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

#include "decode_ahead.h"
#include "load_preview.h"
#include "mvImage.h"
#include "platform/ui.h"
#include "prerender_thread.h"

using vftv::imaging::DecodedImage;
using vftv::imaging::Status;

mvImage::mvImage(vftv::Window* hWnd)
    : m_pDimensionIds(new vftv::imaging::FrameDimension[kDimensionIdCapacity]), m_hWnd(hWnd) {}

mvImage::~mvImage() {
    // No worker may outlive the object it draws.
    for (std::future<void>& w : m_workers) w.wait();
    if (m_turning.valid()) m_turning.wait();
    std::lock_guard lock(m_mutex);
    m_pImage.reset();
}

vftv::imaging::FitBox mvImage::FitBoxOf(vftv::Window* window) {
    if (!window) return {};
    const vftv::ClientRect rc = window->clientRect();
    return {rc.width(), rc.height()};
}

bool mvImage::Load(const std::string& path) {
    std::unique_lock lock(m_mutex);
    m_pImage.reset();  // the old file is closed first

    // The page is first shown fitted to the client area: a JPEG page need not
    // be decoded larger.
    const vftv::imaging::FitBox fit = FitBoxOf(m_hWnd);
    // Examined before it is read: a file replaced between the two is then
    // taken for changed, never the other way round. (A file decoded ahead is
    // handed out only when unchanged since it was read.)
    std::optional<vftv::files::FileIdentity> identity = vftv::files::identify(path);
    std::unique_ptr<DecodedImage> image;
    if (m_pDecodeAhead) image = m_pDecodeAhead->take(path, fit);
    // A page decoded here is shown as its rows come.
    vftv::LoadPreview preview(m_hWnd);
    const bool shown = m_hWnd && m_hWnd->presentsNow();
    if (!image && (DecodedImage::loadFromFile(path, image, fit, shown ? &preview : nullptr) !=
                       Status::Ok ||
                   !image)) {
        m_bLoaded = 0;
        return false;
    }
    const std::uint32_t dims = std::min(image->frameDimensionsCount(), kDimensionIdCapacity);
    std::uint32_t count = 0;
    if (dims > 0 && image->frameDimensionsList(m_pDimensionIds.get(), dims) == Status::Ok)
        count = image->frameCount(m_pDimensionIds[0]);
    if (count == 0) {
        m_bLoaded = 0;
        return false;
    }
    m_pImage = std::move(image);
    m_nPageCount = count;
    lock.unlock();

    m_nCurPage = 0;
    m_arrPageAngles.assign(m_nPageCount, 0);
    m_strPath = path;
    m_loadedIdentity = identity;
    StartPrerender();
    m_bLoaded = 1;
    m_dZoom = 100.0;
    m_nAngle = 0;
    m_nCenterMode = 1;
    m_bZoomed = 0;
    m_nOffsetY = 0;
    m_nOffsetX = 0;
    return true;
}

void mvImage::Unload() {
    std::lock_guard lock(m_mutex);
    m_pImage.reset();
}

bool mvImage::GetDisplaySize(std::int32_t& width, std::int32_t& height) {
    std::lock_guard lock(m_mutex);
    return DisplaySizeLocked(width, height);
}

// The finer of two unequal resolutions is shrunk to the coarser one, so a page
// scanned at 204 x 98 dpi shows in its true shape. Products are formed in 64
// bits: a 32-bit product could overflow for very wide pages.
bool mvImage::DisplaySizeLocked(std::int32_t& width, std::int32_t& height) {
    return m_pImage && DisplaySizeOf(*m_pImage, width, height);
}

bool mvImage::DisplaySizeOf(DecodedImage& image, std::int32_t& width, std::int32_t& height) {
    const std::uint32_t w = image.width();
    const std::uint32_t h = image.height();
    DisplaySizeFor(w, h, image.horizontalResolution(), image.verticalResolution(), width, height);
    return true;
}

void mvImage::DisplaySizeFor(std::uint32_t pageW, std::uint32_t pageH, double xDpi, double yDpi,
                             std::int32_t& width, std::int32_t& height) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t w = std::min<std::int64_t>(pageW, kMax);
    std::int64_t h = std::min<std::int64_t>(pageH, kMax);
    if (w == 0 || h == 0) {
        width = height = 1;
        return;
    }
    const auto truncDpi = [](double dpi) -> std::int64_t {
        if (!(dpi > -1e9 && dpi < 1e9)) return 0;  // NaN or absurd: no correction below
        return static_cast<std::int64_t>(dpi);
    };
    const std::int64_t rx = truncDpi(xDpi);
    const std::int64_t ry = truncDpi(yDpi);
    if (rx > ry && rx != 0)
        w = w * ry / rx;
    else if (rx < ry && ry != 0)
        h = h * rx / ry;
    if (w <= 0 || h <= 0) {
        width = height = 1;
        return;
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
}

bool mvImage::HasNoRotation() {
    if (m_nCurPage >= 0 && static_cast<std::size_t>(m_nCurPage) < m_arrPageAngles.size())
        m_arrPageAngles[m_nCurPage] = m_nAngle;
    const std::size_t n = std::min<std::size_t>(m_nPageCount, m_arrPageAngles.size());
    return std::all_of(m_arrPageAngles.begin(), m_arrPageAngles.begin() + n,
                       [](std::int32_t a) { return a == 0; });
}

void mvImage::JoinFinishedWorkers() {
    std::erase_if(m_workers, [](std::future<void>& w) {
        return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

void mvImage::StartPrerender() {
    JoinFinishedWorkers();
    // Load decodes the first page itself. A worker started for a page that
    // is decoded already has nothing to do, and ends without taking the
    // mutex from the paint that follows (nor waking it when that ends). A
    // worker busy on another page keeps the mutex: this one then runs.
    bool prepared = false;
    if (std::unique_lock lock(m_mutex, std::try_to_lock); lock.owns_lock())
        prepared = m_pImage && m_pImage->activePagePrepared();
    try {
        m_workers.reserve(m_workers.size() + 1);  // a posted worker's future is never lost
        vftv::PrerenderJob job = vftv::runOnPrerenderThread([this, prepared] {
            if (!prepared) PrerenderThreadProc(this);
        });
        m_hThread = job.thread;
        m_workers.push_back(std::move(job.done));
    } catch (const std::system_error&) {
        vftv::userInterface().messageBox("Thread not created", "Fatal error",
                                         vftv::MessageIcon::None);
    } catch (const std::bad_alloc&) {
        vftv::userInterface().messageBox("Thread not created", "Fatal error",
                                         vftv::MessageIcon::None);
    }
}

// Decodes the active page and builds its pyramid off the user-interface
// thread, so the next Draw only samples. It prepares whatever page is active
// when it gets the mutex, which may be a later one than it was started for.
unsigned mvImage::PrerenderThreadProc(mvImage* image) {
    std::lock_guard lock(image->m_mutex);
    if (!image->m_pImage) return 0;
    std::int32_t w = 0, h = 0;
    image->DisplaySizeLocked(w, h);
    image->m_pImage->prepareActivePage();
    return 0;
}
