#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoded_image.h"
#include "page_info.h"
#include "platform/imaging/decode/bilevel_page.h"
#include "platform/imaging/decode/jpeg_reduced_page.h"
#include "platform/imaging/decode/page_in_flight.h"
#include "platform/imaging/decode/page_stream.h"
#include "platform/imaging/render/frame_cache.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/tiff/tiff_handle.h"

namespace vftv::imaging {

struct DecodedImage::Impl {
    std::string path;
    // `messages` is declared before `tif` so it outlives the handle that reports into it.
    std::unique_ptr<TiffMessages> messages = std::make_unique<TiffMessages>();
    TiffPtr tif;
    // A second handle on the same open file, for the helper thread of a large
    // decode (tiff_twin.h); opened by the first decode that can use it.
    std::unique_ptr<TiffMessages> twinMessages = std::make_unique<TiffMessages>();
    TiffPtr twin;
    bool twinTried = false;
    // Reads the chain of directories for the page count, until it is taken.
    std::unique_ptr<TiffMessages> chainMessages = std::make_unique<TiffMessages>();
    TiffPtr chain;
    std::uint32_t pageCount = 0;
    std::uint32_t pages();  // counts through `chain` on first use
    std::uint32_t activePage = 0;
    bool infoValid = false;  // false when the active directory could not be read
    PageInfo info;           // of the active page
    Status lastStatus = Status::Ok;

    // The decoded active page; null until prepared. Dropped on page change.
    // Holds the levels the draws so far needed (extendPyramid).
    std::shared_ptr<Pyramid> pyramid;
    // A page too large to hold: where the pyramid's finer levels come from.
    // Declared after the pyramid, which borrows it, so it goes first: nothing
    // reads it once the pyramid is being dropped.
    std::unique_ptr<PageStream> stream;
    // A JPEG page held reduced to what a fitted draw needs: where the
    // pyramid's finer levels come from. Borrowed by the pyramid like `stream`.
    std::unique_ptr<JpegReducedPage> jpeg;
    // The area the pages are first drawn into (loadFromFile).
    FitBox fit;
    // Told the rows of the first page as they decode, during loadFromFile only.
    PageBandsListener* bands = nullptr;
    // A bilevel page: its bits, whence the pyramid's level 0 (the page at
    // full size) is unpacked on demand. Borrowed by the pyramid like `stream`.
    std::unique_ptr<BilevelPage> bits;
    // The active page opened as bits, not yet decoded (it could not go in flight).
    std::unique_ptr<BilevelPage> openedBits;
    // The last frames drawn of the pyramid; cleared with it.
    FrameCache frames;
    // The active page while the helper thread decodes it; after `tif`, which
    // it reads, so it goes (waiting for the decode) before the handle does.
    std::unique_ptr<PageInFlight> inFlight;
    bool decodeFailed = false;  // the active page was tried and cannot be decoded
};

}  // namespace vftv::imaging
