#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "platform/imaging/render/raster.h"
#include "platform/scroll_bar_state.h"
#include "platform/window.h"
#include "wheel_notches.h"

class QScrollBar;

namespace vftv::qt {

class ViewCanvas;

// The view window: a canvas (the client area) and the two standard scroll
// bars, which the program shows and hides itself. Showing or hiding a bar
// lays the children out and delivers the size notification at once, inside
// the call, as the geometry expects. Drawing fills a backing image of the
// client size; the paint event only copies it to the screen. Qt's events
// reach the view through WindowEvents, as a message map delivers them.
class ViewWindow final : public QWidget, public Window {
  public:
    explicit ViewWindow(QWidget* parent = nullptr);
    ~ViewWindow() override;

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
    void presentNow(const std::vector<imaging::PixelRect>& areas) override;
    bool presentsNow() const override { return true; }
    bool stillMapping(const std::function<void()>& look) override;
    void setViewVisible(bool visible) override;
    std::uint32_t setTimer(std::uint32_t id, std::uint32_t intervalMs) override;
    void killTimer(std::uint32_t id) override;

    // Lays the children out at the window's present size and tells the view
    // of a new client area. Qt sends no resize events to a window not yet
    // shown; the application calls this before the first page is loaded, so
    // that page is fitted to the client it will be shown in.
    void updateClientArea() { layoutChildren(); }

    QWidget* canvas() const;
    QScrollBar* scrollBar(ScrollBar bar) const { return bars_[index(bar)]; }
    // A copy of the backing image as last drawn (client size); its pixels
    // are its own, not the store's, which the next draw overwrites.
    QImage backingImage() const { return backing_.copy(); }
    // Runs `work` once, from the event loop, right after the next paint of
    // the view: what the picture does not need waits for it.
    void afterNextPaint(std::function<void()> work) override {
        afterPaint_.push_back(std::move(work));
    }
    // Faults in, on a thread of its own, the store of a backing image of up
    // to `devicePixels`, while this thread goes on building the window: the
    // first backing image then finds its memory ready (fresh memory faults
    // in slowly on some machines, and the first look at a page waited for
    // it). The first backingSurface() takes it, waiting for it if need be.
    void prepareStore(QSize devicePixels);
    // Between these two calls, made around the first load, stillMapping()
    // waits for the window just shown, for `limitMs` at most; else it says
    // false at once.
    void beginFirstShow(int limitMs);
    void endFirstShow() { firstShowLimitMs_ = 0; }

    // Tests shorten timers through this: it maps a requested interval to the
    // one used.
    void setTimerIntervalForTesting(std::function<std::uint32_t(std::uint32_t)> map) {
        timerInterval_ = std::move(map);
    }

    // Logical (widget) units to the device pixels of the client area.
    QSize toDevice(QSize logical) const;
    QPoint toDevice(QPointF logical) const;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class ViewCanvas;
    static int index(ScrollBar bar) { return bar == ScrollBar::Horizontal ? 0 : 1; }
    void setShown(ScrollBar bar, bool show);
    // Mirrors the record into the Qt bar without emitting anything.
    void syncBar(ScrollBar bar);
    // Places the canvas and the shown bars; notifies the view when the client
    // area changed.
    void layoutChildren();
    void onBarAction(ScrollBar bar, int action);
    void deliverScroll(ScrollBar bar, unsigned code, int pos);
    // A wheel event over the canvas or a bar: one zoom step per notch.
    void deliverWheel(int delta);
    WindowEvents* handler() const { return events(); }

    ViewCanvas* canvas_;
    QScrollBar* bars_[2];
    ScrollBarState state_[2];
    QSize client_;                         // the client size the view was last told of
    QImage backing_;                       // what Draw filled; client size, in store_
    // The backing image's pixels, kept while the client only shrinks.
    std::unique_ptr<std::uint8_t[], imaging::RasterFree> store_;
    std::size_t storeBytes_ = 0;
    std::future<std::unique_ptr<std::uint8_t[], imaging::RasterFree>> storeAhead_;
    std::size_t storeAheadBytes_ = 0;
    bool backingValid_ = false;            // drawn since it was last made
    bool painting_ = false;                // inside the paint event's own draw
    bool presentingNow_ = false;           // inside presentNow(): the backing image as it is
    std::map<std::uint32_t, int> timers_;  // our id -> Qt's timer id
    std::function<std::uint32_t(std::uint32_t)> timerInterval_;
    std::vector<std::function<void()>> afterPaint_;
    QElapsedTimer firstShow_;                             // since beginFirstShow()
    int firstShowLimitMs_ = 0;                            // 0: not waiting for the window to map
    const std::function<void()>* mappingLook_ = nullptr;  // inside stillMapping()
    WheelNotches wheel_;
};

}  // namespace vftv::qt
