#pragma once

#include <cstdint>

#include "platform/imaging/raster.h"

namespace vftv::imaging::decode {

// Writes pixels given in the file's stored coordinates into the raster of the
// page as viewed, applying the Orientation tag (1..8). For orientation 1 rows
// can be written in place through rowTarget().
class OrientedRaster {
  public:
    // `raster` is the viewed page: storedWidth x storedHeight, transposed for 5..8.
    OrientedRaster(Raster& raster, std::uint16_t orientation, std::uint32_t storedWidth,
                   std::uint32_t storedHeight);

    Raster& raster() { return raster_; }
    bool isIdentity() const { return orientation_ == 1; }
    int bytesPerPixel() const { return bpp_; }

    // Orientation 1 only: where stored pixel (x, y) lives.
    std::uint8_t* rowTarget(std::uint32_t x, std::uint32_t y) {
        return raster_.row(static_cast<int>(y)) + std::size_t{x} * bpp_;
    }
    // Places `count` output pixels of stored row `y`, starting at stored column `x`.
    void place(std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels, std::uint32_t count);
    // Paints the stored rectangle white (a block that failed to decode).
    void fillWhite(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

  private:
    // Viewed position of stored pixel (x, y).
    void map(std::uint32_t x, std::uint32_t y, std::uint32_t& vx, std::uint32_t& vy) const;

    Raster& raster_;
    std::uint16_t orientation_;
    std::uint32_t storedWidth_;
    std::uint32_t storedHeight_;
    int bpp_;
};

}  // namespace vftv::imaging::decode
