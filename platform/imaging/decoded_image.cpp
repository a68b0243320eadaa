#include "decoded_image.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "decoded_image_impl.h"
#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/render/draw_pool.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/tiff/tiff_twin.h"

namespace vftv::imaging {

const FrameDimension kFrameDimensionPage{{0x72, 0x2f, 0x59, 0x7e, 0x30, 0x6a, 0x4d, 0x40, 0x83,
                                          0x1d, 0x79, 0xa8, 0x7c, 0x2e, 0x65, 0x37}};

namespace {

// How often a large page fitted into `box` may be halved as it decodes: its
// level still holds twice the fitted size, and the view's first zoom step (a
// tenth of the page's size more), so that neither needs anything more from
// the file; a draw that zooms past it reads its regions from the file. A
// page of a few megapixels is held whole: its decode costs little, and a
// zoom then reads no region from the file.
int reducedShiftFor(const PageInfo& info, FitBox box) {
    constexpr std::uint64_t kReducedFromPixels = std::uint64_t{8} << 20;
    if (box.width <= 0 || box.height <= 0 || info.width == 0 || info.height == 0 ||
        std::uint64_t{info.width} * info.height < kReducedFromPixels)
        return 0;
    const double fitted = std::min({1.0, static_cast<double>(box.width) / info.width,
                                    static_cast<double>(box.height) / info.height});
    const double held = std::max(2 * fitted, fitted + 0.1);
    return JpegReducedPage::shiftFor(info.width, info.height,
                                     static_cast<std::int64_t>(std::ceil(held * info.width)),
                                     static_cast<std::int64_t>(std::ceil(held * info.height)));
}

bool isQuarterTurn(int angle) {
    const int turns = quarterTurns(angle);
    return turns == 1 || turns == 3;
}

// The pages are the directories of the main chain. Only the chain's links are
// read (libtiff stops at a loop or a link it cannot read), not each directory
// whole: reading 200 fax directories took longer than decoding a page. The
// write-back counts the same way, so it writes every page the view offers. A
// directory in the chain that turns out unreadable fails when selected.
std::uint32_t countPages(TIFF* tif) {
    return std::max<std::uint32_t>(1, TIFFNumberOfDirectories(tif));
}

}  // namespace

DecodedImage::DecodedImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecodedImage::~DecodedImage() = default;

Status DecodedImage::loadFromFile(const std::string& path, std::unique_ptr<DecodedImage>& out,
                                  FitBox fit, PageBandsListener* bands) {
    const Status s = openFile(path, out, fit);
    if (s != Status::Ok) return s;
    out->impl_->bands = bands;
    out->prepareWhileCounting();
    out->impl_->bands = nullptr;
    return Status::Ok;
}

Status DecodedImage::openFile(const std::string& path, std::unique_ptr<DecodedImage>& out,
                              FitBox fit) {
    out.reset();
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl) return Status::OutOfMemory;
    impl->path = path;
    impl->fit = fit;
    // "m" would map the file; plain reads keep a truncated file from faulting.
    impl->tif = openTiff(path, "rm", *impl->messages);
    if (!impl->tif) return openFailureStatus(path);
    if (readPageInfo(impl->tif.get(), impl->info) != Status::Ok) return Status::UnknownImageFormat;
    impl->infoValid = true;
    // The pages are counted through a handle of their own, so that the other
    // core can count them while this one decodes page 0.
    impl->chain = openChainReader(impl->tif.get(), *impl->chainMessages);
    if (!impl->chain) impl->pageCount = countPages(impl->tif.get());
    out.reset(new (std::nothrow) DecodedImage(std::move(impl)));
    if (!out) return Status::OutOfMemory;
    return Status::Ok;
}

