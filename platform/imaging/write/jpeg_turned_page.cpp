/*
 * Writes a JPEG page of a TIFF turned or mirrored, either by moving its quantised coefficients or
 * by encoding its decoded samples again with the page's own tables. planJpegTurn reads the page
 * and picks the route, and the writer for that route then takes the plan. Both writers cut the
 * turned page into strips or tiles, set the tags and the shared JPEG tables, and pass writeChunks
 * a callback that makes the stream of one chunk at a time. The directory is written last, after
 * the last chunk has gone out in full.
 */
#include "jpeg_turned_page.h"

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tag_copy.h"
#include "turned_geometry.h"

namespace vftv::imaging {
namespace {

// How the turned page is cut: strips of `chunkHeight` rows, or tiles.
struct Chunks {
    bool tiled = false;
    std::uint32_t width = 0, height = 0;            // the page
    std::uint32_t chunkWidth = 0, chunkHeight = 0;  // a strip: the page's width
};

// Strips of the turned page: one strip stays one; unswapped, the source's
// rows per strip (on its MCU grid already); swapped, about the source's
// bytes a strip, in whole MCU rows.
std::uint32_t turnedRowsPerStrip(TIFF* in, const CoefficientPage& page, bool swap,
                                 std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mcuHeight) {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    // Without the tag libtiff's default is the largest 32-bit value, so such a page also counts as
    // one strip.
    if (rps >= page.height) return height;
    if (!swap) return rps;
    // The product is taken in 64 bits, as rows times width can pass 32. With 64 rows a strip, a
    // 1600 x 2400 page turned to 2400 wide gives 64 * 1600 / 2400 = 42 rows, which MCU rows of 16
    // cut down to 32.
    const std::uint64_t rows = std::uint64_t{rps} * page.width / std::max<std::uint32_t>(1, width);
    // At least one MCU row, since a height of zero would keep the loop in writeChunks from
    // advancing.
    const std::uint64_t whole = std::max<std::uint64_t>(mcuHeight, rows / mcuHeight * mcuHeight);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, height));
}

Chunks chunksOf(TIFF* in, const CoefficientPage& page, const Dihedral& d, std::uint32_t mcuHeight) {
    Chunks c;
    c.width = d.swap ? page.height : page.width;
    c.height = d.swap ? page.width : page.height;
    c.tiled = TIFFIsTiled(in) != 0;
    if (c.tiled) {
        // Tiles keep the source's width and height even on a swap; only the grid of them changes
        // with the page.
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &c.chunkWidth);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &c.chunkHeight);
    } else {
        c.chunkWidth = c.width;
        c.chunkHeight = turnedRowsPerStrip(in, page, d.swap, c.width, c.height, mcuHeight);
    }
    return c;
}

// Sets the turned page's tags on `out`: the source's, its new size and
// resolution, the sampling of `frame` and the tables its streams leave out.
bool describe(TIFF* in, TIFF* out, const Dihedral& d, const Chunks& chunks,
              const JpegFrame& frame) {
    std::vector<std::uint8_t> tables;
    if (!writeJpegTables(frame, tables)) return false;
    TagCopyOptions options;
    options.rawData = false;  // the tables are the ones written here
    options.compression = COMPRESSION_JPEG;
    // The copied tags come first so that the new geometry replaces the old, and the compression
    // must be set before the tables: libtiff knows TIFFTAG_JPEGTABLES only once the JPEG codec is
    // chosen.
    if (!copyPageTags(in, out, options) ||
        !setTurnedGeometry(in, out, d.swap, chunks.width, chunks.height) ||
        TIFFSetField(out, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(tables.size()),
                     tables.data()) != 1)
        return false;
    std::uint16_t photometric = 0;
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_YCBCR &&
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, frame.components[0].h, frame.components[0].v) !=
            1)
        return false;
    return chunks.tiled || TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, chunks.chunkHeight) == 1;
}

// The stream of the chunk at (x0, y0), chunkWidth x rows of the page.
using StreamMaker = std::function<bool(std::uint32_t x0, std::uint32_t y0, std::uint32_t rows,
                                       std::vector<std::uint8_t>& out)>;

// Chunks go left to right, then top to bottom, which is libtiff's numbering for a chunky page, so
// `index` just counts up. A page 1000 rows high in strips of 256 ends with one of 232.
bool writeChunks(TIFF* out, const Chunks& c, const StreamMaker& make) {
    // Reused for each chunk and written at its full size, so `make` must leave nothing in it but
    // the new stream.
    std::vector<std::uint8_t> stream;
    std::uint32_t index = 0;
    for (std::uint32_t y0 = 0; y0 < c.height; y0 += c.chunkHeight)
        for (std::uint32_t x0 = 0; x0 < c.width; x0 += c.chunkWidth, ++index) {
            // A strip holds the rows left; a tile is whole, padding and all.
            const std::uint32_t rows =
                c.tiled ? c.chunkHeight : std::min(c.chunkHeight, c.height - y0);
            if (!make(x0, y0, rows, stream)) return false;
            const auto n = static_cast<tmsize_t>(stream.size());
            const tmsize_t put = c.tiled ? TIFFWriteRawTile(out, index, stream.data(), n)
                                         : TIFFWriteRawStrip(out, index, stream.data(), n);
            if (put != n) return false;
        }
    return TIFFWriteDirectory(out) == 1;
}

}  // namespace

