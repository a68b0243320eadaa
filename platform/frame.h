#pragma once

#include <string>

namespace vftv {

// The main frame as the view sees it: the caption, pane 0 of the status bar,
// and the chrome-free full-screen layout.
class Frame {
  public:
    virtual ~Frame() = default;
    virtual void setCaption(const std::string& caption) = 0;
    // Pane 0 of the status bar, repainted at once.
    virtual void setStatusText(const std::string& text) = 0;
    // The frame without caption, border, menu and bars, covering the primary
    // screen. A second call while in full screen keeps what the first saved.
    virtual void enterFullScreen() = 0;
    // The frame back to the rectangle, menu and bars it had before.
    virtual void leaveFullScreen() = 0;
};

}  // namespace vftv
