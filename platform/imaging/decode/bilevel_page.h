#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "page_layout.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/render/renderer_kernels.h"
#include "platform/imaging/status.h"
#include "platform/imaging/tiff/tiff_handle.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// A bilevel page (a fax, a scanned letter) held as the bits it is stored in:
// an eighth of the memory of one byte a pixel. Its first level is made
// straight from the bits, two rows of bits at a time; the page at full size
// is unpacked a region at a time, only when a draw needs more detail than
// that level holds. Pixels are those the byte-a-pixel decode gives (white
// 255, black 0) and the levels those buildPyramid would make from it.
//
// Not thread-safe; the owner serialises calls, as DecodedImage does.
class BilevelPage final : public RegionSource {
  public:
    // Null unless the page `tif` is on is one grey sample of one bit, upright
    // (no Orientation turn) and in strips; or when memory is short.
    static std::unique_ptr<BilevelPage> open(TIFF* tif, const PageInfo& info);

    // Decodes every strip; with `twin` (tiff_twin.h) two threads share a page
    // that splits(). A strip that fails is white; fails when none decodes.
    Status decode(TIFF* tif, TIFF* twin);
    // Large, of several strips: worth a second thread.
    bool splits() const;

    // Decodes every strip in order on this thread while other threads read
    // the rows made so far (rowsDecoded). Should a fax strip decoded a row at
    // a time turn out damaged, it is decoded again whole, as decode() does;
    // rows of it already handed on are then put right by settleRedone().
    // `messages` are `tif`'s. Fails when no strip decodes.
    Status decodeInOrder(TIFF* tif, const TiffMessages& messages);
    // Makes decodeInOrder end within a step of rows, failing (Aborted), its
    // rows from there on left undecoded: the page is not wanted any more.
    // Callable from any thread.
    void stopDecoding() { stop_.store(true, std::memory_order_relaxed); }
    // Rows [0, rowsDecoded()) may be read (until settleRedone()).
    std::uint32_t rowsDecoded() const;
    // Returns once rowsDecoded() >= rows (or the page's height).
    void awaitRows(std::uint32_t rows) const;
    // Once decodeInOrder has ended and nothing reads the rows: puts in the
    // rows of strips decoded again that had been handed on; true (and
    // redone() from then on) when any of them changed.
    bool settleRedone();
    bool redone() const;

    // The page halved once (see halveRaster); empty when memory is short.
    Raster halved() const;
    // Rows [y0, y1) of halved() into `out`, a raster of its size.
    void halveInto(Raster& out, int y0, int y1) const;

    // The page itself (shift 0) only.
    bool readRegion(int shift, int x, int y, int w, int h, Raster& out) override;

    int width() const { return static_cast<int>(layout_.width); }
    int height() const { return static_cast<int>(layout_.height); }

  private:
    BilevelPage() = default;
    bool decodeStrip(TIFF* tif, std::uint32_t y, std::uint32_t rows);
    bool decodeStripInto(TIFF* tif, std::uint32_t y, std::uint32_t rows, std::uint8_t* at);
    std::size_t decodeStrips(TIFF* tif, std::uint32_t yBegin, std::uint32_t yEnd);
    bool decodeFaxStripByRows(TIFF* tif, const TiffMessages& messages, std::uint32_t y,
                              std::uint32_t rows);
    void publish(std::uint32_t rows);
    const std::uint8_t* row(int y) const { return bits_.get() + rowBytes_ * std::size_t(y); }

    decode::PageLayout layout_;
    std::size_t rowBytes_ = 0;          // TIFFScanlineSize: whole bytes, first pixel in the top bit
    std::uint8_t flip_ = 0;             // XORed with a stored byte, sets the bits of white pixels
    std::uint8_t pixels_[256][8] = {};  // a stored byte -> its eight pixels
    std::unique_ptr<std::uint8_t[], RasterFree> bits_;
    std::atomic<std::uint32_t> rowsDecoded_{0};  // by decodeInOrder
    mutable std::atomic<int> sleepers_{0};       // readers asleep on it
    std::atomic<bool> stop_{false};              // see stopDecoding
    // A fax strip decoded again, whole, with its first `handedOn` rows.
    struct Redo {
        std::unique_ptr<std::uint8_t[], RasterFree> rows;
        std::uint32_t y;
        std::uint32_t handedOn;
    };
    std::vector<Redo> redos_;
    bool redone_ = false;
};

namespace bilevel {

// One row of the first level from two rows of bits (1 = white): output x is
// the rounded mean of pixels 2x and 2x + 1 of both rows, as 0 or 255 each;
// an odd last pixel is averaged with the one below only. `width` is the
// row's width in pixels. `simd`: the widest vector steps to use (every
// choice gives the same bytes). Exposed for tests against the byte-a-pixel
// halving.
void halveBitRows(const std::uint8_t* r0, const std::uint8_t* r1, int width, std::uint8_t flip,
                  std::uint8_t* out, render::Simd simd);

}  // namespace bilevel

}  // namespace vftv::imaging
