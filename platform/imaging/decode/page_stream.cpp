#include "page_stream.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "block_reader.h"
#include "platform/imaging/tiff/tiff_twin.h"

namespace vftv::imaging {

using namespace decode;

std::unique_ptr<PageStream> PageStream::open(TIFF* tif, const PageInfo& info) {
    std::unique_ptr<PageStream> s(new (std::nothrow) PageStream);
    if (!s || !tif || !readPageLayout(tif, s->layout_)) return nullptr;
    const PageLayout& l = s->layout_;
    if (l.width != info.storedWidth || l.height != info.storedHeight ||
        l.orientation != ORIENTATION_TOPLEFT || l.sampleFormat == SAMPLEFORMAT_IEEEFP ||
        l.compression == COMPRESSION_OJPEG ||
        (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR))
        return nullptr;
    if (!prepareRowContext(l, s->ctx_)) return nullptr;
    s->tif_ = tif;
    return s;
}

PageStream::UnitSize PageStream::unitSize(int shift) const {
    const std::uint64_t step = std::uint64_t{1} << shift;
    const auto side = [&](std::uint32_t block, std::uint32_t page) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::lcm(std::uint64_t{block}, step), page));
    };
    return {side(layout_.blockWidth, layout_.width), side(layout_.blockHeight, layout_.height)};
}

bool PageStream::prepareWork(TIFF* tif, UnitWork& work) const {
    if (work.reader.init(tif, layout_, layout_.separatePlanes ? layout_.usedChannels() : 1) !=
        Status::Ok)
        return false;
    if (ctx_.fetch) {
        work.scratch.reset(new (std::nothrow) std::uint8_t[std::size_t{work.reader.maxRowPixels()} *
                                                            ctx_.stagedChannels]);
        if (!work.scratch) return false;
    }
    return true;
}

std::size_t PageStream::decodeUnit(UnitWork& work, int shift, std::uint32_t x0, std::uint32_t y0,
                                   Raster& out) {
    out = Raster{};
    const UnitSize u = unitSize(shift);
    const std::uint32_t w = std::min(u.width, layout_.width - x0);
    const std::uint32_t h = std::min(u.height, layout_.height - y0);
    // A unit kept unhalved is the result itself; one to halve is decoded
    // into the thread's own raster, made once at the full unit size (the
    // units at the page's edges use part of it).
    Raster fresh;
    Raster* target = &fresh;
    if (shift == 0) {
        fresh = Raster::allocate(ctx_.format, static_cast<int>(w), static_cast<int>(h));
        if (fresh.empty()) return 0;
    } else {
        if (work.unit.empty() || work.capacityWidth < static_cast<int>(w) ||
            work.capacityHeight < static_cast<int>(h)) {
            work.unit = Raster::allocate(ctx_.format, static_cast<int>(u.width),
                                         static_cast<int>(u.height));
            if (work.unit.empty()) return 0;
            work.capacityWidth = work.unit.width;
            work.capacityHeight = work.unit.height;
        }
        work.unit.width = static_cast<int>(w);
        work.unit.height = static_cast<int>(h);
        target = &work.unit;
    }
    Raster& unit = *target;
    const int bpp = bytesPerPixel(ctx_.format);
    std::size_t decoded = 0;
    for (std::uint32_t by = y0; by < y0 + h; by += layout_.blockHeight)
        for (std::uint32_t bx = x0; bx < x0 + w; bx += layout_.blockWidth) {
            const bool ok =
                work.reader.readOne(bx, by, [&](std::uint32_t x, std::uint32_t y, RowInput& in) {
                    in.scratch = work.scratch.get();
                    ctx_.unpack(ctx_, in,
                                unit.row(static_cast<int>(y - y0)) + std::size_t{x - x0} * bpp);
                });
            if (ok) {
                ++decoded;
                continue;
            }
            const std::uint32_t bw = std::min(layout_.blockWidth, x0 + w - bx);
            const std::uint32_t bh = std::min(layout_.blockHeight, y0 + h - by);
            for (std::uint32_t r = 0; r < bh; ++r)
                std::memset(unit.row(static_cast<int>(by - y0 + r)) + std::size_t{bx - x0} * bpp,
                            0xFF, std::size_t{bw} * bpp);
        }
    if (shift == 0) {
        out = std::move(fresh);
        return decoded;
    }
    out = halveRaster(unit);
    if (out.empty()) return 0;
    for (int i = 1; i < shift; ++i) {
        Raster next = halveRaster(out);
        if (next.empty()) {
            out = Raster{};
            return 0;
        }
        out = std::move(next);
    }
    return decoded;
}