bool DecodedImage::adoptActivePage(DecodedImage& other) {
    Impl& o = *other.impl_;
    if (&other == this || o.path != impl_->path || !o.infoValid || !o.pyramid || o.inFlight ||
        o.decodeFailed || o.activePage >= impl_->pages())
        return false;
    // This image's own decode in flight reads its handle: it ends first.
    impl_->inFlight.reset();
    // The page's finer levels are read through the handle it was decoded
    // with: the two images trade handles (both are open on the same file).
    std::swap(impl_->messages, o.messages);
    std::swap(impl_->tif, o.tif);
    impl_->frames.clear();
    impl_->pyramid = std::move(o.pyramid);
    impl_->stream = std::move(o.stream);
    impl_->jpeg = std::move(o.jpeg);
    impl_->bits = std::move(o.bits);
    impl_->openedBits.reset();
    impl_->decodeFailed = false;
    impl_->activePage = o.activePage;
    impl_->info = o.info;
    impl_->infoValid = true;
    // The twin follows whichever handle it is asked to (followDirectory).
    return true;
}

// A file is opened to be shown: page 0 is decoded while the pages are
// counted. The count follows the chain a read at a time, each read waiting
// for the one before, which on a long fax costs a good part of what decoding
// its first page does. A bilevel page that one thread decodes goes to the
// helper thread, and is drawn as it comes (PageInFlight); any other page is
// decoded here while the helper counts.
void DecodedImage::prepareWhileCounting() {
    std::unique_ptr<BilevelPage> bits = startInFlight();
    if (impl_->inFlight) {
        impl_->pages();
        return;
    }
    if (impl_->bands && !bits) {
        // The rows are told on this thread: the helper counts.
        HelperTask count;
        const bool counting = count.start([](void* impl) { static_cast<Impl*>(impl)->pages(); }, impl_.get());
        prepareActivePage();
        if (counting) count.finish();
        impl_->pages();
        return;
    }
    runParts(2, [&](int part) {
        // A failure is recorded and shows when drawn.
        if (part == 1)
            impl_->pages();
        else if (bits)
            prepareBilevel(std::move(bits));
        else
            prepareActivePage();
    });
}

void DecodedImage::beginDecodingActivePage() {
    if (!impl_->pyramid && !impl_->inFlight && !impl_->openedBits && impl_->infoValid &&
        !impl_->decodeFailed && TIFFCurrentDirectory(impl_->tif.get()) == impl_->activePage)
        impl_->openedBits = startInFlight();  // kept for the decode when not in flight
}

// Puts the active page in flight when it is a bilevel page of one thread's
// decode and the helper is free; else returns its bits when it is bilevel.
std::unique_ptr<BilevelPage> DecodedImage::startInFlight() {
    std::unique_ptr<BilevelPage> bits = BilevelPage::open(impl_->tif.get(), impl_->info);
    if (bits && !bits->splits())
        impl_->inFlight = PageInFlight::start(bits, impl_->tif.get(), *impl_->messages);
    return bits;
}

// Waits for the active page's decode, if it is in flight, and holds the page
// as prepareBilevel would.
Status DecodedImage::settleInFlight() {
    if (!impl_->inFlight) return Status::Ok;
    const std::unique_ptr<PageInFlight> f = std::move(impl_->inFlight);
    const Status s = f->finish();
    if (s != Status::Ok) {
        impl_->decodeFailed = true;
        return record(s);
    }
    impl_->pyramid = std::make_shared<Pyramid>(f->takePyramid());
    impl_->bits = f->takeBits();
    return Status::Ok;
}

// The draw of a page still in flight, row by row as they come. Should the
// decode have changed rows the draw read, it is drawn again from the page.
Status DecodedImage::drawInFlight(const PixelSurface& surface, int angle, PixelRect rect,
                                  Surround surround) {
    PageInFlight& f = *impl_->inFlight;
    drawScaled(surface, f.pyramid(), angle, rect, surround, &f);
    const Status s = settleInFlight();
    if (s != Status::Ok) return s;
    if (impl_->bits->redone()) impl_->frames.draw(surface, *impl_->pyramid, angle, rect, surround);
    return Status::Ok;
}

