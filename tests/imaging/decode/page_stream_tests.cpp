// Pages too large to hold: the level decoded halved, the regions read on
// demand and what is drawn from them equal the same things made from the
// whole decoded page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decode/page_stream.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;

struct Layout {
    const char* name;
    std::uint16_t spp;
    std::uint16_t photometric;
    std::uint32_t rowsPerStrip;  // strips when non-zero
    std::uint32_t tileWidth, tileLength;
};

// Odd sizes and block sides that are no multiple of the halving steps.
constexpr std::uint32_t kWidth = 1001, kHeight = 763;

const Layout kLayouts[] = {
    {"grey, strips of 5 rows", 1, PHOTOMETRIC_MINISBLACK, 5, 0, 0},
    {"RGB, strips of 1 row", 3, PHOTOMETRIC_RGB, 1, 0, 0},
    {"RGB, 64 x 48 tiles", 3, PHOTOMETRIC_RGB, 0, 64, 48},
    {"grey, 16 x 16 tiles", 1, PHOTOMETRIC_MINISBLACK, 0, 16, 16},
};

class PageStreamTest : public testing::TestWithParam<Layout> {
  protected:
    void SetUp() override {
        const Layout& l = GetParam();
        FixturePage p;
        p.width = kWidth;
        p.height = kHeight;
        p.samplesPerPixel = l.spp;
        p.photometric = l.photometric;
        p.compression = COMPRESSION_ADOBE_DEFLATE;
        p.rowsPerStrip = l.rowsPerStrip;
        p.tileWidth = l.tileWidth;
        p.tileLength = l.tileLength;
        p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
            return (x * 5 + y * 11 + c * 70 + ((x / 7) ^ (y / 3)) * 9) & 0xFF;
        };
        path_ = dir_ / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path_, {p}));
        tif_ = openTiff(path_.string(), "r", messages_);
        ASSERT_TRUE(tif_);
        ASSERT_EQ(readPageInfo(tif_.get(), info_), Status::Ok);
        Raster whole;
        ASSERT_EQ(decodePage(tif_.get(), info_, whole), Status::Ok);
        full_ = buildPyramid(std::move(whole));
        ASSERT_GE(full_.levels.size(), 4u);
        stream_ = PageStream::open(tif_.get(), info_);
        ASSERT_TRUE(stream_);
    }

    test::TempDir dir_;
    std::filesystem::path path_;
    TiffMessages messages_;
    TiffPtr tif_;
    PageInfo info_;
    Pyramid full_;
    std::unique_ptr<PageStream> stream_;
};

// Pixels (x, y, w, h) of `a` against the top-left w x h of `b`.
void expectSameRegion(const Raster& a, int x, int y, int w, int h, const Raster& b) {
    ASSERT_EQ(a.format, b.format);
    const int bpp = bytesPerPixel(a.format);
    for (int r = 0; r < h; ++r)
        if (std::memcmp(a.row(y + r) + static_cast<std::size_t>(x) * bpp, b.row(r),
                        static_cast<std::size_t>(w) * bpp) != 0) {
            ADD_FAILURE() << "region (" << x << ", " << y << ") " << w << " x " << h
                          << " differs first at row " << r;
            return;
        }
}

TEST_P(PageStreamTest, ReducedLevelIsTheHalvedPage) {
    TiffMessages twinMessages;
    TiffPtr twin = openTwin(tif_.get(), twinMessages);
    for (int shift = 1; shift <= 3; ++shift) {
        SCOPED_TRACE(shift);
        for (TIFF* second : {static_cast<TIFF*>(nullptr), twin.get()}) {
            Raster level;
            ASSERT_EQ(stream_->decodeReduced(shift, level, second), Status::Ok);
            const Raster& want = full_.levels[static_cast<std::size_t>(shift)];
            ASSERT_EQ(level.width, want.width);
            ASSERT_EQ(level.height, want.height);
            expectSameRegion(want, 0, 0, want.width, want.height, level);
        }
    }
}

TEST_P(PageStreamTest, RegionsAreThoseOfTheHalvedPage) {
    struct Region {
        int shift, x, y, w, h;
    };
    const Region regions[] = {
        {0, 0, 0, 50, 40},     {0, 300, 200, 333, 111}, {0, 990, 700, 11, 63}, {1, 0, 0, 501, 382},
        {1, 17, 301, 200, 81}, {2, 100, 50, 151, 141},  {2, 249, 189, 2, 2},   {0, 0, 0, 1001, 763},
    };
    // Twice over: the second pass reads units from the cache.
    for (int pass = 0; pass < 2; ++pass)
        for (const Region& r : regions) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " shift " << r.shift << " at "
                                            << r.x << ", " << r.y);
            Raster out;
            ASSERT_TRUE(stream_->readRegion(r.shift, r.x, r.y, r.w, r.h, out));
            expectSameRegion(full_.levels[static_cast<std::size_t>(r.shift)], r.x, r.y, r.w, r.h,
                             out);
        }
}

