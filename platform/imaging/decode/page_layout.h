#pragma once

#include <tiffio.h>

#include <cstdint>

namespace vftv::imaging::decode {

// What the first extra sample means for the look of a pixel.
enum class Alpha : std::uint8_t {
    None,          // no extra sample, or one that is not alpha (ignored)
    Associated,    // colour already multiplied by alpha
    Unassociated,  // colour independent of alpha
};

// How the samples of one page are coded: the tags read once before decoding.
// Sizes are those stored in the file, before the Orientation tag is applied.
struct PageLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;  // 1..8
    std::uint16_t bitsPerSample = 1;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;  // guessed when the tag is missing
    std::uint16_t compression = COMPRESSION_NONE;
    bool separatePlanes = false;  // one plane per sample (and more than one sample)
    bool tiled = false;
    std::uint32_t blockWidth = 0;   // tile width; the page width for strips
    std::uint32_t blockHeight = 0;  // tile length; rows per strip, 1 .. height, for strips
    // Samples that carry colour: 1 (grey, palette, LogL), 3 (RGB, YCbCr, Lab, LogLuv) or
    // 4 (CMYK); the sample right after them is the alpha sample when `alpha` says so.
    std::uint16_t colorChannels = 1;
    Alpha alpha = Alpha::None;
    // Palette pages: 2^bitsPerSample entries each of red, green and blue (owned by libtiff).
    const std::uint16_t* colormap[3] = {nullptr, nullptr, nullptr};
    // CIELab pages: chromaticity x, y of the white point (D50 when the file gives none).
    float whitePoint[2] = {0.0f, 0.0f};

    // Samples that decoding looks at: colour plus alpha.
    std::uint16_t usedChannels() const {
        return static_cast<std::uint16_t>(colorChannels + (alpha == Alpha::None ? 0 : 1));
    }
    bool isGrey() const {
        return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    }
};

// Reads the layout of the current directory. False when a tag that decoding
// needs is missing or contradictory (no size, no samples, no colormap for a
// palette page, fewer samples than the photometric needs).
bool readPageLayout(TIFF* tif, PageLayout& layout);

}  // namespace vftv::imaging::decode