std::uint32_t DecodedImage::Impl::pages() {
    if (chain) {
        pageCount = countPages(chain.get());
        chain.reset();
    }
    return pageCount;
}

const std::string& DecodedImage::path() const {
    return impl_->path;
}

Status DecodedImage::record(Status s) {
    if (s != Status::Ok) impl_->lastStatus = s;
    return s;
}

Status DecodedImage::lastStatus() const {
    return impl_->lastStatus;
}

std::uint32_t DecodedImage::frameDimensionsCount() const {
    return 1;
}

Status DecodedImage::frameDimensionsList(FrameDimension* ids, std::uint32_t count) {
    if (!ids || count < 1) return record(Status::InvalidParameter);
    ids[0] = kFrameDimensionPage;
    return Status::Ok;
}

std::uint32_t DecodedImage::frameCount(const FrameDimension& dimension) {
    if (!(dimension == kFrameDimensionPage)) {
        record(Status::InvalidParameter);
        return 0;
    }
    return impl_->pages();
}

Status DecodedImage::selectActiveFrame(const FrameDimension& dimension, std::uint32_t index) {
    if (!(dimension == kFrameDimensionPage) || index >= impl_->pages())
        return record(Status::InvalidParameter);
    if (impl_->inFlight && index != impl_->activePage) {
        // Another page is wanted: the rest of this one is not decoded.
        impl_->inFlight->abandon();
        impl_->inFlight.reset();
    }
    settleInFlight();
    if (index == impl_->activePage && impl_->infoValid) return Status::Ok;
    impl_->frames.clear();
    impl_->pyramid.reset();
    impl_->stream.reset();
    impl_->jpeg.reset();
    impl_->bits.reset();
    impl_->openedBits.reset();
    impl_->decodeFailed = false;
    impl_->activePage = index;
    impl_->infoValid = false;
    // The next page is one step along the chain; TIFFSetDirectory walks it
    // from the first page, which makes a pass over all pages quadratic.
    TIFF* tif = impl_->tif.get();
    const bool next = index > 0 && TIFFCurrentDirectory(tif) == index - 1;
    if (!(next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, static_cast<tdir_t>(index))))
        return record(Status::GenericError);
    if (readPageInfo(impl_->tif.get(), impl_->info) != Status::Ok)
        return record(Status::GenericError);
    impl_->infoValid = true;
    return Status::Ok;
}

std::uint32_t DecodedImage::activeFrame() const {
    return impl_->activePage;
}

std::uint32_t DecodedImage::width() {
    if (!impl_->infoValid) return record(Status::WrongState), 0;
    return impl_->info.width;
}

std::uint32_t DecodedImage::height() {
    if (!impl_->infoValid) return record(Status::WrongState), 0;
    return impl_->info.height;
}

double DecodedImage::horizontalResolution() {
    if (!impl_->infoValid) return record(Status::WrongState), 0.0;
    return impl_->info.xDpi;
}

double DecodedImage::verticalResolution() {
    if (!impl_->infoValid) return record(Status::WrongState), 0.0;
    return impl_->info.yDpi;
}

std::string DecodedImage::compressionName() {
    if (!impl_->infoValid) return record(Status::WrongState), std::string();
    return imaging::compressionName(impl_->info.compression);
}

// The second handle of a decode split between two threads, opened once.
void DecodedImage::openTwin() {
    if (impl_->twinTried) return;
    impl_->twinTried = true;
    impl_->twin = imaging::openTwin(impl_->tif.get(), *impl_->twinMessages);
}

