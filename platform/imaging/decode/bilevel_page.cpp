#include "bilevel_page.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "block_reader.h"
#include "platform/imaging/render/draw_pool.h"
#include "platform/imaging/render/renderer_kernels.h"
#include "platform/imaging/tiff/fax_compression.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "row_unpack.h"

namespace vftv::imaging {
namespace bilevel {
namespace {

// The mean of n white pixels among four, each 0 or 255, rounded as the
// byte-a-pixel halving rounds it: (n * 255 + 2) / 4.
constexpr std::uint8_t kOfFour[5] = {0, 64, 128, 191, 255};

int bit(const std::uint8_t* row, int x, std::uint8_t flip) {
    return ((row[x >> 3] ^ flip) >> (7 - (x & 7))) & 1;
}

// White pixels in each pair of a byte of white bits, the first pair (the
// top two bits) in the lowest byte.
struct PairCounts {
    std::uint32_t table[256];
    constexpr PairCounts() : table() {
        for (int b = 0; b < 256; ++b) {
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                const int pair = (b >> (6 - 2 * k)) & 3;
                v |= static_cast<std::uint32_t>((pair & 1) + (pair >> 1)) << (8 * k);
            }
            table[b] = v;
        }
    }
};
constexpr PairCounts kPairCounts;

#if defined(__SSE2__)
// Sixty-four outputs from sixteen bytes of each row.
void halveSixteenBytes(const std::uint8_t* r0, const std::uint8_t* r1, __m128i flip,
                       std::uint8_t* out) {
    const __m128i m55 = _mm_set1_epi8(0x55), m33 = _mm_set1_epi8(0x33), m0f = _mm_set1_epi8(0x0F);
    const auto pairs = [&](const std::uint8_t* p) {
        // Each two-bit field: the white pixels of one pair of the row.
        const __m128i w = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flip);
        return _mm_add_epi8(_mm_and_si128(w, m55), _mm_and_si128(_mm_srli_epi16(w, 1), m55));
    };
    const __m128i p0 = pairs(r0), p1 = pairs(r1);
    // Both rows summed in four-bit fields: pairs 1 and 3 of each byte in
    // `odd`, pairs 0 and 2 in `even` (high nibble first).
    const __m128i odd = _mm_add_epi8(_mm_and_si128(p0, m33), _mm_and_si128(p1, m33));
    const __m128i even = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(p0, 2), m33),
                                      _mm_and_si128(_mm_srli_epi16(p1, 2), m33));
    const auto mean = [&](__m128i n) {
        // 64 n, with 4 -> 255 and 3 -> 191.
        __m128i v = _mm_and_si128(_mm_slli_epi16(n, 6), _mm_set1_epi8(static_cast<char>(0xC0)));
        v = _mm_or_si128(v, _mm_cmpeq_epi8(n, _mm_set1_epi8(4)));
        return _mm_add_epi8(v, _mm_cmpeq_epi8(n, _mm_set1_epi8(3)));
    };
    const __m128i v0 = mean(_mm_and_si128(_mm_srli_epi16(even, 4), m0f));
    const __m128i v1 = mean(_mm_and_si128(_mm_srli_epi16(odd, 4), m0f));
    const __m128i v2 = mean(_mm_and_si128(even, m0f));
    const __m128i v3 = mean(_mm_and_si128(odd, m0f));
    // Byte j of the rows gives outputs 4j .. 4j + 3: v0[j], v1[j], v2[j], v3[j].
    const __m128i a0 = _mm_unpacklo_epi8(v0, v1), a1 = _mm_unpackhi_epi8(v0, v1);
    const __m128i b0 = _mm_unpacklo_epi8(v2, v3), b1 = _mm_unpackhi_epi8(v2, v3);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(a0, b0));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(a0, b0));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(a1, b1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(a1, b1));
}

// GCC 12 warns, wrongly, of uninitialised values inside its own AVX-512
// broadcast and shuffle intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define VFTV_AVX512 __attribute__((target("avx512f,avx512bw")))

