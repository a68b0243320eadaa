#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vftv::imaging {

// The JPEG streams of a TIFF JPEG page, through libjpeg: one abbreviated
// stream a strip or tile, its tables kept once in the page's JPEGTables.

// One 8x8 block of quantised DCT coefficients, in natural order (row of
// vertical frequency, column of horizontal frequency).
using CoefficientBlock = std::array<std::int16_t, 64>;
using QuantTable = std::array<std::uint16_t, 64>;  // natural order

struct JpegComponent {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    QuantTable quant{};
    bool operator==(const JpegComponent&) const = default;
};

// What a stream's frame says, besides its size: enough to write another
// stream that a reader of the first takes the same way.
struct JpegFrame {
    int colorSpace = 0;  // J_COLOR_SPACE of the stream
    std::vector<JpegComponent> components;
    bool operator==(const JpegFrame&) const = default;

    int maxH() const;
    int maxV() const;
};

// Block rows of one component of a stream: `row` holds `blocks` blocks of
// block row `blockRow`. Every block of every whole MCU is given, the
// padding blocks past the image's edge included.
using BlockRowSink = std::function<void(int component, std::uint32_t blockRow,
                                        const CoefficientBlock* row, std::uint32_t blocks)>;
using BlockRowSource = std::function<void(int component, std::uint32_t blockRow,
                                          CoefficientBlock* row, std::uint32_t blocks)>;

// The frame and size of `stream` after the tables of `tables`, from its
// header alone.
bool readJpegFrame(std::span<const std::uint8_t> tables, std::span<const std::uint8_t> stream,
                   JpegFrame& frame, std::uint32_t& width, std::uint32_t& height);

// Reads the coefficients of `stream` after the tables of `tables` (either
// may be empty). False when either does not decode cleanly: an error, or a
// warning such as data ending early or a marker out of place.
bool readJpegCoefficients(std::span<const std::uint8_t> tables,
                          std::span<const std::uint8_t> stream, JpegFrame& frame,
                          std::uint32_t& width, std::uint32_t& height, const BlockRowSink& sink);

// How the samples of a scaled read come out.
enum class JpegPixels {
    Stored,       // as the stream holds them, one byte a component, no colour conversion
    BgraFromYcc,  // YCbCr made RGB, 4 bytes a pixel: B, G, R, 0xFF (an Rgb32 raster's own)
};

// Row y of a scaled read: `width` pixels of `bytesPerPixel` bytes.
using PixelRowSink = std::function<void(std::uint32_t y, const std::uint8_t* row,
                                        std::uint32_t width, int bytesPerPixel)>;

// Decodes `stream` after the tables of `tables` at 1/denom of its size
// (denom 1, 2, 4 or 8: libjpeg scales in the inverse DCT, each side rounded
// up), every row into `sink`. False when it does not decode cleanly (an
// error, or a warning such as data ending early), or is not 8-bit.
bool readJpegScaled(std::span<const std::uint8_t> tables, std::span<const std::uint8_t> stream,
                    int denom, JpegPixels pixels, const PixelRowSink& sink);

// The tables-only stream (quantisation and the standard Huffman tables)
// that the streams written below leave out.
bool writeJpegTables(const JpegFrame& frame, std::vector<std::uint8_t>& out);

// A width x height stream of `frame`'s layout and quantisation, without
// tables, from coefficients.
bool writeJpegCoefficients(const JpegFrame& frame, std::uint32_t width, std::uint32_t height,
                           const BlockRowSource& source, std::vector<std::uint8_t>& out);

// The same from 8-bit pixels: `rowAt(y)` gives row y, `inputComponents`
// samples a pixel; `rgbInput` when they are RGB for a YCbCr stream.
bool writeJpegPixels(const JpegFrame& frame, std::uint32_t width, std::uint32_t height,
                     int inputComponents, bool rgbInput,
                     const std::function<const std::uint8_t*(std::uint32_t y)>& rowAt,
                     std::vector<std::uint8_t>& out);

}  // namespace vftv::imaging