Status DecodedImage::prepareActivePage() {
    if (impl_->inFlight) return settleInFlight();
    if (impl_->pyramid) return Status::Ok;
    if (!impl_->infoValid || impl_->decodeFailed) return record(Status::WrongState);
    // libtiff's current directory may have moved (a save of another page).
    if (TIFFCurrentDirectory(impl_->tif.get()) != impl_->activePage &&
        !TIFFSetDirectory(impl_->tif.get(), static_cast<tdir_t>(impl_->activePage))) {
        impl_->decodeFailed = true;
        return record(Status::GenericError);
    }
    if (impl_->openedBits) return prepareBilevel(std::move(impl_->openedBits));
    if (auto bits = BilevelPage::open(impl_->tif.get(), impl_->info))
        return prepareBilevel(std::move(bits));
    openTwin();
    if (prepareReducedJpeg()) return Status::Ok;
    Raster base;
    std::unique_ptr<PageStream> stream;
    int shift = 0;
    const std::uint64_t pixels = std::uint64_t{impl_->info.width} * impl_->info.height;
    const int fitShift = reducedShiftFor(impl_->info, impl_->fit);
    if (pixels * 4 > kMaxResidentBytes || fitShift > 0)
        stream = PageStream::open(impl_->tif.get(), impl_->info);
    Status s;
    if (stream) {
        // Held halved until it fits, and as far as the fitted view allows;
        // the finer levels are read on demand.
        const std::uint64_t bytes = pixels * bytesPerPixel(stream->format());
        shift = fitShift;
        while (shift < 30 && (bytes >> (2 * shift)) > kMaxResidentBytes) ++shift;
        s = stream->decodeReduced(shift, base, impl_->twin.get(), impl_->bands, impl_->info.xDpi,
                                  impl_->info.yDpi);
    } else {
        s = decodePage(impl_->tif.get(), impl_->info, base, impl_->twin.get(), impl_->bands);
    }
    if (s != Status::Ok) {
        impl_->decodeFailed = true;
        return record(s);
    }
    auto pyramid = std::make_shared<Pyramid>(firstLevelOf(std::move(base)));
    if (pyramid->empty()) {
        impl_->decodeFailed = true;
        return record(Status::OutOfMemory);
    }
    if (stream) {
        pyramid->baseShift = shift;
        pyramid->fullWidth = static_cast<int>(impl_->info.width);
        pyramid->fullHeight = static_cast<int>(impl_->info.height);
        pyramid->source = shift > 0 ? stream.get() : nullptr;
        impl_->stream = std::move(stream);
    }
    impl_->pyramid = std::move(pyramid);
    return Status::Ok;
}

// A JPEG page fitted into a smaller box is decoded only as large as the box
// needs; its finer levels come when a draw zooms past it. False when the
// page is no such page or its streams do not decode cleanly: it is then
// decoded whole, as any other page.
bool DecodedImage::prepareReducedJpeg() {
    const PageInfo& info = impl_->info;
    const FitBox box = impl_->fit;
    if (box.width <= 0 || box.height <= 0) return false;
    const int wanted = JpegReducedPage::shiftFor(info.width, info.height,
                                                 std::min<std::int64_t>(box.width, info.width),
                                                 std::min<std::int64_t>(box.height, info.height));
    if (wanted == 0) return false;
    std::unique_ptr<JpegReducedPage> jpeg = JpegReducedPage::open(impl_->tif.get(), info);
    const int shift = jpeg ? jpeg->usableShift(wanted) : 0;
    if (shift == 0) return false;
    Raster base;
    if (jpeg->decodeBase(shift, base, impl_->twin.get(), impl_->bands, info.xDpi, info.yDpi) !=
        Status::Ok)
        return false;
    auto pyramid = std::make_shared<Pyramid>(firstLevelOf(std::move(base)));
    if (pyramid->empty()) return false;
    pyramid->baseShift = shift;
    pyramid->fullWidth = static_cast<int>(info.width);
    pyramid->fullHeight = static_cast<int>(info.height);
    pyramid->source = jpeg.get();
    impl_->jpeg = std::move(jpeg);
    impl_->pyramid = std::move(pyramid);
    return true;
}

