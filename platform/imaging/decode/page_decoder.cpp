#include "page_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "block_reader.h"
#include "oriented_raster.h"
#include "page_layout.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "rgba_route.h"
#include "row_unpack.h"


namespace vftv::imaging {
namespace {

using namespace decode;

// JPEG pages in YCbCr are read with libjpeg converting to RGB (faster than
// doing it here); the raw mode is put back afterwards so that whoever reads the
// handle next gets the samples as stored.
class JpegRgbMode {
  public:
    JpegRgbMode(TIFF* tif, bool wanted) : tif_(tif) {
        if (wanted && TIFFGetField(tif, TIFFTAG_JPEGCOLORMODE, &saved_) == 1)
            active_ = TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
    }
    static bool wanted(const PageLayout& l) {
        return l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR &&
               !l.separatePlanes;
    }
    ~JpegRgbMode() {
        if (active_) TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, saved_);
    }
    JpegRgbMode(const JpegRgbMode&) = delete;
    JpegRgbMode& operator=(const JpegRgbMode&) = delete;

    bool active() const { return active_; }

  private:
    TIFF* tif_;
    int saved_ = JPEGCOLORMODE_RAW;
    bool active_ = false;
};

// Float pages whose values stay in 0..1 keep that scale; others are scaled
// from their own minimum to maximum.
FloatRange chooseFloatRange(double low, double high) {
    if (low > high) return {};  // no finite value at all
    if (low >= 0.0 && high <= 1.0) return {};
    if (low == high) return {std::min(low, 0.0), std::max(high, 1.0)};
    return {low, high};
}

struct Decoded {
    Status status = Status::Ok;
    std::size_t blocks = 0;
};

// Decodes the block rows that start in [yBegin, yEnd) of the page.
Decoded decodeRows(TIFF* tif, const PageLayout& l, const RowContext& ctx, OrientedRaster& sink,
                   std::uint32_t yBegin, std::uint32_t yEnd) {
    Decoded result;
    if (canDecodeInPlace(tif, l, ctx, sink.raster())) {
        result.blocks = decodeStripsInPlace(tif, l, ctx, sink.raster(), yBegin, yEnd);
        return result;
    }
    BlockReader reader;
    result.status = reader.init(tif, l, l.separatePlanes ? l.usedChannels() : 1);
    if (result.status != Status::Ok) return result;
    // One row of 8-bit samples between the stages, and one output row where
    // the page is turned; a row is at most the raster's width.
    const std::size_t cols = reader.maxRowPixels();
    std::unique_ptr<std::uint8_t[]> scratch, row;
    if (ctx.fetch) scratch.reset(new (std::nothrow) std::uint8_t[cols * ctx.stagedChannels]);
    if (!sink.isIdentity()) row.reset(new (std::nothrow) std::uint8_t[cols * 4]);
    if ((ctx.fetch && !scratch) || (!sink.isIdentity() && !row)) {
        result.status = Status::OutOfMemory;
        return result;
    }
    result.blocks = reader.forEachBlock(
        [&](std::uint32_t x, std::uint32_t y, RowInput& in) {
            in.scratch = scratch.get();
            if (sink.isIdentity()) {
                ctx.unpack(ctx, in, sink.rowTarget(x, y));
            } else {
                ctx.unpack(ctx, in, row.get());
                sink.place(x, y, row.get(), in.count);
            }
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
            sink.fillWhite(x, y, w, h);
        },
        yBegin, yEnd);
    return result;
}

// Float pages are scaled by the range of their samples: one pass to find it.
Status scanFloatRange(TIFF* tif, const PageLayout& l, RowContext& ctx) {
    BlockReader reader;
    const Status s = reader.init(tif, l, l.separatePlanes ? l.usedChannels() : 1);
    if (s != Status::Ok) return s;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    reader.forEachBlock(
        [&](std::uint32_t, std::uint32_t, const RowInput& in) { scanFloatRow(ctx, in, low, high); },
        [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {});
    ctx.floatRange = chooseFloatRange(low, high);
    return Status::Ok;
}

// Below this many pixels a second thread costs more to start than it saves.
constexpr std::uint64_t kParallelMinPixels = std::uint64_t{1} << 20;

// The first row of the second half of a page split between two threads: a
// block boundary near the middle, or 0 when the page has a single block row.
std::uint32_t splitRow(const PageLayout& l) {
    const std::uint64_t blockRows = (std::uint64_t{l.height} + l.blockHeight - 1) / l.blockHeight;
    if (blockRows < 2) return 0;
    return static_cast<std::uint32_t>(blockRows / 2 * l.blockHeight);
}

// Block rows decoded between two reports to a PageBandsListener: a report
// costs a look at the rows so far, several times a second at most.
constexpr std::uint32_t kRowsPerBand = 128;

// A page decoded a band at a time in up to two parts, each top down, so
// that the calling thread can tell the listener the rows done so far.
class BandedDecode {
  public:
    BandedDecode(const PageLayout& l, const RowContext& ctx, OrientedRaster& sink,
                 PageBandsListener& listener, double xDpi, double yDpi)
        : l_(l), ctx_(ctx), sink_(sink), progress_(listener, sink.raster(), xDpi, yDpi) {
        const std::uint32_t block = std::max<std::uint32_t>(l.blockHeight, 1);
        step_ = std::max<std::uint32_t>(block, kRowsPerBand / block * block);
    }

    // Part `part`, rows [begin, end), on `tif`; the calling thread's part
    // tells the listener as it goes, another thread's publishes its rows.
    // A part another thread runs is announced before that thread starts.
    Decoded part(int part, TIFF* tif, std::uint32_t begin, std::uint32_t end) {
        Decoded total;
        for (std::uint32_t y = begin; y < end && total.status == Status::Ok; y += step_) {
            const auto stop = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y} + step_, end));
            const Decoded d = decodeRows(tif, l_, ctx_, sink_, y, stop);
            total.status = d.status;
            total.blocks += d.blocks;
            progress_.done(part, stop);
        }
        progress_.ended(part);
        return total;
    }

    void announce(int part, std::uint32_t begin) { progress_.begins(part, begin); }
    BandProgress& progress() { return progress_; }

  private:
    const PageLayout& l_;
    const RowContext& ctx_;
    OrientedRaster& sink_;
    BandProgress progress_;
    std::uint32_t step_ = kRowsPerBand;
};

