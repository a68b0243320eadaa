#include "page_in_flight.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace vftv::imaging {
namespace {

// First-level rows halved at a time: a few microseconds' work.
constexpr int kRowsAStep = 32;
// About the longest the helper took here to wake.
constexpr auto kWakeTime = std::chrono::microseconds(300);

}  // namespace

std::unique_ptr<PageInFlight> PageInFlight::start(std::unique_ptr<BilevelPage>& bits, TIFF* tif,
                                                  const TiffMessages& messages) {
    std::unique_ptr<PageInFlight> f(new (std::nothrow) PageInFlight);
    if (!f) return nullptr;
    f->pyramid_ = firstLevelOf(Raster::allocate(RasterFormat::Gray8, (bits->width() + 1) / 2,
                                                (bits->height() + 1) / 2, FaultIn::WholeHugePages));
    if (f->pyramid_.empty()) return nullptr;
    f->pyramid_.baseShift = 1;
    f->pyramid_.fullWidth = bits->width();
    f->pyramid_.fullHeight = bits->height();
    f->pyramid_.source = bits.get();
    f->tif_ = tif;
    f->messages_ = &messages;
    f->bits_ = std::move(bits);
    if (!f->task_.start(&PageInFlight::run, f.get())) {
        bits = std::move(f->bits_);
        return nullptr;
    }
    return f;
}

void PageInFlight::run(void* self) {
    auto& f = *static_cast<PageInFlight*>(self);
    f.status_ = f.bits_->decodeInOrder(f.tif_, *f.messages_);
}

bool PageInFlight::drawsFromFirstLevel(std::int64_t w, std::int64_t h) const {
    return !samplesBelow(pyramid_.levels.front(), w, h);
}

void PageInFlight::await(int count) {
    Raster& level = pyramid_.levels.front();
    count = std::min(count, level.height);
    while (halved_ < count) {
        // Not begun by the helper yet: it is given the time it takes to
        // wake, then the page is decoded here (it may serve another caller).
        if (!spinUntil([&] { return task_.taken(); }, kWakeTime)) task_.finish();
        const int end = std::min(level.height, std::max(count, halved_ + kRowsAStep));
        bits_->awaitRows(2 * static_cast<std::uint32_t>(end));
        bits_->halveInto(level, halved_, end);
        halved_ = end;
    }
}

void PageInFlight::abandon() {
    bits_->stopDecoding();
    task_.finish();
}

Status PageInFlight::finish() {
    task_.finish();
    if (bits_->settleRedone()) halved_ = 0;
    Raster& level = pyramid_.levels.front();
    bits_->halveInto(level, halved_, level.height);
    halved_ = level.height;
    return status_;
}

}  // namespace vftv::imaging
