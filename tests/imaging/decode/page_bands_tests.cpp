// A page told to a listener as its rows decode: only rows already decoded
// and final are ever told, always on the calling thread, and the page decodes
// to the very raster it gives without a listener.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/imaging/decode/jpeg_reduced_page.h"
#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decode/page_stream.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/imaging/render/raster.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;

// Checks every telling against the finished raster: each row told must be
// the final row already.
class CheckingListener final : public PageBandsListener {
  public:
    explicit CheckingListener(const Raster& finished) : finished_(finished) {}

    void bandsDecoded(const PageBands& bands) override {
        ++calls;
        if (std::this_thread::get_id() != thread_) ++offThread;
        if (bands.width() != finished_.width || bands.height() != finished_.height) {
            ++wrongSize;
            return;
        }
        if (bands.rowsDecoded() < lastRows) ++shrank;
        lastRows = bands.rowsDecoded();
        // The rows told are those the look draws; a 1:1 draw shows which.
        look_.assign(static_cast<std::size_t>(finished_.width) * finished_.height, 0);
        const PixelSurface surface{look_.data(), finished_.width, finished_.height, finished_.width};
        bands.draw(surface, PixelRect{0, 0, finished_.width, finished_.height});
        for (int y = 0; y < finished_.height; ++y) {
            const Pixel* row = surface.row(y);
            const std::uint8_t* want = finished_.row(y);
            for (int x = 0; x < finished_.width; ++x) {
                const Pixel expected = finished_.format == RasterFormat::Gray8
                                           ? greyPixel(want[x])
                                           : (reinterpret_cast<const Pixel*>(want)[x] | kOpaque);
                if (row[x] != expected && row[x] != kWhite) {
                    ++unfinishedRowsTold;
                    break;
                }
            }
        }
    }

    int calls = 0;
    int offThread = 0;
    int wrongSize = 0;
    int shrank = 0;
    int unfinishedRowsTold = 0;
    std::uint32_t lastRows = 0;

  private:
    const Raster& finished_;
    std::thread::id thread_ = std::this_thread::get_id();
    std::vector<Pixel> look_;
};

// Rows compared without the padding at their ends.
bool samePixels(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format) return false;
    const std::size_t bytes = static_cast<std::size_t>(a.width) * bytesPerPixel(a.format);
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), bytes) != 0) return false;
    return true;
}

FixturePage bigPage(std::uint16_t spp, std::uint16_t photometric, std::uint16_t compression) {
    FixturePage p;
    p.width = 1100;  // large enough to be told in bands and split between two threads
    p.height = 1100;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.compression = compression;
    p.rowsPerStrip = 37;
    // Never white, so a row told before it is decoded shows.
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        return ((x * 7 + y * 13 + c * 50 + (x ^ y)) & 0x7F) + 16;
    };
    return p;
}

struct Opened {
    TiffMessages messages, twinMessages;
    TiffPtr tif, twin;
    PageInfo info;
};

void open(const std::filesystem::path& path, bool twin, Opened& o) {
    o.tif = openTiff(path.string(), "r", o.messages);
    ASSERT_TRUE(o.tif);
    ASSERT_EQ(readPageInfo(o.tif.get(), o.info), Status::Ok);
    if (twin) {
        o.twin = openTwin(o.tif.get(), o.twinMessages);
        ASSERT_TRUE(o.twin);
    }
}

// The page as one thread decodes it, telling no one.
void decodeAlone(const std::filesystem::path& path, Raster& out) {
    Opened o;
    open(path, false, o);
    ASSERT_EQ(decodePage(o.tif.get(), o.info, out), Status::Ok);
}

TEST(PageBands, DecodedPagesTellOnlyFinishedRowsOnTheCallingThread) {
    struct Case {
        const char* name;
        FixturePage page;
        bool tiled;
        bool told;  // rows land in the raster as they are read
    };
    FixturePage turned = bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    turned.orientation = ORIENTATION_RIGHTTOP;
    FixturePage small = bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    small.width = small.height = 300;
    Case cases[] = {
        {"grey strips, in place", bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE),
         false, true},
        {"RGB strips", bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_LZW), false, true},
        {"RGB tiles", bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE), true, true},
        {"turned page", turned, false, false},
        {"small page", small, false, false},
    };
    for (Case& c : cases) {
        if (c.tiled) {
            c.page.tileWidth = 256;
            c.page.tileLength = 128;
        }
        test::TempDir dir;
        const auto path = dir / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path, {c.page}));
        Raster reference;
        decodeAlone(path, reference);
        for (const bool twin : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (twin ? ", two threads" : ", one thread"));
            Opened o;
            open(path, twin, o);
            CheckingListener listener(reference);
            Raster got;
            ASSERT_EQ(decodePage(o.tif.get(), o.info, got, o.twin.get(), &listener), Status::Ok);
            ASSERT_EQ(got.height, reference.height);
            EXPECT_EQ(std::memcmp(got.data.get(), reference.data.get(), reference.bytes()), 0);
            EXPECT_EQ(listener.offThread, 0);
            EXPECT_EQ(listener.wrongSize, 0);
            EXPECT_EQ(listener.shrank, 0);
            EXPECT_EQ(listener.unfinishedRowsTold, 0);
            if (!c.told) {
                EXPECT_EQ(listener.calls, 0);
            } else if (!twin) {
                // Decoding alone, the calling thread tells each band as it goes. With
                // two, it only watches, and a small page may be done before it looks.
                EXPECT_GE(listener.lastRows, reference.height / 3u);
            }
        }
    }
}

