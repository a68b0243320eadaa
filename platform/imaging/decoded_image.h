#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pixel_surface.h"
#include "status.h"

namespace vftv::imaging {

class BilevelPage;
class PageBandsListener;

// Identifier of a way of dividing an image into frames. A TIFF file has one:
// its pages.
struct FrameDimension {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const FrameDimension&) const = default;
};
extern const FrameDimension kFrameDimensionPage;

// The area the pages of a file are first drawn into, fitted (the window's
// client area), in pixels: a JPEG page larger than it is decoded only as
// large as it needs, its finer levels when a draw zooms past it. {0, 0}: not
// known, every page is decoded whole.
struct FitBox {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// One TIFF file opened for viewing: its pages, the active page, their sizes
// and resolutions, drawing of the active page. The file stays open until the
// object is destroyed. Not thread-safe: the owner serialises every call.
//
// Cached: the decoded active page and its pyramid, built by prepareActivePage()
// or the first draw (the coarser levels by the first draw that samples them),
// dropped when another page becomes active or the image is destroyed.
class DecodedImage {
  public:
    // Opens `path`, reads its first page's tags, counts the pages and
    // prepares the first one (prepareActivePage; a page that cannot be
    // decoded fails only when drawn). Fails when the file cannot
    // be opened (FileNotFound, AccessDenied), is no TIFF or has no readable
    // first page (UnknownImageFormat), or memory is short (OutOfMemory).
    // `fit`: see FitBox. `bands`, when given, is told on the calling thread
    // the rows of the first page decoded so far while a large page decodes
    // (render/page_bands.h), so that it can be shown as it comes.
    static Status loadFromFile(const std::string& path, std::unique_ptr<DecodedImage>& out,
                               FitBox fit = {}, PageBandsListener* bands = nullptr);
    // Opens `path` as loadFromFile does, but prepares no page: a page other
    // than the first is to be selected and prepared (a page decoded ahead).
    static Status openFile(const std::string& path, std::unique_ptr<DecodedImage>& out,
                           FitBox fit = {});
    ~DecodedImage();
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    const std::string& path() const;

    // Frame dimensions: always exactly one, the page dimension.
    std::uint32_t frameDimensionsCount() const;
    Status frameDimensionsList(FrameDimension* ids, std::uint32_t count);
    // Number of pages (directories of the main chain), or 0 when `dimension`
    // is not the page dimension.
    std::uint32_t frameCount(const FrameDimension& dimension);
    Status selectActiveFrame(const FrameDimension& dimension, std::uint32_t index);
    std::uint32_t activeFrame() const;

    // The active page as viewed (Orientation applied); 0 on failure.
    std::uint32_t width();
    std::uint32_t height();
    double horizontalResolution();  // dots per inch
    double verticalResolution();
    // The name of the active page's compression ("LZW", "CCITT Group 4", ...);
    // empty on failure.
    std::string compressionName();

    // Decodes the active page and builds its pyramid unless cached.
    Status prepareActivePage();
    // The active page is decoded (its pyramid cached), or being decoded for
    // the next draw to take as it comes: a pre-render has nothing to add.
    bool activePagePrepared() const;
    // Starts decoding the active page on the helper thread, to be shown: the
    // next draw then draws it as its rows come (a bilevel page whose decode
    // is one thread's work; any other is decoded by the next draw, or
    // prepareActivePage, as before).
    void beginDecodingActivePage();
    // Prepares the active page and the coarser levels a draw into a width x
    // height rectangle samples, so that such a draw only samples.
    Status prepareLevelsFor(std::int64_t width, std::int64_t height);
    // What loadFromFile made of the first page may depend on its FitBox (a
    // JPEG page, which may be held reduced); no other page's does.
    bool dependsOnFitBox() const;
    // Memory the decoded active page holds: its pyramid's levels and turned
    // copies, and a bilevel page's bits. 0 before it is prepared.
    std::size_t heldBytes() const;
    // Draws the active page scaled into the frame rectangle `rect` of the
    // surface turned by `angle` degrees (see renderer.h). Decodes first when
    // the page is not cached; into an empty surface, draws and decodes
    // nothing. Draws nothing when the page cannot be decoded. With
    // Surround::White the rest of the surface is painted white, unless the
    // call fails.
    Status drawRect(const PixelSurface& surface, int angle, PixelRect rect,
                    Surround surround = Surround::Keep);
    // A page shown at 90 or 270 degrees is drawn, where it can be, from a
    // turned copy of the level sampled (pyramid.h), and lets its copies go
    // when drawn upright. Making a copy takes milliseconds for a large page,
    // more than the turned draw it spares, so it is made apart from the draw:
    // wantsTurnedLevel says whether a draw at `angle` into a width x height
    // rectangle lacks one it could use (the active page decoded, not in
    // flight, at a level coarser than the page), makeTurnedLevel makes it if
    // `page` is still the active one.
    bool wantsTurnedLevel(int angle, std::int64_t width, std::int64_t height) const;
    void makeTurnedLevel(std::uint32_t page, std::int64_t width, std::int64_t height);

    // Makes `other`'s active page, prepared, this image's active page, as
    // selectActiveFrame and prepareActivePage would have: `other` is the same
    // file opened apart (openFile), its page decoded ahead. False, nothing
    // changed, when `other` is another file or its page is not prepared.
    // `other` is left with no page and is to be destroyed.
    bool adoptActivePage(DecodedImage& other);

    // Writes the active page as a one-page TIFF file at `path`, its compressed
    // data and tags copied unchanged where libtiff allows (decoded_image_save.cpp).
    Status saveActivePage(const std::string& path);

    // The status of the last call that failed (Ok when none did).
    Status lastStatus() const;

    struct Impl;  // shared by the .cpp files of this class

  private:
    explicit DecodedImage(std::unique_ptr<Impl> impl);
    void prepareWhileCounting();
    std::unique_ptr<BilevelPage> startInFlight();
    Status settleInFlight();
    Status drawInFlight(const PixelSurface& surface, int angle, PixelRect rect, Surround surround);
    void openTwin();
    Status prepareBilevel(std::unique_ptr<BilevelPage> bits);
    bool prepareReducedJpeg();
    Status record(Status s);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vftv::imaging
