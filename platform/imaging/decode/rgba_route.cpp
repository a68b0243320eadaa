/*
 * Turns a TIFF page into Gray8 or Rgb32 by having libtiff's RGBA reader convert one strip or tile
 * at a time, then putting the pixels over white and reordering their bytes. One reader and one
 * block buffer serve the whole page, with the reader's offsets moved from block to block. Rows go
 * straight into the raster when the sink applies no turn, otherwise through a one-row buffer.
 */
#include "rgba_route.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vftv::imaging::decode {
namespace {

// Ends the reader on each return after a successful begin, the out-of-memory ones included.
struct RgbaImageEnd {
    TIFFRGBAImage* img;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(img); }
};

// libtiff gives A,B,G,R from the high byte down, colour premultiplied by alpha
// (it converts unassociated alpha itself), so "over white" is c + 255 - a.
// `useAlpha` false: the reader's alpha came from a sample that is not alpha.
inline std::uint32_t channelOverWhite(std::uint32_t c, std::uint32_t a, bool useAlpha) {
    if (!useAlpha) return c;
    // Premultiplied colour is normally at most a, so c 100 with a 128 gives 227. A colour above
    // its alpha, 200 with 100, would reach 355 and is clamped.
    const std::uint32_t v = c + 255 - a;
    return v > 255 ? 255 : v;
}

void convertRow(const std::uint32_t* src, std::uint32_t count, bool useAlpha, bool grey,
                std::uint8_t* dst) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t p = src[i];
        const std::uint32_t a = p >> 24;
        const std::uint32_t r = channelOverWhite(p & 0xFF, a, useAlpha);
        // A grey page has equal channels, so red, the low byte, is the grey value.
        if (grey) {
            dst[i] = static_cast<std::uint8_t>(r);
            continue;
        }
        const std::uint32_t g = channelOverWhite((p >> 8) & 0xFF, a, useAlpha);
        const std::uint32_t b = channelOverWhite((p >> 16) & 0xFF, a, useAlpha);
        const std::uint32_t px = 0xFF000000u | (r << 16) | (g << 8) | b;
        std::memcpy(dst + std::size_t{i} * 4, &px, 4);
    }
}

}  // namespace

bool rgbaReaderAccepts(TIFF* tif) {
    char message[1024] = {};
    return TIFFRGBAImageOK(tif, message) == 1;
}

std::size_t decodeWithRgbaReader(TIFF* tif, const PageLayout& l, OrientedRaster& sink,
                                 Status& status) {
    status = Status::Ok;
    char message[1024] = {};
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    if (!TIFFRGBAImageBegin(&img, tif, 1 /* stop at a failed block: we paint it white */,
                            message)) {
        status = Status::GenericError;
        return 0;
    }
    RgbaImageEnd end{&img};
    // Rows exactly as stored; the sink applies the orientation.
    img.orientation = ORIENTATION_TOPLEFT;
    // Both orientations equal means libtiff flips nothing; a flip here would add to the sink's own
    // turn.
    img.req_orientation = ORIENTATION_TOPLEFT;

    const std::uint32_t blockW = std::min(l.blockWidth, l.width);
    const std::uint32_t blockH = std::min(l.blockHeight, l.height);
    const std::size_t pixels = std::size_t{blockW} * blockH;
    if (pixels > kMaxRasterBytes / 4) {
        status = Status::OutOfMemory;
        return 0;
    }
    std::unique_ptr<std::uint32_t[]> block(new (std::nothrow) std::uint32_t[pixels]);
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[std::size_t{blockW} * 4]);
    if (!block || !row) {
        status = Status::OutOfMemory;
        return 0;
    }
    const bool grey = sink.raster().format == RasterFormat::Gray8;
    const bool useAlpha = l.alpha != Alpha::None;
    std::size_t decoded = 0;
    for (std::uint32_t y = 0; y < l.height; y += blockH) {
        const std::uint32_t rows = std::min(blockH, l.height - y);
        for (std::uint32_t x = 0; x < l.width; x += blockW) {
            const std::uint32_t cols = std::min(blockW, l.width - x);
            img.row_offset = static_cast<int>(y);
            img.col_offset = static_cast<int>(x);
            if (!TIFFRGBAImageGet(&img, block.get(), cols, rows)) {
                sink.fillWhite(x, y, cols, rows);
            } else {
                ++decoded;
                for (std::uint32_t r = 0; r < rows; ++r) {
                    // Rows are packed to the width asked for, so the stride is cols, not blockW:
                    // in an edge tile 40 pixels wide, row 2 starts at pixel 80.
                    const std::uint32_t* src = block.get() + std::size_t{r} * cols;
                    if (sink.isIdentity()) {
                        convertRow(src, cols, useAlpha, grey, sink.rowTarget(x, y + r));
                    } else {
                        convertRow(src, cols, useAlpha, grey, row.get());
                        sink.place(x, y + r, row.get(), cols);
                    }
                }
            }
            // Leaves before x += blockW could wrap past 32 bits on a very wide page and restart
            // the loop.
            if (blockW >= l.width - x) break;
        }
        if (blockH >= l.height - y) break;
    }
    return decoded;
}

}  // namespace vftv::imaging::decode
