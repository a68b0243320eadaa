#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/imaging/pixel_surface.h"

namespace vftv::imaging {

struct Raster;

// Rows [begin, end) of a raster.
struct RowSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// A page while it decodes, as far as it has: the rows of its raster decoded
// so far, in at most two spans (the halves two threads decode top down).
// Valid only during the call that passes it.
class PageBands {
  public:
    PageBands(const Raster& raster, RowSpan first, RowSpan second, double xDpi, double yDpi)
        : raster_(raster), spans_{first, second}, xDpi_(xDpi), yDpi_(yDpi) {}

    // The page as viewed, in pixels, and its resolution (dots per inch).
    int width() const;
    int height() const;
    double xDpi() const { return xDpi_; }
    double yDpi() const { return yDpi_; }
    // Rows decoded so far, of height(), and the two spans they lie in.
    std::uint32_t rowsDecoded() const;
    RowSpan span(int i) const { return spans_[i & 1]; }

    // Draws the decoded rows scaled into `rect` of `surface`, each pixel the
    // mean of four samples of what it covers (a first look, not the finished
    // draw), the rows still to come white; clipped to the surface and to its
    // rows [top, bottom), nothing outside `rect` touched.
    void draw(const PixelSurface& surface, PixelRect rect, int top = 0,
              int bottom = 1 << 30) const;

  private:
    bool decoded(std::uint32_t row) const;

    const Raster& raster_;
    RowSpan spans_[2];
    double xDpi_;
    double yDpi_;
};

// Told, on the thread that opens a file, what of its first page is decoded
// so far, so that the page can be shown as it comes.
class PageBandsListener {
  public:
    virtual ~PageBandsListener() = default;
    virtual void bandsDecoded(const PageBands& bands) = 0;
};

// The rows of one raster decoded in up to two parts, each top down from a
// row of its own: part 0 from row 0, part 1 from where it begins. A part
// may run on the calling thread, where the listener is told, or on another
// thread, which publishes its rows under a mutex; that is also what makes
// them safe to read on the calling thread.
class BandProgress {
  public:
    BandProgress(PageBandsListener& listener, const Raster& raster, double xDpi, double yDpi);

    // Part `part` (0 or 1) starts at `row`; called before the part's work
    // starts, so that follow() waits for it.
    void begins(int part, std::uint32_t row);
    // Rows of `part` up to `end` are done. On the calling thread the
    // listener is told at once.
    void done(int part, std::uint32_t end);
    // The part has ended (also when it stopped early).
    void ended(int part);
    // On the calling thread: tells the listener each time a part has more
    // rows, until every part that began has ended.
    void follow();

  private:
    void tell();

    PageBandsListener& listener_;
    const Raster& raster_;
    double xDpi_;
    double yDpi_;
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable changed_;
    RowSpan spans_[2];
    bool running_[2] = {false, false};
};

// Runs the two parts of a decode. With `progress`, each runs on a thread of
// its own while this thread follows them (a look at the rows so far would
// hold up a part it ran); without, the second runs on a thread and the first
// here. A part that gets no thread runs here. Where both parts begin is told
// to `progress` before.
void runParts(BandProgress* progress, const std::function<void()>& first,
              const std::function<void()>& second);

}  // namespace vftv::imaging
