/*
 * Simulates the view window in memory. Bar calls update a ScrollBarState and pass its verdict to
 * setShown(), which runs the size handler before returning. The client size is not stored but
 * worked out from the full size and the bars shown, so the handler already sees the new one.
 * Drawing goes into a frame that is kept until its pixel count changes, and counters record the
 * calls.
 */
#include "test_window.h"

#include <algorithm>
#include <cstdint>

#include "platform/imaging/render/raster.h"

namespace vftv::testing {

TestWindow::TestWindow(int clientWidth, int clientHeight, int barThickness)
    : width_(clientWidth), height_(clientHeight), barThickness_(barThickness) {}

ClientRect TestWindow::clientRect() const {
    ClientRect r;
    // With the defaults a vertical bar leaves 800 - 17 = 783 pixels; a window narrower than its
    // bar gives 0, not a negative width.
    r.right = std::max(0, width_ - (bars_[index(ScrollBar::Vertical)].shown ? barThickness_ : 0));
    r.bottom =
        std::max(0, height_ - (bars_[index(ScrollBar::Horizontal)].shown ? barThickness_ : 0));
    return r;
}

void TestWindow::setShown(ScrollBar bar, bool show) {
    Bar& b = bars_[index(bar)];
    if (b.shown == show) return;
    // Stored before the handler runs, so a handler that asks for the same state again returns
    // above instead of recursing.
    b.shown = show;
    ++sizeNotifications_;
    notifySize();
}

void TestWindow::showScrollBar(ScrollBar bar, bool show) { setShown(bar, show); }

void TestWindow::setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool) {
    setShown(bar, bars_[index(bar)].applyInfo(info));
}

void TestWindow::setScrollRange(ScrollBar bar, int min, int max, bool) {
    setShown(bar, bars_[index(bar)].applyRange(min, max));
}

void TestWindow::setScrollPos(ScrollBar bar, int pos, bool) { bars_[index(bar)].applyPos(pos); }

int TestWindow::scrollPos(ScrollBar bar) const { return bars_[index(bar)].pos; }

std::uint32_t TestWindow::style() const {
    return scrollStyle(bars_[index(ScrollBar::Horizontal)], bars_[index(ScrollBar::Vertical)]);
}

imaging::PixelSurface TestWindow::backingSurface() {
    if (holdPaint) return {};
    const ClientRect r = clientRect();
    const std::size_t need = static_cast<std::size_t>(r.width()) * r.height();
    // An equal count keeps the buffer and what was drawn in it; white fills only a new one.
    if (pixelCount_ != need) {
        // Freed first, so the old and new blocks never exist together; the zero count keeps
        // pixels() empty if the allocation fails.
        frame_.reset();
        pixelCount_ = 0;
        if (need == 0) return {};
        // A fresh buffer of a large client spans a thousand small memory
        // pages, each faulted in on its own: laid out as a raster's block,
        // on huge pages, faulted in ahead.
        frame_ =
            imaging::allocateBlock(need * sizeof(imaging::Pixel), imaging::FaultIn::WholeHugePages);
        if (!frame_) return {};
        pixelCount_ = need;
        std::fill_n(frame(), need, imaging::kWhite);
    }
    return imaging::PixelSurface{frame(), r.width(), r.height(), r.width()};
}

void TestWindow::presentSurface() {
    ++presents_;
}

void TestWindow::invalidate() { ++invalidates_; }

void TestWindow::setViewVisible(bool visible) {
    visible_ = visible;
    visibilityChanges.push_back(visible);
}

std::uint32_t TestWindow::setTimer(std::uint32_t id, std::uint32_t intervalMs) {
    if (failTimers || id == 0) return 0;
    timers_[id] = intervalMs;
    return id;
}

void TestWindow::killTimer(std::uint32_t id) { timers_.erase(id); }

std::uint32_t TestWindow::timerInterval(std::uint32_t id) const {
    const auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second;
}

void TestWindow::resize(int width, int height) {
    const ClientRect before = clientRect();
    width_ = width;
    height_ = height;
    const ClientRect after = clientRect();
    // Compares client sizes, not arguments: with a 17-pixel vertical bar, going from width 10 to
    // 12 stays at 0 and notifies nobody.
    if (before.width() != after.width() || before.height() != after.height()) {
        ++sizeNotifications_;
        notifySize();
    }
}

}  // namespace vftv::testing
