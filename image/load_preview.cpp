#include "load_preview.h"

#include <algorithm>
#include <vector>

#include "mvImage.h"
#include "platform/imaging/render/renderer.h"

namespace vftv {

namespace {

bool sameRect(const imaging::PixelRect& a, const imaging::PixelRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

LoadPreview::LoadPreview(Window* window, Pace pace)
    : window_(window),
      pace_(pace),
      thread_(std::this_thread::get_id()),
      due_(std::chrono::steady_clock::now() + pace.first) {}

imaging::PixelRect LoadPreview::fittedRect(const imaging::PageBands& bands) const {
    const ClientRect client = window_->clientRect();
    std::int32_t w = 0, h = 0;
    mvImage::DisplaySizeFor(static_cast<std::uint32_t>(bands.width()),
                            static_cast<std::uint32_t>(bands.height()), bands.xDpi(), bands.yDpi(),
                            w, h);
    return mvImage::FittedRect(w, h, client.width(), client.height());
}

void LoadPreview::drawWhole(const imaging::PageBands& bands, const imaging::PixelSurface& surface,
                            const imaging::PixelRect& rect) {
    imaging::fillSurround(surface, 0, rect);
    bands.draw(surface, rect);
}

void LoadPreview::bandsDecoded(const imaging::PageBands& bands) {
    if (!window_ || std::this_thread::get_id() != thread_ || bands.height() <= 0) return;
    // A window on its way to the screen paints the rows decoded so far when
    // it first paints; the looks at the page start once it is there.
    if (window_->stillMapping([&] {
            const imaging::PixelSurface surface = window_->backingSurface();
            if (!surface.empty()) drawWhole(bands, surface, fittedRect(bands));
        }))
        return;
    if (bands.rowsDecoded() == 0 || std::chrono::steady_clock::now() < due_) return;
    const imaging::PixelSurface surface = window_->backingSurface();
    if (surface.empty()) return;
    const imaging::PixelRect rect = fittedRect(bands);
    std::vector<imaging::PixelRect> areas;
    if (shown_ == 0 || !sameRect(rect, rect_)) {
        drawWhole(bands, surface, rect);
    } else {
        // Only the screen rows of the rows decoded since, a row wider each
        // way for the rounding between the two.
        const std::int64_t rows = bands.height();
        for (int i = 0; i < 2; ++i) {
            const imaging::RowSpan now = bands.span(i);
            const std::uint32_t from = std::max(spans_[i].end, now.begin);
            if (now.end <= from) continue;
            const int top = rect.y + static_cast<int>(std::int64_t{from} * rect.height / rows) - 1;
            const int bottom =
                rect.y + static_cast<int>((std::int64_t{now.end} * rect.height + rows - 1) / rows) + 1;
            bands.draw(surface, rect, top, bottom);
            areas.push_back(imaging::PixelRect{rect.x, top, rect.width, bottom - top});
        }
        if (areas.empty()) return;
    }
    window_->presentNow(areas);
    rect_ = rect;
    spans_[0] = bands.span(0);
    spans_[1] = bands.span(1);
    ++shown_;
    // Counted from after the look: showing one must not take the decode's turn.
    due_ = std::chrono::steady_clock::now() + pace_.every;
}

}  // namespace vftv
