/*
 * Decodes JPEG pages of a TIFF at a fraction of their size, letting the JPEG decoder shrink each
 * strip or tile by 1 << shift. shiftFor proposes a shift for a wanted size and usableShift lowers
 * it until aligned accepts it; decodeBase and readRegion refuse a shift that aligned rejects.
 * decodeBase decodes the whole level, on two threads when it has a second handle, while readRegion
 * assembles a rectangle from blocks kept in a cache. Both go through decodeBlock, which hands out
 * rows in stored coordinates, so orientation is applied only when the pixels are placed in the
 * result.
 */
#include "jpeg_reduced_page.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "jpeg_streams.h"
#include "oriented_raster.h"
#include "platform/imaging/tiff/raw_chunk.h"
#include "platform/imaging/tiff/tiff_twin.h"

namespace vftv::imaging {

using namespace decode;

namespace {

// The quotient rounded up: 1000 by 256 gives 4. `b` must not be zero.
std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
    // Summed in 64 bits, since a + b - 1 may pass 2^32.
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

// The stored pixel of a sw x sh page that orientation `o` shows at viewed
// (vx, vy): the inverse of OrientedRaster's mapping.
void storedPoint(std::uint16_t o, std::uint32_t vx, std::uint32_t vy, std::uint32_t sw,
                 std::uint32_t sh, std::uint32_t& x, std::uint32_t& y) {
    // From 5 on the axes are swapped: vx then runs along the stored height and vy along the stored
    // width. With o = 6 on a 100 x 50 page, viewed (0, 0) is stored (0, 49). Values outside 2 to 8
    // count as upright.
    switch (o) {
        case 2:
            x = sw - 1 - vx, y = vy;
            break;
        case 3:
            x = sw - 1 - vx, y = sh - 1 - vy;
            break;
        case 4:
            x = vx, y = sh - 1 - vy;
            break;
        case 5:
            x = vy, y = vx;
            break;
        case 6:
            x = vy, y = sh - 1 - vx;
            break;
        case 7:
            x = sw - 1 - vy, y = sh - 1 - vx;
            break;
        case 8:
            x = sw - 1 - vy, y = vx;
            break;
        default:
            x = vx, y = vy;
            break;
    }
}

// RGB samples as stored made the raster's 4-byte pixels.
void rgbToBgra(const std::uint8_t* rgb, std::uint32_t count, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < count; ++i, rgb += 3, out += 4) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
        out[3] = 0xFF;
    }
}

}  // namespace