// The white pixels of each pair of the 64 bytes at p, as halveSixteenBytes counts them.
VFTV_AVX512 inline __m512i whitePairs(const std::uint8_t* p, __m512i flip) {
    const __m512i m55 = _mm512_set1_epi8(0x55);
    const __m512i w = _mm512_xor_si512(_mm512_loadu_si512(p), flip);
    return _mm512_add_epi8(_mm512_and_si512(w, m55),
                           _mm512_and_si512(_mm512_srli_epi16(w, 1), m55));
}

// The same for 64 bytes of each row: 256 outputs. The means come from a
// table lookup, and the four registers of outputs, interleaved within their
// 128-bit lanes, are put in order by a transpose of those lanes.
VFTV_AVX512 void halveSixtyFourBytes(const std::uint8_t* r0, const std::uint8_t* r1,
                                     std::uint8_t flip, std::uint8_t* out) {
    const __m512i m33 = _mm512_set1_epi8(0x33), m0f = _mm512_set1_epi8(0x0F);
    const __m512i flipV = _mm512_set1_epi8(static_cast<char>(flip));
    const __m512i ofFour = _mm512_broadcast_i32x4(
        _mm_setr_epi8(static_cast<char>(kOfFour[0]), static_cast<char>(kOfFour[1]),
                      static_cast<char>(kOfFour[2]), static_cast<char>(kOfFour[3]),
                      static_cast<char>(kOfFour[4]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m512i p0 = whitePairs(r0, flipV), p1 = whitePairs(r1, flipV);
    const __m512i odd = _mm512_add_epi8(_mm512_and_si512(p0, m33), _mm512_and_si512(p1, m33));
    const __m512i even = _mm512_add_epi8(_mm512_and_si512(_mm512_srli_epi16(p0, 2), m33),
                                         _mm512_and_si512(_mm512_srli_epi16(p1, 2), m33));
    const __m512i v0 =
        _mm512_shuffle_epi8(ofFour, _mm512_and_si512(_mm512_srli_epi16(even, 4), m0f));
    const __m512i v1 =
        _mm512_shuffle_epi8(ofFour, _mm512_and_si512(_mm512_srli_epi16(odd, 4), m0f));
    const __m512i v2 = _mm512_shuffle_epi8(ofFour, _mm512_and_si512(even, m0f));
    const __m512i v3 = _mm512_shuffle_epi8(ofFour, _mm512_and_si512(odd, m0f));
    const __m512i a0 = _mm512_unpacklo_epi8(v0, v1), a1 = _mm512_unpackhi_epi8(v0, v1);
    const __m512i b0 = _mm512_unpacklo_epi8(v2, v3), b1 = _mm512_unpackhi_epi8(v2, v3);
    // Lane L of c0, c1, c2, c3: the outputs of bytes 16L .. 16L + 3, + 4 .. 7,
    // + 8 .. 11 and + 12 .. 15.
    const __m512i c0 = _mm512_unpacklo_epi16(a0, b0), c1 = _mm512_unpackhi_epi16(a0, b0);
    const __m512i c2 = _mm512_unpacklo_epi16(a1, b1), c3 = _mm512_unpackhi_epi16(a1, b1);
    const __m512i t0 = _mm512_shuffle_i64x2(c0, c1, 0x44), t1 = _mm512_shuffle_i64x2(c2, c3, 0x44);
    const __m512i t2 = _mm512_shuffle_i64x2(c0, c1, 0xEE), t3 = _mm512_shuffle_i64x2(c2, c3, 0xEE);
    _mm512_storeu_si512(out, _mm512_shuffle_i64x2(t0, t1, 0x88));
    _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(t0, t1, 0xDD));
    _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(t2, t3, 0x88));
    _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(t2, t3, 0xDD));
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void halveBitRows(const std::uint8_t* r0, const std::uint8_t* r1, int width, std::uint8_t flip,
                  std::uint8_t* out, render::Simd simd) {
    const int pairs = width / 2;
    const int wholeBytes = pairs / 4;  // bytes all of whose four pairs lie in the row
    int b = 0;
#if defined(__SSE2__)
    if (simd == render::Simd::Avx512)
        for (; b + 64 <= wholeBytes; b += 64)
            halveSixtyFourBytes(r0 + b, r1 + b, flip, out + 4 * b);
    const __m128i flipV = _mm_set1_epi8(static_cast<char>(flip));
    if (simd != render::Simd::None)
        for (; b + 16 <= wholeBytes; b += 16) halveSixteenBytes(r0 + b, r1 + b, flipV, out + 4 * b);
#endif
    for (; b < wholeBytes; ++b) {
        const std::uint32_t n = kPairCounts.table[r0[b] ^ flip] + kPairCounts.table[r1[b] ^ flip];
        for (int k = 0; k < 4; ++k) out[4 * b + k] = kOfFour[(n >> (8 * k)) & 0xFF];
    }
    for (int x = 4 * wholeBytes; x < pairs; ++x) {
        const int i = 2 * x;
        out[x] = kOfFour[bit(r0, i, flip) + bit(r0, i + 1, flip) + bit(r1, i, flip) +
                         bit(r1, i + 1, flip)];
    }
    if (width & 1) {
        // The mean of two: (n * 255 + 1) / 2.
        constexpr std::uint8_t kOfTwo[3] = {0, 128, 255};
        out[pairs] = kOfTwo[bit(r0, width - 1, flip) + bit(r1, width - 1, flip)];
    }
}

}  // namespace bilevel

