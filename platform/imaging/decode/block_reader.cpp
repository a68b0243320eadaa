/*
 * Turns stored strips and tiles into bytes by two routes that share decodeBlock, which tries the
 * direct decoder first and falls back to libtiff. In the buffered route, BlockReader::init checks
 * sizes and allocates a buffer for each plane, and readBlock then refills those buffers for every
 * block, so init must have returned Ok first. The in-place route needs no buffers:
 * canDecodeInPlace tells whether a page qualifies, and decodeStripsInPlace then uses the raster
 * itself as the decode target.
 */
#include "block_reader.h"

#include <cstring>
#include <new>

#include "platform/imaging/tiff/fax_compression.h"

namespace vftv::imaging::decode {
namespace {

// libtiff's fax codecs call a strip that breaks off partway good and leave
// the rows after the break as they were.
bool stopsQuietly(TIFF* tif) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    return isFaxCompression(compression);
}

}  // namespace

std::unique_ptr<DirectBlocks> directBlocksFor(TIFF* tif) {
    std::unique_ptr<DirectBlocks> d(new (std::nothrow) DirectBlocks(tif));
    if (d && !d->serves()) d.reset();
    return d;
}

bool decodeBlock(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf, std::size_t want,
                 DirectBlocks* direct) {
    // False here is no failure: libtiff then decodes the block from its start into the same
    // buffer.
    if (direct && direct->read(tif, tiled, index, buf, want)) return true;
    // The fax codecs call a strip that breaks off good and leave the rows
    // after the break unwritten: they are zeroed first, as a short decode's.
    if (stopsQuietly(tif)) std::memset(buf, 0, want);
    const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, index, buf, static_cast<tmsize_t>(want))
                             : TIFFReadEncodedStrip(tif, index, buf, static_cast<tmsize_t>(want));
    // Tested before the cast below, where a negative count would turn into a huge one and pass for
    // a full block.
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < want)
        std::memset(buf + n, 0, want - static_cast<std::size_t>(n));
    return true;
}

Status BlockReader::init(TIFF* tif, const PageLayout& layout, int planes) {
    tif_ = tif;
    // Only the address is kept, so the layout must outlive the reader.
    layout_ = &layout;
    planes_ = planes;
    const std::uint64_t rowBytes = layout.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    if (rowBytes == 0) return Status::GenericError;
    std::uint64_t blockBytes;
    if (layout.tiled) {
        blockBytes = TIFFTileSize64(tif);
        // Rows are later found at r * rowBytes_, so a tile too small for blockHeight such rows
        // would be read past its end.
        if (blockBytes / layout.blockHeight < rowBytes) return Status::GenericError;
    } else {
        // Dividing the limit keeps the product on the next line from overflowing.
        if (rowBytes > kMaxRasterBytes / layout.blockHeight) return Status::OutOfMemory;
        blockBytes = rowBytes * layout.blockHeight;
    }
    if (blockBytes == 0 || blockBytes > kMaxRasterBytes / static_cast<unsigned>(planes))
        return Status::OutOfMemory;
    rowBytes_ = static_cast<std::size_t>(rowBytes);
    blockBytes_ = static_cast<std::size_t>(blockBytes);
    maxCols_ = std::min(layout.blockWidth, layout.width);
    direct_ = directBlocksFor(tif);
    for (int p = 0; p < planes; ++p) {
        buffers_[p].reset(new (std::nothrow) std::uint8_t[blockBytes_]);
        if (!buffers_[p]) return Status::OutOfMemory;
    }
    return Status::Ok;
}

bool BlockReader::readBlock(std::uint32_t x, std::uint32_t y, std::uint32_t rows) {
    const PageLayout& l = *layout_;
    for (int p = 0; p < planes_; ++p) {
        const auto plane = static_cast<std::uint16_t>(p);
        if (l.tiled) {
            const std::uint32_t tile = TIFFComputeTile(tif_, x, y, 0, plane);
            // A tile is always requested at full size, even where it overhangs the page; a strip
            // below is requested only for the rows it has. With height 100 and blockHeight 32, the
            // strip at y = 96 asks for 4 rows.
            if (tile >= TIFFNumberOfTiles(tif_) ||
                !decodeBlock(tif_, true, tile, buffers_[p].get(), blockBytes_, direct_.get()))
                return false;
        } else {
            const std::uint32_t strip = TIFFComputeStrip(tif_, y, plane);
            if (strip >= TIFFNumberOfStrips(tif_) ||
                !decodeBlock(tif_, false, strip, buffers_[p].get(), rows * rowBytes_,
                             direct_.get()))
                return false;
        }
    }
    return true;
}

bool canDecodeInPlace(TIFF* tif, const PageLayout& l, const RowContext& ctx, const Raster& raster) {
    if (!ctx.inPlace || l.tiled || l.separatePlanes || l.orientation != ORIENTATION_TOPLEFT)
        return false;
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    // With rows no longer than the stride, a packed strip fits within the raster rows it covers.
    return rowBytes != 0 && rowBytes <= raster.stride;
}

// A strip that starts before yEnd is decoded whole, even past yEnd, so callers sharing a raster
// must split it where a strip starts.
std::size_t decodeStripsInPlace(TIFF* tif, const PageLayout& l, const RowContext& ctx,
                                Raster& raster, std::uint32_t yBegin, std::uint32_t yEnd) {
    const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    const std::unique_ptr<DirectBlocks> direct = directBlocksFor(tif);
    std::size_t decoded = 0;
    const std::uint32_t end = std::min(yEnd, l.height);
    for (std::uint32_t y = yBegin; y < end; y += l.blockHeight) {
        const std::uint32_t rows = std::min(l.blockHeight, l.height - y);
        std::uint8_t* base = raster.row(static_cast<int>(y));
        const std::uint32_t strip = TIFFComputeStrip(tif, y, 0);
        if (strip < strips && decodeBlock(tif, false, strip, base, rows * rowBytes, direct.get())) {
            ++decoded;
            // The packed rows sit at the start of the strip's area; each output
            // row begins at or after its input, so the last row goes first.
            RowInput in;
            in.count = l.width;
            // With rowBytes 100 and stride 300, unpacking row 0 first could write over bytes 100
            // to 299, the packed rows 1 and 2.
            for (std::uint32_t r = rows; r-- > 0;) {
                in.planes[0] = base + r * rowBytes;
                ctx.unpack(ctx, in, raster.row(static_cast<int>(y + r)));
            }
        } else {
            // Also covers whatever a failed decode left in these rows.
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memset(raster.row(static_cast<int>(y + r)), 0xFF, raster.stride);
        }
        // Stops at the last strip, before adding blockHeight could wrap y round to a small value.
        if (l.blockHeight >= l.height - y) break;
    }
    return decoded;
}

}  // namespace vftv::imaging::decode
