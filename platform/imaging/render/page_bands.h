#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// The rows of one raster that two threads decode, each top down through a
// part of its own: the calling thread's part starts at row 0, the other's
// where it says. The other thread publishes its rows under a mutex, which is
// also what makes them safe to read on the calling thread, where the
// listener is told.
class BandProgress {
  public:
    BandProgress(PageBandsListener& listener, const Raster& raster, double xDpi, double yDpi)
        : listener_(listener), raster_(raster), xDpi_(xDpi), yDpi_(yDpi) {}

    // On the calling thread: rows [0, end) are done; tells the listener.
    void firstDone(std::uint32_t end);
    // On the calling thread, its part done: tells the listener each time the
    // other part has more rows, until it ends.
    void followSecond();

    // On the other thread: its part starts at `row`; rows up to `end` are
    // done; it has ended (also when it stops early).
    void secondBegins(std::uint32_t row);
    void secondDone(std::uint32_t end);
    void secondEnded();

  private:
    void tell();

    PageBandsListener& listener_;
    const Raster& raster_;
    double xDpi_;
    double yDpi_;
    std::uint32_t firstEnd_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    RowSpan second_;
    bool secondEnded_ = false;
};

}  // namespace vftv::imaging