namespace {

// Below this many pixels a second thread costs more to start than it saves.
constexpr std::uint64_t kParallelMinPixels = std::uint64_t{1} << 20;
// Below this many bytes of first level one thread makes it sooner than two.
constexpr std::size_t kParallelHalvedBytes = std::size_t{4} << 20;

}  // namespace

std::unique_ptr<BilevelPage> BilevelPage::open(TIFF* tif, const PageInfo& info) {
    decode::PageLayout l;
    if (!tif || !decode::readPageLayout(tif, l)) return nullptr;
    if (l.bitsPerSample != 1 || l.samplesPerPixel != 1 || !l.isGrey() || l.tiled ||
        l.orientation != ORIENTATION_TOPLEFT || l.compression == COMPRESSION_OJPEG ||
        l.width != info.width || l.height != info.height)
        return nullptr;
    // A page that is its pyramid's only level stays one byte a pixel.
    if (l.width <= kSmallestLevelSide && l.height <= kSmallestLevelSide) return nullptr;
    // Only what the byte-a-pixel decode reads the same way.
    auto ctx = std::make_unique<decode::RowContext>();
    if (!decode::prepareRowContext(l, *ctx)) return nullptr;
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    if (rowBytes != (std::uint64_t{l.width} + 7) / 8 || rowBytes * l.height > kMaxRasterBytes)
        return nullptr;
    std::unique_ptr<BilevelPage> page(new (std::nothrow) BilevelPage);
    if (!page) return nullptr;
    page->bits_ =
        allocateBlock(static_cast<std::size_t>(rowBytes * l.height), FaultIn::WholeHugePages);
    if (!page->bits_) return nullptr;
    page->layout_ = l;
    page->rowBytes_ = static_cast<std::size_t>(rowBytes);
    page->flip_ = l.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
    std::memcpy(page->pixels_, ctx->bilevel, sizeof page->pixels_);
    return page;
}

// Decodes the strip of rows [y, y + rows) into them; false when it fails.
// What a strip leaves unwritten is zero (decodeBlock), a strip that fails is
// white, as in the byte-a-pixel decode.
bool BilevelPage::decodeStrip(TIFF* tif, std::uint32_t y, std::uint32_t rows) {
    return decodeStripInto(tif, y, rows, bits_.get() + rowBytes_ * y);
}

bool BilevelPage::decodeStripInto(TIFF* tif, std::uint32_t y, std::uint32_t rows,
                                  std::uint8_t* at) {
    const std::size_t want = rowBytes_ * rows;
    const std::uint32_t strip = TIFFComputeStrip(tif, y, 0);
    if (strip < TIFFNumberOfStrips(tif) && decode::decodeBlock(tif, false, strip, at, want))
        return true;
    std::memset(at, static_cast<std::uint8_t>(~flip_), want);
    return false;
}

