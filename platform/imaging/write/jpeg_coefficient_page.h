#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/decode/jpeg_streams.h"
#include "sample_turn.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// The quantised DCT coefficients of one component of a whole page: every
// block of every MCU, `across` x `down` blocks, row by row.
struct CoefficientPlane {
    std::uint32_t across = 0, down = 0;
    std::vector<CoefficientBlock> blocks;

    CoefficientBlock* row(std::uint32_t y) { return blocks.data() + std::size_t{y} * across; }
    const CoefficientBlock* row(std::uint32_t y) const {
        return blocks.data() + std::size_t{y} * across;
    }
};

// A TIFF JPEG page as one coefficient image: its strips or tiles gathered.
struct CoefficientPage {
    std::uint32_t width = 0, height = 0;
    JpegFrame frame;  // the same in every strip or tile
    std::vector<CoefficientPlane> planes;

    std::uint32_t mcuWidth() const { return 8u * static_cast<std::uint32_t>(frame.maxH()); }
    std::uint32_t mcuHeight() const { return 8u * static_cast<std::uint32_t>(frame.maxV()); }
};

// Reads the current directory of `in`, a JPEG page (compression 7) of 8-bit
// samples, chunky, into `page`. False, for the decoding path to take it,
// when any strip or tile is missing or does not decode cleanly, when they
// differ in layout or quantisation, or when a strip or tile does not start
// on an MCU boundary.
bool readCoefficientPage(TIFF* in, CoefficientPage& page);

// Whether laying `page` out by `d` moves only whole MCUs: a mirrored axis
// must be a whole number of MCUs long (else the partial MCUs of the right or
// bottom edge would land on the left or top), and on a swap every component
// is sampled alike across and down (a TIFF reader takes no taller-than-wide
// chroma).
bool turnsLosslessly(const CoefficientPage& page, const Dihedral& d);

// The frame of `page` laid out by `d`: on a swap the sampling factors and
// the quantisation tables are transposed with the blocks.
JpegFrame turnedFrame(const JpegFrame& frame, const Dihedral& d);

// `page` laid out by `d`, read block row by block row without holding a
// second copy: the blocks moved, each block's coefficients transposed and
// their signs flipped as the turn asks. Only for turnsLosslessly pages.
class TurnedCoefficients {
  public:
    TurnedCoefficients(const CoefficientPage& page, const Dihedral& d);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const JpegFrame& frame() const { return frame_; }

    // `blocks` blocks of block row `blockRow` of component `c` of the turned
    // page, from block column `firstBlock`; blocks past its edge are zero.
    void fill(int c, std::uint32_t blockRow, std::uint32_t firstBlock, CoefficientBlock* out,
              std::uint32_t blocks) const;

  private:
    const CoefficientPage& page_;
    Dihedral d_;
    JpegFrame frame_;
    std::uint32_t width_, height_;
    std::array<std::uint8_t, 64> from_{};  // source index of each coefficient
    std::array<std::int8_t, 64> sign_{};
};

}  // namespace vftv::imaging