// `jpegRgb`: the handle reads the page's JPEG data as RGB (JpegRgbMode).
// `bands`: told the rows decoded as they come, on this thread (only for a
// page whose rows land in the raster as they are read, orientation 1).
Decoded decodeOwn(TIFF* tif, TIFF* twin, bool jpegRgb, const PageLayout& l, RowContext& ctx,
                  OrientedRaster& sink, PageBandsListener* bands, const PageInfo& info) {
    if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const Status s = scanFloatRange(tif, l, ctx);
        if (s != Status::Ok) return Decoded{s, 0};
    }
    // Two threads, each on its own handle and its own half of the block rows,
    // when the raster's rows can be written independently (orientation 1).
    const std::uint32_t split = splitRow(l);
    const bool large = std::uint64_t{l.width} * l.height >= kParallelMinPixels;
    const bool inPlace = large && sink.isIdentity();
    const bool halves = twin && split > 0 && inPlace && std::thread::hardware_concurrency() >= 2 &&
                        followDirectory(twin, tif);
    // A small page decodes before a first look at it could be shown.
    std::optional<BandedDecode> banded;
    if (bands && inPlace) banded.emplace(l, ctx, sink, *bands, info.xDpi, info.yDpi);
    // Rows [begin, end) on `handle`, told as they come when someone watches.
    const auto rows = [&](int part, TIFF* handle, std::uint32_t begin, std::uint32_t end) {
        return banded ? banded->part(part, handle, begin, end)
                      : decodeRows(handle, l, ctx, sink, begin, end);
    };
    if (!halves) return rows(0, tif, 0, l.height);
    const JpegRgbMode twinRgb(twin, jpegRgb);
    if (jpegRgb && !twinRgb.active()) return rows(0, tif, 0, l.height);
    if (banded) {
        // Announced before any thread starts, so that a look waits for both.
        banded->announce(0, 0);
        banded->announce(1, split);
    }
    Decoded first, second;
    runParts(
        banded ? &banded->progress() : nullptr, [&] { first = rows(0, tif, 0, split); },
        [&] { second = rows(1, twin, split, l.height); });
    if (first.status != Status::Ok) return first;
    if (second.status != Status::Ok) return second;
    first.blocks += second.blocks;
    return first;
}

}  // namespace

Status decodePage(TIFF* tif, const PageInfo& info, Raster& out, TIFF* twin,
                  PageBandsListener* bands) {
    if (!tif) return Status::InvalidParameter;
    PageLayout layout;
    if (!readPageLayout(tif, layout)) return Status::GenericError;
    // `info` must describe this very directory.
    if (layout.width != info.storedWidth || layout.height != info.storedHeight ||
        layout.orientation != info.orientation)
        return Status::InvalidParameter;

    const JpegRgbMode jpegRgb(tif, JpegRgbMode::wanted(layout));
    if (jpegRgb.active()) layout.photometric = PHOTOMETRIC_RGB;

    RowContext ctx;
    const bool own = layout.compression != COMPRESSION_OJPEG && prepareRowContext(layout, ctx);
    if (!own && !rgbaReaderAccepts(tif)) return Status::UnknownImageFormat;

    RasterFormat format = ctx.format;
    if (!own) {
        const bool grey = layout.isGrey() || layout.photometric == PHOTOMETRIC_LOGL;
        format = grey && layout.alpha == Alpha::None ? RasterFormat::Gray8 : RasterFormat::Rgb32;
    }
    Raster raster =
        Raster::allocate(format, static_cast<int>(info.width), static_cast<int>(info.height));
    if (raster.empty()) return Status::OutOfMemory;
    OrientedRaster sink(raster, layout.orientation, layout.width, layout.height);

    Decoded result;
    if (own) {
        result = decodeOwn(tif, twin, jpegRgb.active(), layout, ctx, sink, bands, info);
    } else {
        result.blocks = decodeWithRgbaReader(tif, layout, sink, result.status);
        // The RGBA reader switches codec settings of the directory for its own
        // reading (JPEG colour mode, LogLuv data format and with it the bits
        // per sample); reading the directory again puts the stored ones back.
        TIFFSetDirectory(tif, TIFFCurrentDirectory(tif));
    }
    sink.flush();
    if (result.status != Status::Ok) return result.status;
    if (result.blocks == 0) return Status::GenericError;
    out = std::move(raster);
    return Status::Ok;
}

}  // namespace vftv::imaging