// Decodes the strips that start in [yBegin, yEnd) into their rows; returns
// how many decoded.
std::size_t BilevelPage::decodeStrips(TIFF* tif, std::uint32_t yBegin, std::uint32_t yEnd) {
    const decode::PageLayout& l = layout_;
    std::size_t decoded = 0;
    const std::uint32_t end = std::min(yEnd, l.height);
    for (std::uint32_t y = yBegin; y < end; y += l.blockHeight) {
        if (decodeStrip(tif, y, std::min(l.blockHeight, l.height - y))) ++decoded;
        if (l.blockHeight >= l.height - y) break;
    }
    return decoded;
}

namespace {

// Rows a fax strip is decoded in before they are handed on.
constexpr std::uint32_t kRowsAStep = 32;

}  // namespace

void BilevelPage::publish(std::uint32_t rows) {
    // Waking a reader is a system call: made only when one sleeps (the
    // reader says so before it looks at the count the last time).
    rowsDecoded_.store(rows, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) rowsDecoded_.notify_all();
}

// A fax strip row by row, handing rows on as they come. libtiff's fax codecs
// decode a strip one row after the other, whether asked for the strip or for
// its rows, so the rows are those of decodeStrip; where that may not hold (a
// row fails, or libtiff reports something: a damaged strip) the strip is
// decoded again whole. Its rows already handed on may be being read: they
// are put in place once the decode has ended (settleRedone).
bool BilevelPage::decodeFaxStripByRows(TIFF* tif, const TiffMessages& messages, std::uint32_t y,
                                       std::uint32_t rows) {
    const int reported = messages.errorCount + messages.warningCount;
    std::uint32_t r = 0;
    for (; r < rows; ++r) {
        if (r % kRowsAStep == 0 && stop_.load(std::memory_order_relaxed)) return false;
        if (TIFFReadScanline(tif, bits_.get() + rowBytes_ * (y + r), y + r, 0) < 0 ||
            messages.errorCount + messages.warningCount != reported)
            break;
        if ((r + 1) % kRowsAStep == 0) publish(y + r + 1);
    }
    if (r == rows) return true;
    const std::uint32_t handedOn = r / kRowsAStep * kRowsAStep;
    if (handedOn == 0) return decodeStrip(tif, y, rows);
    Redo redo{allocateBlock(rowBytes_ * rows), y, handedOn};
    std::uint8_t* at = bits_.get() + rowBytes_ * (y + handedOn);
    const std::size_t rest = rowBytes_ * (rows - handedOn);
    if (!redo.rows) {  // short of memory: the rows not handed on fail
        std::memset(at, static_cast<std::uint8_t>(~flip_), rest);
        return false;
    }
    const bool ok = decodeStripInto(tif, y, rows, redo.rows.get());
    std::memcpy(at, redo.rows.get() + rowBytes_ * handedOn, rest);
    redos_.push_back(std::move(redo));
    return ok;
}

bool BilevelPage::settleRedone() {
    for (Redo& redo : redos_) {
        std::uint8_t* at = bits_.get() + rowBytes_ * redo.y;
        const std::size_t bytes = rowBytes_ * redo.handedOn;
        if (std::memcmp(at, redo.rows.get(), bytes) != 0) {
            std::memcpy(at, redo.rows.get(), bytes);
            redone_ = true;
        }
    }
    redos_.clear();
    return redone_;
}

Status BilevelPage::decodeInOrder(TIFF* tif, const TiffMessages& messages) {
    const decode::PageLayout& l = layout_;
    const bool byRows = isFaxCompression(l.compression);
    std::size_t decoded = 0;
    for (std::uint32_t y = 0; y < l.height; y += l.blockHeight) {
        if (stop_.load(std::memory_order_relaxed)) return Status::Aborted;
        const std::uint32_t rows = std::min(l.blockHeight, l.height - y);
        const bool ok =
            byRows && rows > kRowsAStep && TIFFComputeStrip(tif, y, 0) < TIFFNumberOfStrips(tif)
                ? decodeFaxStripByRows(tif, messages, y, rows)
                : decodeStrip(tif, y, rows);
        if (stop_.load(std::memory_order_relaxed)) return Status::Aborted;
        if (ok) ++decoded;
        publish(y + rows);
        if (l.blockHeight >= l.height - y) break;
    }
    publish(l.height);
    return decoded > 0 ? Status::Ok : Status::GenericError;
}

