#pragma once

#include <cstdint>
#include <memory>

#include "platform/imaging/render/raster.h"

namespace vftv::imaging::decode {

// Writes pixels given in the file's stored coordinates into the raster of the
// page as viewed, applying the Orientation tag (1..8). For orientation 1 rows
// can be written in place through rowTarget().
//
// Orientations 5..8 turn stored rows into viewed columns. Consecutive rows of
// one block are gathered (up to kChunkRows) and written as short runs along
// viewed rows, so that a cache line of the raster is visited once per chunk
// instead of once per pixel. Call flush() once every row is placed.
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
    // Writes the rows still gathered for a transposed orientation.
    void flush();
    // Paints the stored rectangle white (a block that failed to decode).
    void fillWhite(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

  private:
    static constexpr std::uint32_t kChunkRows = 64;  // a cache line of grey pixels

    // Viewed position of stored pixel (x, y).
    void map(std::uint32_t x, std::uint32_t y, std::uint32_t& vx, std::uint32_t& vy) const;
    void placeRow(std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels,
                  std::uint32_t count);
    bool reserveChunk(std::uint32_t count);

    Raster& raster_;
    std::uint16_t orientation_;
    std::uint32_t storedWidth_;
    std::uint32_t storedHeight_;
    int bpp_;

    // Rows gathered for a transposed orientation: chunkRows_ rows of
    // chunkCount_ pixels from stored (chunkX_, chunkY_) down.
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::size_t chunkCapacity_ = 0;  // pixels a row the buffer holds
    std::uint32_t chunkX_ = 0, chunkY_ = 0, chunkCount_ = 0, chunkRows_ = 0;
};

}  // namespace vftv::imaging::decode
