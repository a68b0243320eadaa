#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/pixel_surface.h"

namespace vftv {

// The client area: only right - left and bottom - top are used.
struct ClientRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

enum class ScrollBar : int { Horizontal = 0, Vertical = 1 };

// What a bar was last told: range, page and position, and which of them count.
struct ScrollInfo {
    std::uint32_t size = 0;   // 28: the record's size in its original binary form
    std::uint32_t mask = 0;   // kScrollMask* bits
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::uint32_t page = 0;
    std::int32_t pos = 0;
    std::int32_t trackPos = 0;
};
inline constexpr std::uint32_t kScrollInfoSize = 28;
inline constexpr std::uint32_t kScrollMaskRange = 0x1;
inline constexpr std::uint32_t kScrollMaskPage = 0x2;
inline constexpr std::uint32_t kScrollMaskPos = 0x4;
inline constexpr std::uint32_t kScrollMaskRangePagePos = 0x7;

// Style bits of the view window: set exactly while the bar is shown.
inline constexpr std::uint32_t kStyleHScroll = 0x00100000;
inline constexpr std::uint32_t kStyleVScroll = 0x00200000;

// Scroll notification codes.
enum ScrollCode : unsigned {
    kScrollLineUp = 0,
    kScrollLineDown = 1,
    kScrollPageUp = 2,
    kScrollPageDown = 3,
    kScrollThumbPosition = 4,  // thumb released
    kScrollThumbTrack = 5,     // thumb being dragged
    kScrollTop = 6,
    kScrollBottom = 7,
    kScrollEndScroll = 8,
};

// Keys the view handles itself; every other key is Other. The keypad's plus
// and minus are told apart from the main keyboard's, which do nothing.
enum class Key { Escape, PageUp, PageDown, Left, Right, KeypadPlus, KeypadMinus, Other };

// What the window delivers to the view, as a message map does: painting and
// erasing, keys, the mouse, the wheel, scroll-bar notifications and timers.
// Positions are client pixels.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // Paints the page from the stored layout into the backing image.
    virtual void OnDraw() = 0;
    // True when the view covers the whole client area itself, so the window
    // need not paint its background.
    virtual bool OnEraseBkgnd() = 0;
    virtual void OnKeyDown(Key key) = 0;
    virtual void OnLButtonDown(int x, int y) = 0;
    virtual void OnMouseMove(int x, int y, bool leftButtonDown) = 0;
    // One wheel step: > 0 away from the user, <= 0 towards the user.
    virtual void OnMouseWheel(int delta) = 0;
    virtual void OnHScroll(unsigned code, int pos) = 0;
    virtual void OnVScroll(unsigned code, int pos) = 0;
    virtual void OnTimer(std::uint32_t id) = 0;
};

// The view window as the image geometry sees it: a client area, two standard
// scroll bars that the program drives itself, and a backing image of the
// client size that drawing fills and then shows.
//
// Showing or hiding a bar changes the client area at once, and the window
// delivers its size notification synchronously, inside that call.
class Window {
public:
    virtual ~Window() = default;

    virtual ClientRect clientRect() const = 0;
    virtual void showScrollBar(ScrollBar bar, bool show) = 0;
    // A record whose range (max - min + 1) exceeds its page shows the bar;
    // one whose range fits hides it.
    virtual void setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool redraw) = 0;
    // A range whose ends differ shows the bar; equal ends hide it.
    virtual void setScrollRange(ScrollBar bar, int min, int max, bool redraw) = 0;
    // The thumb is kept within min .. max - page + 1.
    virtual void setScrollPos(ScrollBar bar, int pos, bool redraw) = 0;
    virtual int scrollPos(ScrollBar bar) const = 0;
    virtual std::uint32_t style() const = 0;

    // The backing image, sized to the client area. Valid until the client
    // area changes or presentSurface() is called.
    virtual imaging::PixelSurface backingSurface() = 0;
    // Shows what was drawn into the backing image.
    virtual void presentSurface() = 0;
    // Asks for the whole client area to be painted again soon.
    virtual void invalidate() = 0;
    // Shows what was drawn into the backing image at once, while the caller
    // keeps the thread (a page shown as it decodes): the rectangles `areas`
    // of it, all of it when there are none. The next paint asks the view to
    // draw again, as after invalidate().
    virtual void presentNow(const std::vector<imaging::PixelRect>& areas) {
        (void)areas;
        invalidate();
    }
    // Whether presentNow() puts anything on a screen: a window that does not
    // is not shown a page as it decodes, which only the looks would cost.
    virtual bool presentsNow() const { return false; }
    // While a window shown for the first time is on its way to the screen:
    // handles the window system's events that bring it there (no input) and
    // says whether it is still not there, so that a page decoding meanwhile
    // is shown once it is. A paint of the view among them shows what `look`
    // draws into the backing image then: the page as far as it has come.
    virtual bool stillMapping(const std::function<void()>& look) {
        (void)look;
        return false;
    }

    // Runs `work` once the next paint of the view has reached the screen; at
    // once where nothing is painted. Work for later pictures (a decode ahead)
    // then takes no time from the one on its way.
    virtual void afterNextPaint(std::function<void()> work) { work(); }

    // Hides or shows the view window (the frame changes around a hidden view).
    virtual void setViewVisible(bool visible) = 0;
    // Starts (or restarts) timer `id` every `intervalMs`; the id, or 0 when no
    // timer could be made. Its ticks reach WindowEvents::OnTimer.
    virtual std::uint32_t setTimer(std::uint32_t id, std::uint32_t intervalMs) = 0;
    virtual void killTimer(std::uint32_t id) = 0;

    // The view's size handler. Called after every change of the client area.
    void setSizeHandler(std::function<void()> handler) { sizeHandler_ = std::move(handler); }
    // Where paint, input, scroll and timer events go (not owned; null: nowhere).
    void setEventHandler(WindowEvents* events) { events_ = events; }

protected:
    WindowEvents* events() const { return events_; }
    void notifySize() {
        if (sizeHandler_) sizeHandler_();
    }

private:
    std::function<void()> sizeHandler_;
    WindowEvents* events_ = nullptr;
};

}  // namespace vftv
