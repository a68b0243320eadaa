/*
 * Builds test TIFF files from page descriptions and can damage them afterwards. writeFixtureTiff
 * opens the file and calls writePage for each page, which sets the tags, has packRow turn the
 * page's sample callback into rows of bytes, and writes these as tiles or scanlines. corruptStrips
 * later asks libtiff where the strips of a finished file lie and overwrites them directly. Errors
 * are raised as gtest failures, so both belong inside a running test.
 */
#include "tiff_fixtures.h"

#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>

namespace vftv::test {
namespace {

// Packs the samples of one row (or one row of one plane) MSB-first.
void packRow(const FixturePage& p, std::uint32_t y, int plane, std::uint32_t width,
             std::uint32_t x0, std::vector<std::uint8_t>& out) {
    const int channels = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.samplesPerPixel;
    const std::size_t bits = static_cast<std::size_t>(width) * channels * p.bitsPerSample;
    // Rounds up to whole bytes and clears them, since the bit loop below only sets ones: 10
    // one-bit samples take 2 bytes, the last 6 bits staying 0.
    out.assign((bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
            // A plane of -1 means interleaved samples, where the loop counter itself is the
            // channel.
            const std::uint16_t ch = static_cast<std::uint16_t>(plane >= 0 ? plane : c);
            // Tiles may reach past the right and bottom edges of the page; those pixels are 0 and
            // the callback is not asked for them.
            const std::uint64_t v =
                (x0 + x < p.width && y < p.height) ? p.sample(x0 + x, y, ch) : 0;
            if (p.bitsPerSample % 8 == 0) {
                // v has 8 bytes, so bitsPerSample may be at most 64 here.
                const int bytes = p.bitsPerSample / 8;
                std::uint8_t* dst = out.data() + bit / 8;
                // Native byte order: libtiff swaps on write where the file asks.
                std::memcpy(dst, &v, bytes);
            } else {
                // A 4-bit sample 1010 starting at bit 4 sets 0x08 and 0x02, making the low half of
                // the byte 0x0A.
                for (int b = p.bitsPerSample - 1; b >= 0; --b, ++bit)
                    if ((v >> b) & 1) out[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
                // The loop above has already moved bit on, so the step below must be skipped.
                continue;
            }
            bit += p.bitsPerSample;
        }
    }
}

bool writePage(TIFF* tif, const FixturePage& p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    // The compression must come before the predictor and JPEG settings further down, because
    // libtiff knows those only once their codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.xResolution) TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(*p.xResolution));
    if (p.yResolution) TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(*p.yResolution));
    if ((p.xResolution || p.yResolution) && p.resolutionUnit)
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
    if (!p.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(p.extraSamples.size()),
                     p.extraSamples.data());
    if (!p.colormap.empty()) {
        // Three tables lie end to end: with 768 entries n is 256, red starts at 0, green at 256
        // and blue at 512. libtiff reads 2^bits entries from each pointer, so a shorter vector
        // would be overrun.
        const std::size_t n = p.colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                     p.colormap.data() + 2 * n);
    }
    if (p.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
    if (p.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (!p.software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, p.software.c_str());
    if (!p.artist.empty()) TIFFSetField(tif, TIFFTAG_ARTIST, p.artist.c_str());
    if (!p.iccProfile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.iccProfile.size()),
                     p.iccProfile.data());
    // Lets libtiff convert from RGB, so the sample callback returns red, green and blue although
    // the page is stored as YCbCr.
    if (p.photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (p.jpegQuality) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, p.jpegQuality);
    if (p.ycbcrSubsampling[0])
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, p.ycbcrSubsampling[0], p.ycbcrSubsampling[1]);
    const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.samplesPerPixel : 1;
    std::vector<std::uint8_t> row;
    if (p.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
        // The size follows from the tile dimensions and sample layout, so those tags have to be
        // set by now.
        const tmsize_t tileSize = TIFFTileSize(tif);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < p.height; ty += p.tileLength)
                for (std::uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    std::fill(tile.begin(), tile.end(), 0);
                    const std::size_t rowBytes = static_cast<std::size_t>(tileSize) / p.tileLength;
                    for (std::uint32_t y = 0; y < p.tileLength; ++y) {
                        packRow(p, ty + y, planes > 1 ? plane : -1, p.tileWidth, tx, row);
                        // The smaller length keeps the copy inside both buffers if libtiff's row
                        // size differs from the packed one.
                        std::memcpy(tile.data() + y * rowBytes, row.data(),
                                    std::min(rowBytes, row.size()));
                    }
                    if (TIFFWriteTile(tif, tile.data(), tx, ty, 0,
                                      static_cast<std::uint16_t>(plane)) < 0)
                        return false;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : p.height);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; ++y) {
                packRow(p, y, planes > 1 ? plane : -1, p.width, 0, row);
                // Rows go in rising order, plane after plane, since libtiff cannot write the rows
                // of a compressed strip at random.
                if (TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) < 0)
                    return false;
            }
    }
    // Finishes this page and starts an empty directory, so the next page sets all its tags anew.
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

bool writeFixtureTiff(const std::filesystem::path& path, const std::vector<FixturePage>& pages,
                      bool bigTiff, bool bigEndian) {
    std::string mode = "w";
    if (bigTiff) mode += '8';
    if (bigEndian) mode += 'b';
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    if (!tif) {
        ADD_FAILURE() << "cannot create " << path;
        return false;
    }
    bool ok = true;
    // After the first failure no further page is tried, but the file is still closed below.
    for (const FixturePage& p : pages) ok = ok && writePage(tif, p);
    TIFFClose(tif);
    if (!ok) ADD_FAILURE() << "libtiff refused to write " << path;
    return ok;
}

void corruptStrips(const std::filesystem::path& path, const std::vector<std::uint32_t>& strips,
                   double from) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        // On failure this leaves only corruptStrips; the calling test goes on unless it checks for
        // the failure.
        ASSERT_NE(tif, nullptr);
        for (std::uint32_t s : strips)
            spans.emplace_back(TIFFGetStrileOffset(tif, s), TIFFGetStrileByteCount(tif, s));
        TIFFClose(tif);
    }
    // Opening for both reading and writing keeps the contents; for writing alone it would empty
    // the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, count] : spans) {
        // With count 1000 and from 0.25, skip is 250 and bytes 250 to 999 are overwritten.
        const auto skip = static_cast<std::uint64_t>(static_cast<double>(count) * from);
        f.seekp(static_cast<std::streamoff>(offset + skip));
        // The garbage depends only on the position (0xA5, 0xB8, 0x9F from i = 0), so the damage is
        // the same on every run.
        for (std::uint64_t i = skip; i < count; ++i) f.put(static_cast<char>(0xA5 ^ (i * 29)));
    }
}

}  // namespace vftv::test