std::unique_ptr<JpegReducedPage> JpegReducedPage::open(TIFF* tif, const PageInfo& info) {
    std::unique_ptr<JpegReducedPage> p(new (std::nothrow) JpegReducedPage);
    if (!p || !tif || !readPageLayout(tif, p->layout_)) return nullptr;
    const PageLayout& l = p->layout_;
    // The handle's page must be the one `info` describes. Zero block sides are refused here
    // because ceilDiv divides by them below.
    if (l.width != info.storedWidth || l.height != info.storedHeight ||
        l.orientation != info.orientation || l.compression != COMPRESSION_JPEG ||
        l.bitsPerSample != 8 || l.sampleFormat != SAMPLEFORMAT_UINT || l.separatePlanes ||
        l.alpha != Alpha::None || l.blockWidth == 0 || l.blockHeight == 0)
        return nullptr;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && l.samplesPerPixel == 1;
    const bool colour = (l.photometric == PHOTOMETRIC_YCBCR || l.photometric == PHOTOMETRIC_RGB) &&
                        l.samplesPerPixel == 3;
    if (!grey && !colour) return nullptr;
    // Decides who makes the pixels: YCbCr leaves the decoder as BGRA, while RGB leaves it as
    // stored and is reordered in decodeBlock.
    p->ycc_ = l.photometric == PHOTOMETRIC_YCBCR;
    p->format_ = grey ? RasterFormat::Gray8 : RasterFormat::Rgb32;
    std::uint32_t size = 0;
    const std::uint8_t* tables = nullptr;
    // Tables shared by the page's streams are optional; without them tables_ stays empty. libtiff
    // owns the memory it returns, hence the copy.
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &size, &tables) == 1 && tables && size > 0) {
        try {
            p->tables_.assign(tables, tables + size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    p->across_ = l.tiled ? ceilDiv(l.width, l.blockWidth) : 1;
    p->blocks_ = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // blockRect derives a block's place from its index alone, so the count must match the grid
    // exactly: a 1000 x 600 page in 256 x 256 tiles needs 4 * 3 = 12.
    if (p->blocks_ == 0 || p->blocks_ != p->across_ * ceilDiv(l.height, l.blockHeight))
        return nullptr;
    // Kept for later reads, so the handle must stay open while this object decodes.
    p->tif_ = tif;
    return p;
}

// The largest shift, up to kMaxShift, at which both sides, rounded up, still cover the need. For
// 4000 x 3000 and a need of 900 x 700, shift 2 gives 1000 x 750 and is accepted, while shift 3
// gives a width of 500 and ends the search. The result is 0 when even half size is too small.
int JpegReducedPage::shiftFor(std::uint32_t width, std::uint32_t height, std::int64_t needWidth,
                              std::int64_t needHeight) {
    int shift = 0;
    while (shift < kMaxShift) {
        const int next = shift + 1;
        const std::int64_t w = (std::int64_t{width} + (1 << next) - 1) >> next;
        const std::int64_t h = (std::int64_t{height} + (1 << next) - 1) >> next;
        if (w < needWidth || h < needHeight) break;
        shift = next;
    }
    return shift;
}

bool JpegReducedPage::aligned(int shift) const {
    // The low bits that must be zero in a multiple of the scale: 7 for shift 3.
    const std::uint32_t mask = (1u << shift) - 1;
    const PageLayout& l = layout_;
    // Where blocks meet, the seam must fall between level pixels, or one level pixel would need
    // samples of two separately decoded streams. A direction with a single block has no seam and
    // is not tested. A strip height of 20 passes at shift 2 but fails at shift 3, as 20 & 7 is 4.
    const bool blocks = (blocks_ == across_ || (l.blockHeight & mask) == 0) &&
                        (across_ == 1 || (l.blockWidth & mask) == 0);
    // An edge tile carries padding beyond the page. Unless the page ends at a tile's edge or on a
    // whole level pixel, the last level pixel would blend padding into the picture.
    const bool tileEdges = !l.tiled || ((l.width % l.blockWidth == 0 || (l.width & mask) == 0) &&
                                        (l.height % l.blockHeight == 0 || (l.height & mask) == 0));
    // The stored axes the orientation runs backwards.
    const std::uint16_t o = l.orientation;
    const bool xMirrored = o == 2 || o == 3 || o == 7 || o == 8;
    const bool yMirrored = o == 3 || o == 4 || o == 6 || o == 7;
    // A side that is no multiple of the scale leaves a partial level pixel at its stored end.
    // Mirroring would bring that pixel to the front, where a reduction of the viewed page has a
    // whole one.
    const bool mirrors =
        (!xMirrored || (l.width & mask) == 0) && (!yMirrored || (l.height & mask) == 0);
    return blocks && tileEdges && mirrors;
}

int JpegReducedPage::usableShift(int shift) const {
    // Ends at 0 at the latest: its mask is zero, so aligned accepts it.
    shift = std::clamp(shift, 0, kMaxShift);
    while (shift > 0 && !aligned(shift)) --shift;
    return shift;
}

// Half-open, in level pixels, and clipped to the page. With a page 1000 wide in 256-wide tiles,
// tile 3 at shift 2 spans x from 192 to 250: 58 pixels, although its stream is 64 wide.
JpegReducedPage::Rect JpegReducedPage::blockRect(std::uint32_t index, int shift) const {
    const std::uint32_t x = layout_.tiled ? index % across_ * layout_.blockWidth : 0;
    const std::uint32_t y = index / across_ * layout_.blockHeight;
    const std::uint32_t w = layout_.tiled ? layout_.blockWidth : layout_.width;
    return {x >> shift, y >> shift, levelSide(std::min(x + w, layout_.width), shift),
            levelSide(std::min(y + layout_.blockHeight, layout_.height), shift)};
}

// Rows may already have been placed when this returns false, so callers must discard their target.
// It changes no member, which lets decodeBase run it on two threads, each with its own handle and
// `data`.
bool JpegReducedPage::decodeBlock(TIFF* tif, std::uint32_t index, int shift, const Place& place,
                                  std::vector<std::uint8_t>& data) const {
    if (!readRawChunk(tif, index, data) || data.empty()) return false;
    const Rect r = blockRect(index, shift);
    const std::uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    // The stream's own width: a tile's whole, padding included; a strip's, the page's.
    const std::uint32_t streamWidth =
        levelSide(layout_.tiled ? layout_.blockWidth : layout_.width, shift);
    // The bytes a pixel the decoder must deliver: 4 converted from YCbCr, otherwise 1 for grey or
    // 3 for RGB.
    const int bpp = ycc_ ? 4 : layout_.samplesPerPixel;
    std::unique_ptr<std::uint8_t[]> bgra;
    if (format_ == RasterFormat::Rgb32 && !ycc_) {
        bgra.reset(new (std::nothrow) std::uint8_t[std::size_t{w} * 4]);
        if (!bgra) return false;
    }
    // A strip's stream holds its rows, a tile's the whole tile.
    const std::uint32_t streamHeight = layout_.tiled ? levelSide(layout_.blockHeight, shift) : h;
    bool fits = true;
    std::uint32_t rows = 0;
    const bool ok = readJpegScaled(
        tables_, data, 1 << shift, ycc_ ? JpegPixels::BgraFromYcc : JpegPixels::Stored,
        [&](std::uint32_t y, const std::uint8_t* row, std::uint32_t width, int bytes) {
            rows = y + 1;
            // Checked before the row is used: `w` pixels are read from it, and a narrower stream
            // would not hold them. One mismatch stops all further placing.
            if (width != streamWidth || bytes != bpp || y >= streamHeight) fits = false;
            if (!fits || y >= h) return;  // rows past the page: a tile's padding
            if (bgra) {
                rgbToBgra(row, w, bgra.get());
                row = bgra.get();
            }
            place(r.x0, r.y0 + y, row, w);
        });
    // A stream that ends early shows in `rows`. An edge tile must deliver its padding rows too,
    // though they are not placed.
    return ok && fits && rows == streamHeight;
}

// Decodes into a raster of its own and moves it to `out` only on success, so a failure leaves
// `out` as it was.
Status JpegReducedPage::decodeBase(int shift, Raster& out, TIFF* twin, PageBandsListener* bands,
                                   double xDpi, double yDpi) {
    if (shift < 0 || shift > kMaxShift || !aligned(shift)) return Status::GenericError;
    const std::uint32_t lw = levelSide(layout_.width, shift);
    const std::uint32_t lh = levelSide(layout_.height, shift);
    const bool transposed = layout_.orientation >= 5;
    Raster level = Raster::allocate(format_, static_cast<int>(transposed ? lh : lw),
                                    static_cast<int>(transposed ? lw : lh));
    if (level.empty()) return Status::OutOfMemory;
    // Shared by both threads: a failure in one makes the other stop before its next block.
    std::atomic<bool> failed{false};
    // Strips land in the level's rows as they decode only upright.
    std::unique_ptr<BandProgress> progress;
    if (bands && !layout_.tiled && layout_.orientation == 1)
        progress = std::make_unique<BandProgress>(*bands, level, xDpi, yDpi);
    // Blocks [begin, end): each thread writes pixels of its own through a
    // sink of its own. `first`: the part from the top.
    const auto work = [&](TIFF* tif, std::uint32_t begin, std::uint32_t end, bool first) {
        // Takes the stored size of the level, unswapped; the raster itself already has the viewed
        // sides.
        OrientedRaster sink(level, layout_.orientation, lw, lh);
        std::vector<std::uint8_t> data;
        const Place place = [&](std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels,
                                std::uint32_t count) { sink.place(x, y, pixels, count); };
        const int part = first ? 0 : 1;
        for (std::uint32_t i = begin; i < end && !failed; ++i) {
            if (!decodeBlock(tif, i, shift, place, data)) failed = true;
            if (progress) progress->done(part, std::min(blockRect(i, shift).y1, lh));
        }
        sink.flush();
        if (progress) progress->ended(part);
    };
    // With 7 blocks the parts are 0 to 2 and 3 to 6. A single block gives 0 and stays on this
    // thread.
    const std::uint32_t half = blocks_ / 2;
    // A libtiff handle cannot be shared by threads, so the second part needs the twin, set to the
    // same directory. If that fails, one thread does all the blocks.
    if (twin && half > 0 && std::thread::hardware_concurrency() >= 2 &&
        followDirectory(twin, tif_)) {
        // Both parts are announced before either runs; the second starts at the level row of its
        // first strip.
        if (progress) {
            progress->begins(0, 0);
            progress->begins(1, blockRect(half, shift).y0);
        }
        runParts(
            progress.get(), [&] { work(tif_, 0, half, true); },
            [&] { work(twin, half, blocks_, false); });
    } else {
        work(tif_, 0, blocks_, true);
    }
    if (failed) return Status::GenericError;
    out = std::move(level);
    return Status::Ok;
}

// Blocks are cached as stored, not turned, by shift and index. A failed decode is not cached, so
// the next request tries again. The cache owns the returned raster; readRegion finishes with it
// before asking for another.
const Raster* JpegReducedPage::cachedBlock(int shift, std::uint32_t index) {
    const auto key = std::make_pair(shift, index);
    if (const Raster* block = cache_.find(key)) return block;
    const Rect r = blockRect(index, shift);
    Raster block =
        Raster::allocate(format_, static_cast<int>(r.x1 - r.x0), static_cast<int>(r.y1 - r.y0));
    if (block.empty()) return nullptr;
    const int bpp = bytesPerPixel(format_);
    std::vector<std::uint8_t> data;
    const bool ok = decodeBlock(
        tif_, index, shift,
        [&](std::uint32_t x, std::uint32_t y, const std::uint8_t* pixels, std::uint32_t count) {
            // The coordinates count from the level's corner, the raster's rows from the block's.
            std::memcpy(block.row(static_cast<int>(y - r.y0)) + std::size_t{x - r.x0} * bpp, pixels,
                        std::size_t{count} * bpp);
        },
        data);
    if (!ok) return nullptr;
    return cache_.put(key, std::move(block));
}

// `x`, `y`, `w` and `h` are pixels of the level as viewed. A failure midway can leave `out` partly
// written.
bool JpegReducedPage::readRegion(int shift, int x, int y, int w, int h, Raster& out) {
    if (shift < 0 || shift > kMaxShift || x < 0 || y < 0 || w <= 0 || h <= 0 || !aligned(shift))
        return false;
    const std::uint32_t lw = levelSide(layout_.width, shift);
    const std::uint32_t lh = levelSide(layout_.height, shift);
    const std::uint16_t o = layout_.orientation;
    const bool transposed = o >= 5;
    if (std::uint64_t(x) + w > (transposed ? lh : lw) ||
        std::uint64_t(y) + h > (transposed ? lw : lh))
        return false;
    // The region as stored: its two corners taken back through the orientation.
    std::uint32_t ax = 0, ay = 0, bx = 0, by = 0;
    storedPoint(o, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), lw, lh, ax, ay);
    storedPoint(o, static_cast<std::uint32_t>(x + w - 1), static_cast<std::uint32_t>(y + h - 1), lw,
                lh, bx, by);
    // Mirroring may swap the corners, hence min and max. With o = 6 on a 100 x 50 level, a 10 x 20
    // region at (0, 0) has the corners (0, 49) and (19, 40): stored x from 0 to 20, y from 40 to
    // 50.
    const Rect s{std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
    // A raster of the right format and sufficient size is reused, so `out` may be larger than the
    // region.
    if (out.format != format_ || out.width < w || out.height < h) {
        out = Raster::allocate(format_, w, h);
        if (out.empty()) return false;
    }
    // Upright, the blocks go straight into `out`; else into the stored
    // region first, which is then turned into it.
    Raster stored;
    if (o != ORIENTATION_TOPLEFT) {
        stored =
            Raster::allocate(format_, static_cast<int>(s.x1 - s.x0), static_cast<int>(s.y1 - s.y0));
        if (stored.empty()) return false;
    }
    Raster& target = o == ORIENTATION_TOPLEFT ? out : stored;
    const int bpp = bytesPerPixel(format_);
    // Blocks a level row and column: whole pixels of the level (aligned).
    const std::uint32_t pitchX = layout_.tiled ? layout_.blockWidth >> shift : lw;
    // With one row of blocks, aligned does not test blockHeight, so the level's own height serves
    // as the pitch.
    const std::uint32_t pitchY = blocks_ == across_ ? lh : layout_.blockHeight >> shift;
    // Ends are inclusive: rows 60 to 129 at a pitch of 64 touch block rows 0 to 2.
    for (std::uint32_t row = s.y0 / pitchY; row <= (s.y1 - 1) / pitchY; ++row)
        for (std::uint32_t col = s.x0 / pitchX; col <= (s.x1 - 1) / pitchX; ++col) {
            const std::uint32_t index = row * across_ + col;
            if (col >= across_ || index >= blocks_) return false;
            const Raster* block = cachedBlock(shift, index);
            if (!block) return false;
            const Rect r = blockRect(index, shift);
            // The overlap of block and region; the copy below offsets it by `s` in the target and
            // by `r` in the block.
            const std::uint32_t cx0 = std::max(r.x0, s.x0), cx1 = std::min(r.x1, s.x1);
            const std::uint32_t cy0 = std::max(r.y0, s.y0), cy1 = std::min(r.y1, s.y1);
            for (std::uint32_t py = cy0; py < cy1; ++py)
                std::memcpy(target.row(static_cast<int>(py - s.y0)) + std::size_t{cx0 - s.x0} * bpp,
                            block->row(static_cast<int>(py - r.y0)) + std::size_t{cx0 - r.x0} * bpp,
                            std::size_t{cx1 - cx0} * bpp);
        }
    if (o != ORIENTATION_TOPLEFT) {
        // A part of the page is turned as the page is, within its own size.
        OrientedRaster sink(out, o, s.x1 - s.x0, s.y1 - s.y0);
        for (int py = 0; py < stored.height; ++py)
            sink.place(0, static_cast<std::uint32_t>(py), stored.row(py),
                       static_cast<std::uint32_t>(stored.width));
        sink.flush();
    }
    return true;
}

}  // namespace vftv::imaging
