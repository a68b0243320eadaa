#pragma once

#include <vector>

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

    // The client area with no bar shown becomes width x height; delivers the
    // size notification when the client area changed.
    void resize(int width, int height);

    bool barShown(ScrollBar bar) const { return bars_[index(bar)].shown; }
    int barMin(ScrollBar bar) const { return bars_[index(bar)].min; }
    int barMax(ScrollBar bar) const { return bars_[index(bar)].max; }
    int barPage(ScrollBar bar) const { return static_cast<int>(bars_[index(bar)].page); }
    int barThickness() const { return barThickness_; }

    int presentCount() const { return presents_; }
    int sizeNotificationCount() const { return sizeNotifications_; }
    // The backing image as last drawn (client size, 0xFFRRGGBB).
    const std::vector<imaging::Pixel>& pixels() const { return pixels_; }

private:
    struct Bar {
        bool shown = false;
        int min = 0;
        int max = 0;
        std::uint32_t page = 0;
        int pos = 0;
    };
    static int index(ScrollBar bar) { return bar == ScrollBar::Horizontal ? 0 : 1; }
    void setShown(ScrollBar bar, bool show);
    void clampPos(Bar& b);

    int width_;
    int height_;
    int barThickness_;
    Bar bars_[2];
    int presents_ = 0;
    int sizeNotifications_ = 0;
    std::vector<imaging::Pixel> pixels_;
};

}  // namespace vftv::testing
