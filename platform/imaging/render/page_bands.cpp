#include "page_bands.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "raster.h"

namespace vftv::imaging {

int PageBands::width() const {
    return raster_.width;
}

int PageBands::height() const {
    return raster_.height;
}

std::uint32_t PageBands::rowsDecoded() const {
    std::uint32_t rows = 0;
    for (const RowSpan& s : spans_) rows += s.end > s.begin ? s.end - s.begin : 0;
    return rows;
}

bool PageBands::decoded(std::uint32_t row) const {
    for (const RowSpan& s : spans_)
        if (row >= s.begin && row < s.end) return true;
    return false;
}

namespace {

// The two source indices a target index t of `target` samples over `source`:
// a quarter and three quarters of the way through what it covers.
std::pair<std::uint32_t, std::uint32_t> quarterSamples(std::int64_t t, std::int64_t target,
                                                       std::int64_t source) {
    const auto at = [&](std::int64_t q) {
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>((q * source) / (4 * target), 0, source - 1));
    };
    return {at(4 * t + 1), at(4 * t + 3)};
}

// The mean of four opaque pixels, channel by channel, rounded.
Pixel mean4(Pixel a, Pixel b, Pixel c, Pixel d) {
    const std::uint32_t rb = (a & 0xFF00FFu) + (b & 0xFF00FFu) + (c & 0xFF00FFu) + (d & 0xFF00FFu) + 0x20002u;
    const std::uint32_t g = (a & 0xFF00u) + (b & 0xFF00u) + (c & 0xFF00u) + (d & 0xFF00u) + 0x200u;
    return kOpaque | ((rb >> 2) & 0xFF00FFu) | ((g >> 2) & 0xFF00u);
}

}  // namespace

void PageBands::draw(const PixelSurface& surface, PixelRect rect, int top, int bottom) const {
    if (surface.empty() || raster_.empty() || rect.width <= 0 || rect.height <= 0) return;
    const int x0 = std::max(rect.x, 0);
    const int y0 = std::max({rect.y, 0, top});
    const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, surface.width));
    const int y1 = static_cast<int>(std::min<std::int64_t>(
        {std::int64_t{rect.y} + rect.height, std::int64_t{surface.height}, std::int64_t{bottom}}));
    if (x0 >= x1 || y0 >= y1) return;
    // Each target pixel is the mean of four source pixels, two columns by
    // two rows spread over what it covers: nearly as quick as one, and text
    // does not sparkle the way single samples make it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> columns(static_cast<std::size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x)
        columns[static_cast<std::size_t>(x - x0)] = quarterSamples(x - rect.x, rect.width, raster_.width);
    const bool grey = raster_.format == RasterFormat::Gray8;
    for (int y = y0; y < y1; ++y) {
        Pixel* out = surface.row(y) + x0;
        auto [upper, lower] = quarterSamples(y - rect.y, rect.height, raster_.height);
        // A row still to come is stood in for by the other, when that one is in.
        if (!decoded(upper)) upper = lower;
        if (!decoded(lower)) lower = upper;
        if (!decoded(upper)) {
            std::fill(out, out + (x1 - x0), kWhite);
            continue;
        }
        const std::uint8_t* a = raster_.row(static_cast<int>(upper));
        const std::uint8_t* b = raster_.row(static_cast<int>(lower));
        if (grey) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const auto [l, r] = columns[i];
                out[i] = greyPixel(static_cast<std::uint8_t>((a[l] + a[r] + b[l] + b[r] + 2) >> 2));
            }
        } else {
            const auto* pa = reinterpret_cast<const Pixel*>(a);
            const auto* pb = reinterpret_cast<const Pixel*>(b);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const auto [l, r] = columns[i];
                out[i] = mean4(pa[l], pa[r], pb[l], pb[r]);
            }
        }
    }
}

BandProgress::BandProgress(PageBandsListener& listener, const Raster& raster, double xDpi,
                           double yDpi)
    : listener_(listener),
      raster_(raster),
      xDpi_(xDpi),
      yDpi_(yDpi),
      caller_(std::this_thread::get_id()) {}

void BandProgress::begins(int part, std::uint32_t row) {
    const std::lock_guard lock(mutex_);
    spans_[part & 1] = RowSpan{row, row};
    running_[part & 1] = true;
}

void BandProgress::done(int part, std::uint32_t end) {
    {
        const std::lock_guard lock(mutex_);
        RowSpan& s = spans_[part & 1];
        s.end = std::max(s.end, end);
        changed_.notify_one();
    }
    if (std::this_thread::get_id() == caller_) tell();
}

void BandProgress::ended(int part) {
    const std::lock_guard lock(mutex_);
    running_[part & 1] = false;
    changed_.notify_one();
}

void BandProgress::follow() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::uint32_t seen[2] = {spans_[0].end, spans_[1].end};
        const auto moved = [&] { return spans_[0].end != seen[0] || spans_[1].end != seen[1]; };
        const auto over = [&] { return !running_[0] && !running_[1]; };
        changed_.wait(lock, [&] { return moved() || over(); });
        // Once every part is in, the page is drawn for real: no look.
        if (over()) return;
        lock.unlock();
        tell();
        lock.lock();
    }
}

void BandProgress::tell() {
    RowSpan first, second;
    {
        const std::lock_guard lock(mutex_);
        first = spans_[0];
        second = spans_[1];
    }
    listener_.bandsDecoded(PageBands(raster_, first, second, xDpi_, yDpi_));
}

void runParts(BandProgress* progress, const std::function<void()>& first,
              const std::function<void()>& second) {
    std::thread top, bottom;
    try {
        if (progress) top = std::thread(first);
        bottom = std::thread(second);
    } catch (const std::system_error&) {
        // Fewer threads: what has none runs here.
    }
    if (!top.joinable()) first();
    if (!bottom.joinable()) second();
    if (progress) progress->follow();
    if (top.joinable()) top.join();
    if (bottom.joinable()) bottom.join();
}

}  // namespace vftv::imaging