TEST_P(PageStreamTest, DrawingFromRegionsEqualsDrawingTheWholePage) {
    // The pyramid as a page too large to hold has it: from level 2 down.
    Raster base;
    ASSERT_EQ(stream_->decodeReduced(2, base, nullptr), Status::Ok);
    Pyramid streamed = buildPyramid(std::move(base));
    streamed.baseShift = 2;
    streamed.fullWidth = kWidth;
    streamed.fullHeight = kHeight;
    streamed.source = stream_.get();

    constexpr int kW = 160, kH = 120;
    std::vector<Pixel> a(kW * kH), b(kW * kH);
    const PixelSurface sa{a.data(), kW, kH, kW}, sb{b.data(), kW, kH, kW};
    const PixelRect rects[] = {
        {-400, -300, 1001, 763},    // actual size
        {-1500, -900, 3003, 2289},  // enlarged
        {-200, -150, 600, 457},     // between levels 0 and 1
        {-10, -20, 300, 229},       // between levels 1 and 2
        {0, 0, 150, 114},           // from the levels held
    };
    for (const PixelRect& rect : rects)
        for (int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message()
                         << rect.width << " x " << rect.height << " at " << angle);
            std::fill(a.begin(), a.end(), 0u);
            std::fill(b.begin(), b.end(), 0u);
            drawScaled(sa, full_, angle, rect);
            drawScaled(sb, streamed, angle, rect);
            EXPECT_EQ(a, b);
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PageStreamTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

TEST(PageStreamOpen, TurnedPagesAreHeldWhole) {
    test::TempDir dir;
    FixturePage p;
    p.width = 40;
    p.height = 30;
    p.orientation = ORIENTATION_LEFTBOT;
    ASSERT_TRUE(test::writeFixtureTiff(dir / "turned.tif", {p}));
    TiffMessages messages;
    TiffPtr tif = openTiff((dir / "turned.tif").string(), "r", messages);
    ASSERT_TRUE(tif);
    PageInfo info;
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    EXPECT_FALSE(PageStream::open(tif.get(), info));
}

// A large page opened for a fitted view is decoded straight into a level
// that covers the first zoom steps, not held whole; every draw equals the one
// from the whole page, whether the level serves it or regions read from the
// file do (zoomed in past it), turned or not, and with a strip that does not
// decode.
class FittedLargePage : public testing::TestWithParam<bool> {
  protected:
    static constexpr std::uint32_t kW = 4096, kH = 2048;  // 8 megapixels

    void SetUp() override {
        FixturePage p;
        p.width = kW;
        p.height = kH;
        p.compression = COMPRESSION_LZW;
        p.rowsPerStrip = 16;
        p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
            return (x * 3 + y * 7 + ((x / 13) ^ (y / 5)) * 11) & 0xFF;
        };
        path_ = dir_ / "scan.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path_, {p}));
        if (GetParam()) test::corruptStrips(path_, {40});
    }

    static std::vector<Pixel> draw(DecodedImage& image, int angle, PixelRect rect) {
        constexpr int kSurfaceW = 320, kSurfaceH = 240;
        std::vector<Pixel> pixels(std::size_t{kSurfaceW} * kSurfaceH, 0);
        EXPECT_EQ(image.drawRect(PixelSurface{pixels.data(), kSurfaceW, kSurfaceH, kSurfaceW},
                                 angle, rect, Surround::White),
                  Status::Ok);
        return pixels;
    }

    test::TempDir dir_;
    std::filesystem::path path_;
};

TEST_P(FittedLargePage, HeldReducedAndDrawnAsTheWholePage) {
    std::unique_ptr<DecodedImage> whole, fitted;
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), whole), Status::Ok);
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), fitted, FitBox{320, 240}), Status::Ok);
    ASSERT_EQ(whole->prepareActivePage(), Status::Ok);
    ASSERT_EQ(fitted->prepareActivePage(), Status::Ok);
    // Fitted 320 x 160, held at least 730 x 365 (twice the fitted size, and
    // a zoom step of a tenth of the page): the page halved twice.
    EXPECT_EQ(fitted->heldBytes() * 16, whole->heldBytes());
    EXPECT_TRUE(fitted->dependsOnFitBox());
    EXPECT_FALSE(whole->dependsOnFitBox());

    const PixelRect rects[] = {
        {0, 40, 320, 160},           // fitted
        {-160, -40, 640, 320},       // a zoom step: still the level held
        {-1000, -600, 2048, 1024},   // past it: regions of the page halved once
        {-1900, -500, 4096, 2048},   // actual size, over the broken strip
        {-5000, -3000, 8192, 4096},  // enlarged
    };
    for (const PixelRect& rect : rects)
        for (int angle : {0, 90}) {
            SCOPED_TRACE(testing::Message()
                         << rect.width << " x " << rect.height << " at " << angle);
            EXPECT_EQ(draw(*whole, angle, rect), draw(*fitted, angle, rect));
        }
}

INSTANTIATE_TEST_SUITE_P(Strips, FittedLargePage, testing::Bool(),
                         [](const auto& info) { return info.param ? "OneBroken" : "Intact"; });

}  // namespace
}  // namespace vftv::imaging
