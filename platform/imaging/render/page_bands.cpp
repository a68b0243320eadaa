#include "page_bands.h"

#include <algorithm>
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

void PageBands::draw(const PixelSurface& surface, PixelRect rect, int top, int bottom) const {
    if (surface.empty() || raster_.empty() || rect.width <= 0 || rect.height <= 0) return;
    const int x0 = std::max(rect.x, 0);
    const int y0 = std::max({rect.y, 0, top});
    const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, surface.width));
    const int y1 = static_cast<int>(std::min<std::int64_t>(
        {std::int64_t{rect.y} + rect.height, std::int64_t{surface.height}, std::int64_t{bottom}}));
    if (x0 >= x1 || y0 >= y1) return;
    // The source column of every target column, taken at the pixel's centre.
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        const std::int64_t c = ((2 * std::int64_t{x - rect.x} + 1) * raster_.width) / (2 * std::int64_t{rect.width});
        columns[static_cast<std::size_t>(x - x0)] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, raster_.width - 1));
    }
    for (int y = y0; y < y1; ++y) {
        Pixel* out = surface.row(y) + x0;
        const std::int64_t r = ((2 * std::int64_t{y - rect.y} + 1) * raster_.height) / (2 * std::int64_t{rect.height});
        const auto row = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, raster_.height - 1));
        if (!decoded(row)) {
            std::fill(out, out + (x1 - x0), kWhite);
            continue;
        }
        const std::uint8_t* src = raster_.row(static_cast<int>(row));
        if (raster_.format == RasterFormat::Gray8) {
            for (std::size_t i = 0; i < columns.size(); ++i) out[i] = greyPixel(src[columns[i]]);
        } else {
            const auto* rgb = reinterpret_cast<const Pixel*>(src);
            for (std::size_t i = 0; i < columns.size(); ++i) out[i] = rgb[columns[i]] | kOpaque;
        }
    }
}

void BandProgress::firstDone(std::uint32_t end) {
    firstEnd_ = end;
    tell();
}

void BandProgress::followSecond() {
    std::unique_lock lock(mutex_);
    while (!secondEnded_) {
        const std::uint32_t seen = second_.end;
        changed_.wait(lock, [&] { return secondEnded_ || second_.end != seen; });
        if (secondEnded_) break;
        lock.unlock();
        tell();
        lock.lock();
    }
}

void BandProgress::secondBegins(std::uint32_t row) {
    const std::lock_guard lock(mutex_);
    second_ = RowSpan{row, row};
}

void BandProgress::secondDone(std::uint32_t end) {
    const std::lock_guard lock(mutex_);
    second_.end = std::max(second_.end, end);
    changed_.notify_one();
}

void BandProgress::secondEnded() {
    const std::lock_guard lock(mutex_);
    secondEnded_ = true;
    changed_.notify_one();
}

void BandProgress::tell() {
    RowSpan second;
    {
        const std::lock_guard lock(mutex_);
        second = second_;
    }
    listener_.bandsDecoded(PageBands(raster_, RowSpan{0, firstEnd_}, second, xDpi_, yDpi_));
}

}  // namespace vftv::imaging
