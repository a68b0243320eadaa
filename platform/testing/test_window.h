#pragma once

#include <map>
#include <span>
#include <vector>

#include "platform/imaging/render/raster.h"

#include "../scroll_bar_state.h"
#include "../window.h"

namespace vftv::testing {

// An off-screen window with a given client size and bar thickness. Showing a
// bar takes its thickness off the client area and delivers the size
// notification inside the call, as a real window system does. Used by the
// tests and by vftv-render.
class TestWindow final : public Window {
public:
    explicit TestWindow(int clientWidth = 800, int clientHeight = 600, int barThickness = 17);

    ClientRect clientRect() const override;
    void showScrollBar(ScrollBar bar, bool show) override;
    void setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool redraw) override;
    void setScrollRange(ScrollBar bar, int min, int max, bool redraw) override;
    void setScrollPos(ScrollBar bar, int pos, bool redraw) override;
    int scrollPos(ScrollBar bar) const override;
    std::uint32_t style() const override;
    imaging::PixelSurface backingSurface() override;
    void presentSurface() override;
    void invalidate() override;
    void setViewVisible(bool visible) override;
    std::uint32_t setTimer(std::uint32_t id, std::uint32_t intervalMs) override;
    void killTimer(std::uint32_t id) override;

    // The client area with no bar shown becomes width x height; delivers the
    // size notification when the client area changed.
    void resize(int width, int height);

    bool barShown(ScrollBar bar) const { return bars_[index(bar)].shown; }
    int barMin(ScrollBar bar) const { return bars_[index(bar)].min; }
    int barMax(ScrollBar bar) const { return bars_[index(bar)].max; }
    int barPage(ScrollBar bar) const { return static_cast<int>(bars_[index(bar)].page); }
    int barThickness() const { return barThickness_; }

    bool visible() const { return visible_; }
    // Interval of the running timer `id`, 0 when it does not run.
    std::uint32_t timerInterval(std::uint32_t id) const;
    // Makes setTimer fail, as when the system has no timer left.
    bool failTimers = false;
    // While set, the backing surface is empty: draws paint nothing (and
    // decode nothing for it). For a paint that the next one replaces whole.
    bool holdPaint = false;
    // Every hide and show of the view, in order (false hidden, true shown).
    std::vector<bool> visibilityChanges;

    int presentCount() const { return presents_; }
    int invalidateCount() const { return invalidates_; }
    int sizeNotificationCount() const { return sizeNotifications_; }
    // The backing image as last drawn (client size, 0xFFRRGGBB).
    std::span<const imaging::Pixel> pixels() const {
        return {reinterpret_cast<const imaging::Pixel*>(frame_.get()), pixelCount_};
    }

private:
    using Bar = ScrollBarState;
    static int index(ScrollBar bar) { return bar == ScrollBar::Horizontal ? 0 : 1; }
    void setShown(ScrollBar bar, bool show);

    int width_;
    int height_;
    int barThickness_;
    Bar bars_[2];
    bool visible_ = true;
    std::map<std::uint32_t, std::uint32_t> timers_;  // id -> interval
    int presents_ = 0;
    int invalidates_ = 0;
    int sizeNotifications_ = 0;
    imaging::Pixel* frame() { return reinterpret_cast<imaging::Pixel*>(frame_.get()); }
    std::unique_ptr<std::uint8_t[], imaging::RasterFree> frame_;
    std::size_t pixelCount_ = 0;
};

}  // namespace vftv::testing
