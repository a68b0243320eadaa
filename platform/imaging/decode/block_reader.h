#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "direct_blocks.h"
#include "page_layout.h"
#include "platform/imaging/status.h"
#include "row_unpack.h"

namespace vftv::imaging::decode {

// Reads a page strip by strip or tile by tile with libtiff into buffers
// allocated once, and hands every decoded row to the caller. A block that
// libtiff cannot decode is reported instead and the walk goes on.
class BlockReader {
  public:
    // `planes`: sample planes to read (separate pages: the used channels; else 1).
    // Fails (OutOfMemory) when a block would pass kMaxRasterBytes or memory is short.
    Status init(TIFF* tif, const PageLayout& layout, int planes);

    // Pixels of the widest row piece handed out.
    std::uint32_t maxRowPixels() const { return maxCols_; }

    // onRow(x, y, RowInput&) for every row piece of every decoded block (stored
    // coordinates; RowInput::scratch is left to the caller); onFail(x, y, w, h)
    // for every block that failed. Returns the number of blocks decoded.
    // Only the block rows that start in [yBegin, yEnd) are walked (yBegin a
    // multiple of the block height), so two readers can share a page.
    template <class OnRow, class OnFail>
    std::size_t forEachBlock(OnRow&& onRow, OnFail&& onFail, std::uint32_t yBegin = 0,
                             std::uint32_t yEnd = UINT32_MAX);

    // Reads the one block whose top-left corner is stored (x, y) and hands its
    // rows to onRow as forEachBlock does; false when it cannot be decoded.
    template <class OnRow>
    bool readOne(std::uint32_t x, std::uint32_t y, OnRow&& onRow);

  private:
    bool readBlock(std::uint32_t x, std::uint32_t y, std::uint32_t rows);

    TIFF* tif_ = nullptr;
    const PageLayout* layout_ = nullptr;
    int planes_ = 1;
    std::size_t rowBytes_ = 0;    // bytes of one row of one plane in a block
    std::size_t blockBytes_ = 0;  // bytes of one block of one plane
    std::uint32_t maxCols_ = 0;
    std::unique_ptr<std::uint8_t[]> buffers_[kMaxPlanes];
    std::unique_ptr<DirectBlocks> direct_;  // null when the page is not one it serves
};

template <class OnRow, class OnFail>
std::size_t BlockReader::forEachBlock(OnRow&& onRow, OnFail&& onFail, std::uint32_t yBegin,
                                      std::uint32_t yEnd) {
    const PageLayout& l = *layout_;
    std::size_t decoded = 0;
    const std::uint32_t end = std::min(yEnd, l.height);
    for (std::uint32_t y = yBegin; y < end; y += l.blockHeight) {
        const std::uint32_t rows = std::min(l.blockHeight, l.height - y);
        for (std::uint32_t x = 0; x < l.width; x += l.blockWidth) {
            const std::uint32_t cols = std::min(l.blockWidth, l.width - x);
            if (!readBlock(x, y, rows)) {
                onFail(x, y, cols, rows);
                continue;
            }
            ++decoded;
            RowInput in;
            in.count = cols;
            for (std::uint32_t r = 0; r < rows; ++r) {
                for (int p = 0; p < planes_; ++p) in.planes[p] = buffers_[p].get() + r * rowBytes_;
                onRow(x, y + r, in);
            }
            if (l.blockWidth >= l.width - x) break;
        }
        if (l.blockHeight >= l.height - y) break;
    }
    return decoded;
}

template <class OnRow>
bool BlockReader::readOne(std::uint32_t x, std::uint32_t y, OnRow&& onRow) {
    const PageLayout& l = *layout_;
    if (x >= l.width || y >= l.height) return false;
    const std::uint32_t rows = std::min(l.blockHeight, l.height - y);
    if (!readBlock(x, y, rows)) return false;
    RowInput in;
    in.count = std::min(l.blockWidth, l.width - x);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (int p = 0; p < planes_; ++p) in.planes[p] = buffers_[p].get() + r * rowBytes_;
        onRow(x, y + r, in);
    }
    return true;
}

// Strips of a contiguous page in orientation 1 whose unpacker may run in place
// (RowContext::inPlace): each strip is decoded by libtiff straight into the
// raster rows it covers and unpacked there, from its last row to its first.
// Failed strips are painted white. Returns the number of strips decoded.
// Only the strips that start in rows [yBegin, yEnd) are read.
std::size_t decodeStripsInPlace(TIFF* tif, const PageLayout& layout, const RowContext& ctx,
                                Raster& raster, std::uint32_t yBegin = 0,
                                std::uint32_t yEnd = UINT32_MAX);

// Decodes one strip or tile into `buf` (`want` bytes); false when libtiff
// fails it. Bytes the codec leaves unwritten (a short decode, a fax strip
// that breaks off partway) are zero, so nothing stale or uninitialised
// reaches the page. `direct`, when given, reads the blocks it can.
bool decodeBlock(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf, std::size_t want,
                 DirectBlocks* direct = nullptr);

// A DirectBlocks for the current directory when it serves the page, else null.
std::unique_ptr<DirectBlocks> directBlocksFor(TIFF* tif);

// True when decodeStripsInPlace can serve the page.
bool canDecodeInPlace(TIFF* tif, const PageLayout& layout, const RowContext& ctx,
                      const Raster& raster);

}  // namespace vftv::imaging::decode
