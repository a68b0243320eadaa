#pragma once

#include <cstdint>

namespace vftv::imaging {

// Opaque 32-bit pixels, 0xFFRRGGBB in native byte order (the layout of
// QImage::Format_RGB32), so a surface can be handed to Qt without conversion.
using Pixel = std::uint32_t;

inline constexpr Pixel kWhite = 0xFFFFFFFFu;
inline constexpr Pixel kOpaque = 0xFF000000u;

// The opaque grey of level v.
inline constexpr Pixel greyPixel(std::uint8_t v) {
    return kOpaque | v * 0x010101u;
}

// A borrowed block of pixels: a window's backing image, a printer band, or a
// buffer of a test. The owner keeps the memory alive while the surface is used.
struct PixelSurface {
    Pixel* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // pixels from one row to the next, >= width

    Pixel* row(int y) const { return pixels + static_cast<long>(y) * stride; }
    bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

// What a draw does with the surface pixels outside the page's rectangle.
enum class Surround : std::uint8_t { Keep, White };

// A rectangle in integer pixels, left/top inclusive, width/height >= 0.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

}  // namespace vftv::imaging
