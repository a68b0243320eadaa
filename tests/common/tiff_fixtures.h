#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vftv::test {

// One page of a fixture TIFF written with libtiff. Samples are given per
// pixel through `sample(x, y, channel)`, in the page's own bit depth.
struct FixturePage {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t photometric = 1;   // PHOTOMETRIC_MINISBLACK
    std::uint16_t compression = 1;   // COMPRESSION_NONE
    std::uint16_t orientation = 0;   // 0: no tag
    std::uint16_t planar = 1;        // PLANARCONFIG_CONTIG
    std::uint16_t sampleFormat = 1;  // SAMPLEFORMAT_UINT
    std::uint32_t rowsPerStrip = 0;  // 0: whole page in one strip
    std::uint32_t tileWidth = 0;     // non-zero: tiled, tileWidth x tileLength
    std::uint32_t tileLength = 0;
    std::optional<double> xResolution;
    std::optional<double> yResolution;
    std::uint16_t resolutionUnit = 2;  // RESUNIT_INCH; 0: no tag
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colormap;        // 3 * 2^bits entries (red, green, blue) for palette
    std::uint16_t fillOrder = 0;                // 0: no tag
    std::uint16_t predictor = 0;                // 0: no tag
    int jpegQuality = 0;                        // JPEG pages; 0: libtiff's default
    std::uint16_t ycbcrSubsampling[2] = {0, 0};  // YCbCr pages; 0: libtiff's default (2, 2)
    std::string description, software, artist;  // empty: no tag
    std::vector<std::uint8_t> iccProfile;       // empty: no tag
    std::function<std::uint64_t(std::uint32_t x, std::uint32_t y, std::uint16_t channel)> sample =
        [](std::uint32_t x, std::uint32_t y, std::uint16_t) { return (x * 31 + y * 17) & 0xff; };
};

// Writes the pages as one TIFF file (BigTIFF, big-endian when asked). Fails
// the calling test (ADD_FAILURE) and returns false when libtiff refuses.
bool writeFixtureTiff(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                      bool bigTiff = false, bool bigEndian = false);

// Overwrites the compressed bytes of the given strips (or tiles) of the
// first page of `path` with garbage, leaving their offsets and sizes; from
// the fraction `from` of each on (0: all of it).
void corruptStrips(const std::filesystem::path& path, const std::vector<std::uint32_t>& strips,
                   double from = 0.0);

}  // namespace vftv::test