bool DecodedImage::activePagePrepared() const {
    return impl_->pyramid != nullptr || impl_->inFlight != nullptr;
}

Status DecodedImage::prepareLevelsFor(std::int64_t width, std::int64_t height) {
    const Status s = prepareActivePage();
    if (s != Status::Ok) return s;
    extendPyramid(*impl_->pyramid, width, height);
    return Status::Ok;
}

bool DecodedImage::dependsOnFitBox() const {
    return impl_->infoValid && (impl_->info.compression == COMPRESSION_JPEG ||
                                reducedShiftFor(impl_->info, impl_->fit) > 0);
}

std::size_t DecodedImage::heldBytes() const {
    std::size_t bytes = 0;
    if (const Pyramid* p = impl_->pyramid.get()) {
        for (const Raster& r : p->levels) bytes += r.bytes();
        for (const Raster& r : p->turned) bytes += r.bytes();
    }
    if (const BilevelPage* b = impl_->bits.get())
        bytes +=
            (static_cast<std::size_t>(b->width()) + 7) / 8 * static_cast<std::size_t>(b->height());
    return bytes;
}

// Decoded into its bits; the pyramid starts at the page halved once, made
// straight from them.
Status DecodedImage::prepareBilevel(std::unique_ptr<BilevelPage> bits) {
    if (bits->splits()) openTwin();
    const Status s = bits->decode(impl_->tif.get(), impl_->twin.get());
    if (s != Status::Ok) {
        impl_->decodeFailed = true;
        return record(s);
    }
    auto pyramid = std::make_shared<Pyramid>(firstLevelOf(bits->halved()));
    if (pyramid->empty()) {
        impl_->decodeFailed = true;
        return record(Status::OutOfMemory);
    }
    pyramid->baseShift = 1;
    pyramid->fullWidth = bits->width();
    pyramid->fullHeight = bits->height();
    pyramid->source = bits.get();
    impl_->bits = std::move(bits);
    impl_->pyramid = std::move(pyramid);
    return Status::Ok;
}

Status DecodedImage::drawRect(const PixelSurface& surface, int angle, PixelRect rect,
                              Surround surround) {
    // Nothing to draw into (a window of no size, or one whose paint is
    // held): nothing is decoded for it either.
    if (surface.empty()) return Status::Ok;
    if (impl_->inFlight && impl_->inFlight->drawsFromFirstLevel(rect.width, rect.height))
        return drawInFlight(surface, angle, rect, surround);
    const Status s = prepareActivePage();
    if (s != Status::Ok) return s;
    // Finer levels of a page too large to hold, or of a JPEG page held
    // reduced, are read from its directory.
    if ((impl_->stream || impl_->jpeg) &&
        TIFFCurrentDirectory(impl_->tif.get()) != impl_->activePage)
        TIFFSetDirectory(impl_->tif.get(), static_cast<tdir_t>(impl_->activePage));
    extendPyramid(*impl_->pyramid, rect.width, rect.height);
    if (!isQuarterTurn(angle)) impl_->pyramid->turned.clear();
    impl_->frames.draw(surface, *impl_->pyramid, angle, rect, surround);
    return Status::Ok;
}

bool DecodedImage::wantsTurnedLevel(int angle, std::int64_t width, std::int64_t height) const {
    const Pyramid* p = impl_->pyramid.get();
    if (!isQuarterTurn(angle) || !p || impl_->inFlight || p->empty()) return false;
    const std::size_t level = levelFor(*p, width, height);
    return level > 0 && !turnedCopy(*p, level);
}

void DecodedImage::makeTurnedLevel(std::uint32_t page, std::int64_t width, std::int64_t height) {
    if (page != impl_->activePage || !impl_->pyramid || impl_->inFlight) return;
    turnLevels(*impl_->pyramid, width, height);
}

}  // namespace vftv::imaging