// A page too large to hold is told as its reduced level fills; a JPEG page
// decoded reduced, as its strips do.
TEST(PageBands, ReducedLevelsTellOnlyFinishedRows) {
    struct Case {
        const char* name;
        FixturePage page;
    };
    FixturePage jpeg = bigPage(3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
    jpeg.rowsPerStrip = 48;
    FixturePage tiled = bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    tiled.tileWidth = 128;
    tiled.tileLength = 64;
    const Case cases[] = {{"JPEG strips", jpeg}, {"deflate tiles", tiled}};
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto path = dir / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path, {c.page}));
        for (const bool twin : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (twin ? ", two threads" : ", one thread"));
            Opened o;
            open(path, twin, o);
            const bool isJpeg = c.page.compression == COMPRESSION_JPEG;
            std::unique_ptr<JpegReducedPage> jpegPage;
            std::unique_ptr<PageStream> stream;
            Raster reference, got;
            if (isJpeg) {
                jpegPage = JpegReducedPage::open(o.tif.get(), o.info);
                ASSERT_TRUE(jpegPage);
                ASSERT_EQ(jpegPage->decodeBase(1, reference, nullptr), Status::Ok);
            } else {
                stream = PageStream::open(o.tif.get(), o.info);
                ASSERT_TRUE(stream);
                ASSERT_EQ(stream->decodeReduced(1, reference, nullptr), Status::Ok);
            }
            CheckingListener listener(reference);
            const Status s = isJpeg ? jpegPage->decodeBase(1, got, o.twin.get(), &listener)
                                    : stream->decodeReduced(1, got, o.twin.get(), &listener);
            ASSERT_EQ(s, Status::Ok);
            EXPECT_TRUE(samePixels(got, reference));
            // Two threads decode while this one watches, and may be done before it looks.
            if (!twin) {
                EXPECT_GT(listener.calls, 0);
            }
            EXPECT_EQ(listener.offThread, 0);
            EXPECT_EQ(listener.wrongSize, 0);
            EXPECT_EQ(listener.shrank, 0);
            EXPECT_EQ(listener.unfinishedRowsTold, 0);
        }
    }
}

