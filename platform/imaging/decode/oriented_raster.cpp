#include "oriented_raster.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vftv::imaging::decode {

OrientedRaster::OrientedRaster(Raster& raster, std::uint16_t orientation, std::uint32_t storedWidth,
                               std::uint32_t storedHeight)
    : raster_(raster),
      orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      storedWidth_(storedWidth),
      storedHeight_(storedHeight),
      bpp_(imaging::bytesPerPixel(raster.format)) {}

void OrientedRaster::map(std::uint32_t x, std::uint32_t y, std::uint32_t& vx,
                         std::uint32_t& vy) const {
    const std::uint32_t rx = storedWidth_ - 1 - x;   // mirrored column
    const std::uint32_t ry = storedHeight_ - 1 - y;  // mirrored row
    // Orientation n: where the file's row 0 and column 0 are on the viewed page.
    switch (orientation_) {
        case 2:  // row 0 top, column 0 right
            vx = rx, vy = y;
            break;
        case 3:  // row 0 bottom, column 0 right
            vx = rx, vy = ry;
            break;
        case 4:  // row 0 bottom, column 0 left
            vx = x, vy = ry;
            break;
        case 5:  // row 0 left, column 0 top
            vx = y, vy = x;
            break;
        case 6:  // row 0 right, column 0 top
            vx = ry, vy = x;
            break;
        case 7:  // row 0 right, column 0 bottom
            vx = ry, vy = rx;
            break;
        case 8:  // row 0 left, column 0 bottom
            vx = y, vy = rx;
            break;
        default:  // row 0 top, column 0 left
            vx = x, vy = y;
            break;
    }
}

void OrientedRaster::place(std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels,
                           std::uint32_t count) {
    if (count == 0) return;
    if (orientation_ < 5) {
        placeRow(x, y, pixels, count);
        return;
    }
    const bool continues = chunkRows_ > 0 && x == chunkX_ && count == chunkCount_ &&
                           y == chunkY_ + chunkRows_ && chunkRows_ < kChunkRows;
    if (!continues) {
        flush();
        if (!reserveChunk(count)) {
            placeRow(x, y, pixels, count);  // no memory for a chunk: pixel by pixel
            return;
        }
        chunkX_ = x;
        chunkY_ = y;
        chunkCount_ = count;
    }
    const std::size_t rowBytes = std::size_t{count} * bpp_;
    std::memcpy(chunk_.get() + chunkRows_ * rowBytes, pixels, rowBytes);
    ++chunkRows_;
}

bool OrientedRaster::reserveChunk(std::uint32_t count) {
    if (count <= chunkCapacity_) return true;
    chunk_.reset(new (std::nothrow) std::uint8_t[std::size_t{count} * bpp_ * kChunkRows]);
    chunkCapacity_ = chunk_ ? count : 0;
    return chunk_ != nullptr;
}

void OrientedRaster::flush() {
    if (chunkRows_ == 0) return;
    // Stored rows chunkY_.. are viewed columns; each stored column is a run
    // along one viewed row, rightwards (5, 8) or leftwards (6, 7); the next
    // stored column is the viewed row below (5, 6) or above (7, 8).
    const std::ptrdiff_t along = (orientation_ == 5 || orientation_ == 8) ? bpp_ : -bpp_;
    const auto stride = static_cast<std::ptrdiff_t>(raster_.stride);
    const std::ptrdiff_t across = (orientation_ == 5 || orientation_ == 6) ? stride : -stride;
    const std::size_t rowBytes = std::size_t{chunkCount_} * bpp_;
    std::uint32_t vx, vy;
    map(chunkX_, chunkY_, vx, vy);
    std::uint8_t* const first = raster_.row(static_cast<int>(vy)) + std::size_t{vx} * bpp_;
    // Columns in groups whose chunk rows stay in the first-level cache.
    constexpr std::uint32_t kGroup = 64;
    for (std::uint32_t i0 = 0; i0 < chunkCount_; i0 += kGroup) {
        const std::uint32_t i1 = std::min(chunkCount_, i0 + kGroup);
        for (std::uint32_t i = i0; i < i1; ++i) {
            std::uint8_t* dst = first + across * static_cast<std::ptrdiff_t>(i);
            const std::uint8_t* src = chunk_.get() + std::size_t{i} * bpp_;
            if (bpp_ == 1) {
                for (std::uint32_t r = 0; r < chunkRows_; ++r, dst += along, src += rowBytes)
                    *dst = *src;
            } else {
                for (std::uint32_t r = 0; r < chunkRows_; ++r, dst += along, src += rowBytes)
                    std::memcpy(dst, src, 4);
            }
        }
    }
    chunkRows_ = 0;
}

void OrientedRaster::placeRow(std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels,
                              std::uint32_t count) {
    std::uint32_t vx, vy;
    map(x, y, vx, vy);
    std::uint8_t* dst = raster_.row(static_cast<int>(vy)) + std::size_t{vx} * bpp_;
    // Step in the viewed raster for one step right along the stored row.
    std::ptrdiff_t step;
    switch (orientation_) {
        case 2:
        case 3:
            step = -bpp_;
            break;
        case 5:
        case 6:
            step = static_cast<std::ptrdiff_t>(raster_.stride);
            break;
        case 7:
        case 8:
            step = -static_cast<std::ptrdiff_t>(raster_.stride);
            break;
        default:
            step = bpp_;
            break;
    }
    if (step == bpp_) {
        std::memcpy(dst, pixels, std::size_t{count} * bpp_);
        return;
    }
    if (bpp_ == 1) {
        for (std::uint32_t i = 0; i < count; ++i, dst += step) *dst = pixels[i];
    } else {
        for (std::uint32_t i = 0; i < count; ++i, dst += step) std::memcpy(dst, pixels + i * 4, 4);
    }
}

void OrientedRaster::fillWhite(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
    if (width == 0 || height == 0) return;
    std::uint32_t ax, ay, bx, by;
    map(x, y, ax, ay);
    map(x + width - 1, y + height - 1, bx, by);
    const std::uint32_t left = std::min(ax, bx), right = std::max(ax, bx);
    const std::uint32_t top = std::min(ay, by), bottom = std::max(ay, by);
    // White is all bits set in both formats.
    const std::size_t bytes = std::size_t{right - left + 1} * bpp_;
    for (std::uint32_t row = top; row <= bottom; ++row)
        std::memset(raster_.row(static_cast<int>(row)) + std::size_t{left} * bpp_, 0xFF, bytes);
}

}  // namespace vftv::imaging::decode