JpegTurnPlan planJpegTurn(TIFF* in, const Dihedral& d) {
    JpegTurnPlan plan;
    plan.d = d;
    // The route is still Decoded here, its default.
    if (!readCoefficientPage(in, plan.page)) return plan;
    if (turnsLosslessly(plan.page, d)) {
        plan.route = JpegTurnRoute::Coefficients;
    } else {
        plan.route = JpegTurnRoute::OwnTables;
        // Frees the blocks; the frame and page size stay, as fitsOwnTables and
        // writeJpegOwnTablesTurn need them.
        plan.page.planes = {};  // the pixels are decoded instead
    }
    return plan;
}

// This reads the whole page's coefficients and drops them, so a caller that goes on to write does
// better to keep a plan.
JpegTurnRoute jpegTurnRoute(TIFF* in, int angle) {
    return planJpegTurn(in, viewedTurn(in, angle)).route;
}

Status writeJpegCoefficientTurn(const JpegTurnPlan& plan, TIFF* in, TIFF* out) {
    const TurnedCoefficients turned(plan.page, plan.d);
    const JpegFrame& frame = turned.frame();
    const auto mcuW = static_cast<std::uint32_t>(8 * frame.maxH());
    const auto mcuH = static_cast<std::uint32_t>(8 * frame.maxV());
    const Chunks chunks = chunksOf(in, plan.page, plan.d, mcuH);
    // Tiles, and every strip but the last, hold whole MCUs.
    if ((chunks.tiled && chunks.chunkWidth % mcuW != 0) ||
        (chunks.chunkHeight % mcuH != 0 && chunks.chunkHeight < chunks.height))
        return Status::GenericError;
    if (!describe(in, out, plan.d, chunks, frame)) return Status::GenericError;
    const bool ok = writeChunks(
        out, chunks,
        [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t rows, std::vector<std::uint8_t>& s) {
            return writeJpegCoefficients(
                frame, chunks.chunkWidth, rows,
                [&](int c, std::uint32_t blockRow, CoefficientBlock* row, std::uint32_t blocks) {
                    const JpegComponent& k = frame.components[static_cast<std::size_t>(c)];
                    // The divisions are exact because the check above puts each chunk's start on
                    // an MCU boundary. With 16 x 16 MCUs, the tile at (256, 512) starts at block
                    // column 32, row 64 of a 2 x 2 component, and at column 16, row 32 of a 1 x 1
                    // one.
                    turned.fill(c, y0 / mcuH * static_cast<std::uint32_t>(k.v) + blockRow,
                                x0 / mcuW * static_cast<std::uint32_t>(k.h), row, blocks);
                },
                s);
        });
    return ok ? Status::Ok : Status::GenericError;
}

// Three components, for example, need 24 bits a pixel in a single plane. The size is not compared
// here but in writeJpegOwnTablesTurn.
bool fitsOwnTables(const JpegTurnPlan& plan, const PageSamples& turned, bool rgb) {
    const std::size_t components = plan.page.frame.components.size();
    return plan.route == JpegTurnRoute::OwnTables && turned.planes == 1 &&
           turned.bitsPerPixel == 8 * components && (!rgb || components == 3);
}

Status writeJpegOwnTablesTurn(const JpegTurnPlan& plan, TIFF* in, TIFF* out,
                              const PageSamples& turned, bool rgb) {
    // The frame as read, not a turned one: the pixels are encoded afresh, so sampling and tables
    // stay as they were even on a swap.
    const JpegFrame& frame = plan.page.frame;
    const Chunks chunks =
        chunksOf(in, plan.page, plan.d, static_cast<std::uint32_t>(8 * frame.maxV()));
    if (!fitsOwnTables(plan, turned, rgb) || turned.width != chunks.width ||
        turned.height != chunks.height)
        return Status::GenericError;
    if (!describe(in, out, plan.d, chunks, frame)) return Status::GenericError;
    const int components = static_cast<int>(frame.components.size());
    const std::size_t pixelBytes = static_cast<std::size_t>(components);
    // Rows that need padding all share this buffer, so a row from rowAt holds only until the next
    // call.
    std::vector<std::uint8_t> padded(std::size_t{chunks.chunkWidth} * pixelBytes);
    const bool ok = writeChunks(
        out, chunks,
        [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t rows, std::vector<std::uint8_t>& s) {
            // On a page 1000 wide, the 256-wide tile at x0 = 768 has 232 columns inside, and
            // columns 232 to 255 repeat column 231. A strip is as wide as the page and is never
            // padded.
            const std::uint32_t inside = std::min(chunks.chunkWidth, chunks.width - x0);
            // A tile past the page's edge repeats its last column and row.
            const auto rowAt = [&](std::uint32_t y) -> const std::uint8_t* {
                const std::uint8_t* src =
                    turned.row(0, std::min(y0 + y, chunks.height - 1)) + x0 * pixelBytes;
                if (inside == chunks.chunkWidth) return src;
                std::copy_n(src, inside * pixelBytes, padded.data());
                for (std::uint32_t x = inside; x < chunks.chunkWidth; ++x)
                    std::copy_n(src + (inside - 1) * pixelBytes, pixelBytes,
                                padded.data() + x * pixelBytes);
                return padded.data();
            };
            return writeJpegPixels(frame, chunks.chunkWidth, rows, components, rgb, rowAt, s);
        });
    return ok ? Status::Ok : Status::GenericError;
}

}  // namespace vftv::imaging