Status PageStream::decodeReduced(int shift, Raster& out, TIFF* twin, PageBandsListener* bands,
                                 double xDpi, double yDpi) {
    const std::uint64_t scale = std::uint64_t{1} << shift;
    const auto reduced = [&](std::uint32_t v) { return static_cast<int>((v + scale - 1) / scale); };
    Raster level = Raster::allocate(ctx_.format, reduced(layout_.width), reduced(layout_.height));
    if (level.empty()) return Status::OutOfMemory;
    const UnitSize u = unitSize(shift);
    const std::uint32_t unitRows = (layout_.height + u.height - 1) / u.height;
    const int bpp = bytesPerPixel(ctx_.format);
    std::atomic<std::size_t> decoded{0};
    std::atomic<bool> failed{false};
    // Rows of units done, for `bands`: the rows of the level above the first
    // not done are told, as one part from the top that either thread adds to.
    std::optional<BandProgress> progress;
    if (bands) progress.emplace(*bands, level, xDpi, yDpi);
    std::mutex doneMutex;
    std::vector<bool> rowDone(bands ? unitRows : 0, false);
    std::uint32_t doneRows = 0;  // of units, from the top, all done
    const auto finished = [&](std::uint32_t r) {
        if (!progress) return;
        std::uint32_t rows = 0;
        {
            const std::lock_guard lock(doneMutex);
            rowDone[r] = true;
            while (doneRows < unitRows && rowDone[doneRows]) ++doneRows;
            rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                std::uint64_t{doneRows} * u.height / scale, static_cast<std::uint64_t>(level.height)));
        }
        progress->done(0, rows);
    };
    // Rows of units, top down, each taken by whichever thread is free, so
    // that neither is left idle at the end while the other catches up.
    // Neighbouring rows lie close in the file, so the two threads' reads
    // stay near each other. The top row is the first thread's own, so that
    // the page is told from its first rows on however the threads start.
    std::atomic<std::uint32_t> nextRow{1};
    const auto work = [&](TIFF* tif, bool top) {
        UnitWork unitWork;
        if (!prepareWork(tif, unitWork)) {
            failed = true;
            return;
        }
        for (std::uint32_t r = top ? 0 : nextRow++; r < unitRows && !failed; r = nextRow++) {
            const std::uint32_t y = r * u.height;
            for (std::uint32_t x = 0; x < layout_.width; x += u.width) {
                Raster unit;
                decoded += decodeUnit(unitWork, shift, x, y, unit);
                if (unit.empty()) {
                    failed = true;
                    return;
                }
                const std::size_t bytes = static_cast<std::size_t>(unit.width) * bpp;
                for (int row = 0; row < unit.height; ++row)
                    std::memcpy(level.row(static_cast<int>(y / scale) + row) + x / scale * bpp,
                                unit.row(row), bytes);
            }
            finished(r);
        }
    };
    if (twin && unitRows >= 2 && std::thread::hardware_concurrency() >= 2 &&
        followDirectory(twin, tif_)) {
        // Shown as it comes, both threads decode while this one watches.
        if (progress) progress->begins(0, 0);
        std::atomic<int> working{2};
        const auto part = [&](TIFF* tif, bool top) {
            work(tif, top);
            if (--working == 0 && progress) progress->ended(0);  // the last to end ends it
        };
        runParts(
            progress ? &*progress : nullptr, [&] { part(tif_, true); }, [&] { part(twin, false); });
    } else {
        work(tif_, true);
    }
    if (failed) return Status::OutOfMemory;
    if (decoded == 0) return Status::GenericError;
    out = std::move(level);
    return Status::Ok;
}

const Raster* PageStream::cachedUnit(int shift, std::uint32_t x, std::uint32_t y) {
    const Key key{shift, x, y};
    if (const Raster* unit = cache_.find(key)) return unit;
    if (!work_) {
        work_.reset(new (std::nothrow) UnitWork);
        if (!work_ || !prepareWork(tif_, *work_)) {
            work_.reset();
            return nullptr;
        }
    }
    Raster unit;
    decodeUnit(*work_, shift, x, y, unit);
    if (unit.empty()) return nullptr;
    return cache_.put(key, std::move(unit));
}

bool PageStream::readRegion(int shift, int x, int y, int w, int h, Raster& out) {
    if (shift < 0 || shift > 30 || x < 0 || y < 0 || w <= 0 || h <= 0) return false;
    const UnitSize u = unitSize(shift);
    const std::uint32_t scale = std::uint32_t{1} << shift;
    // Units as they lie in the level: unit sides divided by the scale (a unit
    // cut short by the page's size is the only one along that side).
    const std::uint32_t uw = (u.width + scale - 1) / scale, uh = (u.height + scale - 1) / scale;
    if (uw == 0 || uh == 0) return false;
    if (out.format != ctx_.format || out.width < w || out.height < h) {
        out = Raster::allocate(ctx_.format, w, h);
        if (out.empty()) return false;
    }
    const int bpp = bytesPerPixel(ctx_.format);
    const std::uint32_t x1 = static_cast<std::uint32_t>(x) + w;
    const std::uint32_t y1 = static_cast<std::uint32_t>(y) + h;
    for (std::uint32_t ly = y / uh * uh; ly < y1; ly += uh)
        for (std::uint32_t lx = x / uw * uw; lx < x1; lx += uw) {
            const Raster* unit = cachedUnit(shift, lx * scale, ly * scale);
            if (!unit) return false;
            // The part of the unit inside the region.
            const std::uint32_t cx0 = std::max<std::uint32_t>(lx, x);
            const std::uint32_t cy0 = std::max<std::uint32_t>(ly, y);
            const std::uint32_t cx1 = std::min<std::uint32_t>(lx + unit->width, x1);
            const std::uint32_t cy1 = std::min<std::uint32_t>(ly + unit->height, y1);
            if (cx1 <= cx0 || cy1 <= cy0) continue;
            for (std::uint32_t row = cy0; row < cy1; ++row)
                std::memcpy(out.row(static_cast<int>(row - y)) + std::size_t{cx0 - x} * bpp,
                            unit->row(static_cast<int>(row - ly)) + std::size_t{cx0 - lx} * bpp,
                            std::size_t{cx1 - cx0} * bpp);
        }
    return true;
}

}  // namespace vftv::imaging
