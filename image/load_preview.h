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
        // Between looks. The loading thread only watches while others
        // decode, so a look costs the decode little: a draw of the rows
        // decoded since the last one, and a round trip to the display.
        std::chrono::milliseconds every{25};
    };
    LoadPreview(Window* window, Pace pace);
    explicit LoadPreview(Window* window) : LoadPreview(window, Pace{}) {}

    void bandsDecoded(const imaging::PageBands& bands) override;
    // How many looks were shown.
    int shown() const { return shown_; }

  private:
    // Where Fit to window will draw the page, in the client area as it is.
    imaging::PixelRect fittedRect(const imaging::PageBands& bands) const;
    // The whole client: the rows decoded so far in `rect`, white around.
    static void drawWhole(const imaging::PageBands& bands, const imaging::PixelSurface& surface,
                          const imaging::PixelRect& rect);

    Window* window_;
    Pace pace_;
    std::thread::id thread_;  // the window's: the only one that may show
    std::chrono::steady_clock::time_point due_;
    int shown_ = 0;
    imaging::PixelRect rect_;     // where the last look drew the page
    imaging::RowSpan spans_[2];  // the rows it showed
};

}  // namespace vftv
