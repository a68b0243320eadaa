#include "test_window.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vftv::testing {

TestWindow::TestWindow(int clientWidth, int clientHeight, int barThickness)
    : width_(clientWidth), height_(clientHeight), barThickness_(barThickness) {}

ClientRect TestWindow::clientRect() const {
    ClientRect r;
    r.right = std::max(0, width_ - (bars_[index(ScrollBar::Vertical)].shown ? barThickness_ : 0));
    r.bottom =
        std::max(0, height_ - (bars_[index(ScrollBar::Horizontal)].shown ? barThickness_ : 0));
    return r;
}

void TestWindow::setShown(ScrollBar bar, bool show) {
    Bar& b = bars_[index(bar)];
    if (b.shown == show) return;
    b.shown = show;
    ++sizeNotifications_;
    notifySize();
}

void TestWindow::showScrollBar(ScrollBar bar, bool show) { setShown(bar, show); }

void TestWindow::clampPos(Bar& b) {
    const int hi = b.page ? b.max - static_cast<int>(b.page) + 1 : b.max;
    b.pos = std::clamp(b.pos, b.min, std::max(b.min, hi));
}

void TestWindow::setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool) {
    Bar& b = bars_[index(bar)];
    if (info.mask & kScrollMaskRange) {
        b.min = info.min;
        b.max = info.max;
    }
    if (info.mask & kScrollMaskPage) b.page = info.page;
    if (info.mask & kScrollMaskPos) b.pos = info.pos;
    clampPos(b);
    const long long range = static_cast<long long>(b.max) - b.min + 1;
    setShown(bar, range > static_cast<long long>(b.page));
}

void TestWindow::setScrollRange(ScrollBar bar, int min, int max, bool) {
    Bar& b = bars_[index(bar)];
    b.min = min;
    b.max = max;
    clampPos(b);
    setShown(bar, min != max);
}

void TestWindow::setScrollPos(ScrollBar bar, int pos, bool) {
    Bar& b = bars_[index(bar)];
    b.pos = pos;
    clampPos(b);
}

int TestWindow::scrollPos(ScrollBar bar) const { return bars_[index(bar)].pos; }

std::uint32_t TestWindow::style() const {
    std::uint32_t s = 0;
    if (bars_[index(ScrollBar::Horizontal)].shown) s |= kStyleHScroll;
    if (bars_[index(ScrollBar::Vertical)].shown) s |= kStyleVScroll;
    return s;
}

namespace {

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

imaging::PixelSurface TestWindow::backingSurface() {
    const ClientRect r = clientRect();
    const std::size_t need = static_cast<std::size_t>(r.width()) * r.height();
    if (pixels_.size() != need) {
        // A fresh buffer of a large client spans a thousand small memory
        // pages; asking for huge pages before it is first written saves most
        // of the faults (only a hint).
        std::vector<imaging::Pixel>().swap(pixels_);
        pixels_.reserve(need);
        adviseHugePages(pixels_.data(), need * sizeof(imaging::Pixel));
        pixels_.assign(need, imaging::kWhite);
    }
    return imaging::PixelSurface{pixels_.data(), r.width(), r.height(), r.width()};
}

void TestWindow::presentSurface() {
    ++presents_;
}

void TestWindow::resize(int width, int height) {
    const ClientRect before = clientRect();
    width_ = width;
    height_ = height;
    const ClientRect after = clientRect();
    if (before.width() != after.width() || before.height() != after.height()) {
        ++sizeNotifications_;
        notifySize();
    }
}

}  // namespace vftv::testing
