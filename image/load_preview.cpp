#include "load_preview.h"

#include "mvImage.h"
#include "platform/imaging/render/renderer.h"

namespace vftv {

LoadPreview::LoadPreview(Window* window, Pace pace)
    : window_(window),
      pace_(pace),
      thread_(std::this_thread::get_id()),
      due_(std::chrono::steady_clock::now() + pace.first) {}

void LoadPreview::bandsDecoded(const imaging::PageBands& bands) {
    if (!window_ || std::this_thread::get_id() != thread_ || bands.rowsDecoded() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < due_) return;
    const imaging::PixelSurface surface = window_->backingSurface();
    if (surface.empty()) return;
    const ClientRect client = window_->clientRect();
    std::int32_t w = 0, h = 0;
    mvImage::DisplaySizeFor(static_cast<std::uint32_t>(bands.width()),
                            static_cast<std::uint32_t>(bands.height()), bands.xDpi(), bands.yDpi(),
                            w, h);
    const imaging::PixelRect rect = mvImage::FittedRect(w, h, client.width(), client.height());
    imaging::fillSurround(surface, 0, rect);
    bands.draw(surface, rect);
    window_->presentNow();
    ++shown_;
    // Counted from after the look: showing one must not take the decode's turn.
    due_ = std::chrono::steady_clock::now() + pace_.every;
}

}  // namespace vftv