// A look that holds the calling thread (a draw and a slow round trip to a
// busy display) holds up none of the decode: two threads decode while the
// calling one only looks, so once the look returns every row is done and
// nothing is left to tell. A share of rows left to the calling thread would
// still have half the page to decode there, and tell its bands.
TEST(PageBands, ALookHoldsUpNoneOfTheDecode) {
    class HoldingListener final : public PageBandsListener {
      public:
        explicit HoldingListener(const Raster& finished) : checking(finished) {}
        void bandsDecoded(const PageBands& bands) override {
            checking.bandsDecoded(bands);
            // Ages, for the rest of this small page.
            if (checking.calls == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        CheckingListener checking;
    };
    enum class Route { Strips, ReducedTiles, ReducedJpeg };
    for (const Route route : {Route::Strips, Route::ReducedTiles, Route::ReducedJpeg}) {
        SCOPED_TRACE(route == Route::Strips         ? "page in strips"
                     : route == Route::ReducedTiles ? "reduced level of tiles"
                                                    : "reduced JPEG page");
        FixturePage page = bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
        if (route == Route::ReducedTiles) {
            page.tileWidth = 128;
            page.tileLength = 64;
        } else if (route == Route::ReducedJpeg) {
            page = bigPage(3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
            page.rowsPerStrip = 48;
        }
        test::TempDir dir;
        const auto path = dir / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path, {page}));
        Opened o;
        open(path, true, o);
        const std::unique_ptr<PageStream> stream =
            route == Route::ReducedTiles ? PageStream::open(o.tif.get(), o.info) : nullptr;
        const std::unique_ptr<JpegReducedPage> jpeg =
            route == Route::ReducedJpeg ? JpegReducedPage::open(o.tif.get(), o.info) : nullptr;
        ASSERT_EQ(stream != nullptr, route == Route::ReducedTiles);
        ASSERT_EQ(jpeg != nullptr, route == Route::ReducedJpeg);
        Raster reference, got;
        const auto decode = [&](Raster& out, TIFF* twin, PageBandsListener* bands) {
            return stream ? stream->decodeReduced(1, out, twin, bands)
                   : jpeg ? jpeg->decodeBase(1, out, twin, bands)
                          : decodePage(o.tif.get(), o.info, out, twin, bands);
        };
        ASSERT_EQ(decode(reference, nullptr, nullptr), Status::Ok);
        HoldingListener listener(reference);
        ASSERT_EQ(decode(got, o.twin.get(), &listener), Status::Ok);
        EXPECT_TRUE(samePixels(got, reference));
        // The watcher may find the page done before its first look.
        EXPECT_LE(listener.checking.calls, 1) << "rows left to the held thread";
        EXPECT_EQ(listener.checking.unfinishedRowsTold, 0);
    }
}

// The look samples the decoded rows, four samples a pixel, white for the rows
// to come, inside the rectangle only; clipped to the surface.
TEST(PageBands, DrawShowsDecodedRowsNearestAndTheRestWhite) {
    for (const RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        SCOPED_TRACE(format == RasterFormat::Gray8 ? "grey" : "RGB");
        Raster r = Raster::allocate(format, 4, 4);
        ASSERT_FALSE(r.empty());
        const auto level = [](int x, int y) { return static_cast<std::uint8_t>(10 + 16 * y + x); };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (format == RasterFormat::Gray8)
                    r.row(y)[x] = level(x, y);
                else
                    reinterpret_cast<Pixel*>(r.row(y))[x] = greyPixel(level(x, y));
            }
        // Rows 0 and 3 decoded; 1 and 2 to come.
        const PageBands bands(r, RowSpan{0, 1}, RowSpan{3, 4}, 72, 72);
        constexpr Pixel kUntouched = 0x12345678;
        std::vector<Pixel> pixels(10 * 10, kUntouched);
        const PixelSurface surface{pixels.data(), 10, 10, 10};
        // Twice the page's size, one pixel in, running off the right and bottom edges.
        bands.draw(surface, PixelRect{1, 1, 8, 8});
        bands.draw(surface, PixelRect{6, 6, 8, 8});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const Pixel got = pixels[static_cast<std::size_t>(y) * 10 + x];
                if (x >= 6 && y >= 6) {
                    const int sy = (y - 6) / 2;
                    EXPECT_EQ(got, sy == 1 || sy == 2 ? kWhite : greyPixel(level((x - 6) / 2, sy)));
                } else if (x >= 1 && y >= 1 && x < 9 && y < 9) {
                    const int sy = (y - 1) / 2;
                    EXPECT_EQ(got, sy == 1 || sy == 2 ? kWhite : greyPixel(level((x - 1) / 2, sy)));
                } else {
                    EXPECT_EQ(got, kUntouched);
                }
            }
        // Halved: each pixel the mean of a 2x2 block, a row still to come
        // (row 1) stood in for by the other row of its block.
        std::vector<Pixel> halved(2 * 2, kUntouched);
        bands.draw(PixelSurface{halved.data(), 2, 2, 2}, PixelRect{0, 0, 2, 2});
        const auto mean = [](int a, int b, int c, int d) {
            return greyPixel(static_cast<std::uint8_t>((a + b + c + d + 2) / 4));
        };
        EXPECT_EQ(halved[0], mean(level(0, 0), level(1, 0), level(0, 0), level(1, 0)));
        EXPECT_EQ(halved[1], mean(level(2, 0), level(3, 0), level(2, 0), level(3, 0)));
        EXPECT_EQ(halved[2], mean(level(0, 3), level(1, 3), level(0, 3), level(1, 3)))
            << "row 2 to come: row 3 stands in";
        // Clipped to surface rows [3, 5): only those change.
        std::vector<Pixel> clipped(10 * 10, kUntouched);
        bands.draw(PixelSurface{clipped.data(), 10, 10, 10}, PixelRect{1, 1, 8, 8}, 3, 5);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 10 + x;
                const bool drawn = y >= 3 && y < 5 && x >= 1 && x < 9;
                EXPECT_EQ(clipped[i], drawn ? pixels[i] : kUntouched) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace vftv::imaging
