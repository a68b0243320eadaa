#pragma once

#include <chrono>
#include <thread>

#include "platform/imaging/render/page_bands.h"
#include "platform/window.h"

namespace vftv {

// Shows the first page of a file being opened while its rows decode: what is
// decoded, fitted where Fit to window will draw the page, the rest white, a
// few times a second, until the page is drawn for real. The first look
// paints the whole client area, each later one only the rows decoded since.
// A page that decodes quicker than the first look is due is never shown
// this way.
class LoadPreview final : public imaging::PageBandsListener {
  public:
    struct Pace {
        std::chrono::milliseconds first{25};  // from the start of the load
        std::chrono::milliseconds second{60};  // after the first: most of the page is still to come
        // Between later looks. Each takes the loading thread, a decoding
        // one, for a draw and a round trip to the display, which a busy
        // display server makes tens of milliseconds: a look every 100 ms
        // held the scan's finished page back from about 0.5 s to 0.9 s.
        std::chrono::milliseconds every{250};
    };
    LoadPreview(Window* window, Pace pace);
    explicit LoadPreview(Window* window) : LoadPreview(window, Pace{}) {}

    void bandsDecoded(const imaging::PageBands& bands) override;
    // How many looks were shown.
    int shown() const { return shown_; }

  private:
    Window* window_;
    Pace pace_;
    std::thread::id thread_;  // the window's: the only one that may show
    std::chrono::steady_clock::time_point due_;
    int shown_ = 0;
    imaging::PixelRect rect_;     // where the last look drew the page
    imaging::RowSpan spans_[2];  // the rows it showed
};

}  // namespace vftv