std::uint32_t BilevelPage::rowsDecoded() const {
    return rowsDecoded_.load(std::memory_order_acquire);
}

void BilevelPage::awaitRows(std::uint32_t rows) const {
    rows = std::min(rows, layout_.height);
    // A short wait is spun (a row step takes some tens of microseconds;
    // sleeping and being woken costs as much here), a long one slept.
    if (spinUntil([&] { return rowsDecoded() >= rows; }, std::chrono::microseconds(500))) return;
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    for (std::uint32_t now; (now = rowsDecoded_.load(std::memory_order_seq_cst)) < rows;)
        rowsDecoded_.wait(now, std::memory_order_acquire);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

bool BilevelPage::redone() const {
    return redone_;
}

bool BilevelPage::splits() const {
    const decode::PageLayout& l = layout_;
    return l.blockHeight < l.height && std::uint64_t{l.width} * l.height >= kParallelMinPixels &&
           std::thread::hardware_concurrency() >= 2;
}

Status BilevelPage::decode(TIFF* tif, TIFF* twin) {
    const decode::PageLayout& l = layout_;
    const std::uint64_t blockRows = (std::uint64_t{l.height} + l.blockHeight - 1) / l.blockHeight;
    const auto split = static_cast<std::uint32_t>(blockRows / 2 * l.blockHeight);
    std::size_t decoded = 0;
    bool done = false;
    if (twin && splits() && followDirectory(twin, tif)) {
        try {
            std::size_t second = 0;
            std::thread helper([&] { second = decodeStrips(twin, split, l.height); });
            decoded = decodeStrips(tif, 0, split);
            helper.join();
            decoded += second;
            done = true;
        } catch (const std::system_error&) {
            // No thread: decode it all here.
        }
    }
    if (!done) decoded = decodeStrips(tif, 0, l.height);
    return decoded > 0 ? Status::Ok : Status::GenericError;
}

Raster BilevelPage::halved() const {
    Raster out = Raster::allocate(RasterFormat::Gray8, (width() + 1) / 2, (height() + 1) / 2);
    if (out.empty()) return out;
    // Runs of output rows shared with the helper thread, on a page large
    // enough to pay for waking it: a fax page halves in some 50 us, about
    // what the helper takes to wake here.
    const int partRows =
        out.bytes() >= kParallelHalvedBytes ? 64 : out.height;
    runParts((out.height + partRows - 1) / partRows, [&](int part) {
        halveInto(out, part * partRows, std::min(out.height, (part + 1) * partRows));
    });
    return out;
}

void BilevelPage::halveInto(Raster& out, int y0, int y1) const {
    const int w = width(), h = height();
    const render::Simd simd = render::bestSimd();
    for (int y = y0; y < y1; ++y) {
        // An odd last row is its own partner, as in the byte-a-pixel halving.
        const std::uint8_t* r0 = row(2 * y);
        const std::uint8_t* r1 = 2 * y + 1 < h ? row(2 * y + 1) : r0;
        bilevel::halveBitRows(r0, r1, w, flip_, out.row(y), simd);
    }
}

bool BilevelPage::readRegion(int shift, int x, int y, int w, int h, Raster& out) {
    if (shift != 0 || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width() - w || y > height() - h)
        return false;
    if (out.format != RasterFormat::Gray8 || out.width < w || out.height < h) {
        out = Raster::allocate(RasterFormat::Gray8, w, h);
        if (out.empty()) return false;
    }
    const int skip = x % 8;
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* src = row(y + r) + x / 8;
        std::uint8_t* dst = out.row(r);
        // The first byte's pixels from `skip` on, whole bytes, then the
        // part of the last byte that the region takes.
        int done = 0;
        if (skip) {
            done = std::min(8 - skip, w);
            std::memcpy(dst, pixels_[*src++] + skip, static_cast<std::size_t>(done));
        }
        for (; done + 8 <= w; done += 8) std::memcpy(dst + done, pixels_[*src++], 8);
        if (done < w) std::memcpy(dst + done, pixels_[*src], static_cast<std::size_t>(w - done));
    }
    return true;
}

}  // namespace vftv::imaging
