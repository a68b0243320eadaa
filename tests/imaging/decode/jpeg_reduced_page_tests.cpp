// JPEG pages decoded at a reduced scale in the DCT: each level against a
// double-precision box reduction of the full decode (the difference stated
// per case), the finer levels read on demand equal to the full decode and to
// the level decoded whole, the draws of the view, and a broken stream taking
// the full decode as before.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/imaging/decode/jpeg_reduced_page.h"
#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;

// What a level of a case may differ from the box reduction of the full
// decode, in levels of 0..255: the mean over every sample and the largest.
struct Bound {
    double mean;
    int max;
};

struct Case {
    const char* name;
    std::uint16_t spp;
    std::uint16_t photometric;
    std::uint16_t subsampling;  // YCbCr pages: 2 for 4:2:0, 1 for 4:4:4
    std::uint32_t width, height;
    std::uint32_t rowsPerStrip;  // strips when non-zero
    std::uint32_t tileWidth, tileLength;
    std::uint16_t orientation;                    // 0: no tag
    Bound bound[JpegReducedPage::kMaxShift + 1];  // by shift; [0] unused
};

// Sizes off the MCU grid (and off 2, 4 and 8), strips whose last one is
// short, tiles cut by the page's edge. The bounds are what was measured, with
// a little room: against the box reduction of the full decode the DCT-scaled
// levels differ by a mean of 0.25 to 0.63 levels and at most 1 to 15 (at the
// sharp edges of the chroma of 4:2:0 pages: libjpeg reduces each component in
// its own DCT, a softer low-pass than a box); the pyramid's halvings of the
// full decode, today's route, by a mean of 0.25 to 0.49 and at most 1 to 6.
// The JPEG's own loss is the same in both.
const Case kCases[] = {
    {"ycc420_strips",
     3,
     PHOTOMETRIC_YCBCR,
     2,
     517,
     389,
     16,
     0,
     0,
     0,
     {{}, {0.7, 6}, {0.75, 7}, {0.75, 9}}},
    {"ycc444_strips",
     3,
     PHOTOMETRIC_YCBCR,
     1,
     403,
     301,
     8,
     0,
     0,
     0,
     {{}, {0.65, 4}, {0.65, 7}, {0.75, 9}}},
    {"grey_strips",
     1,
     PHOTOMETRIC_MINISBLACK,
     0,
     301,
     203,
     24,
     0,
     0,
     0,
     {{}, {0.35, 3}, {0.35, 3}, {0.45, 4}}},
    {"rgb_tiles",
     3,
     PHOTOMETRIC_RGB,
     0,
     320,
     204,
     0,
     64,
     48,
     0,
     {{}, {0.35, 2}, {0.35, 2}, {0.35, 2}}},
    {"ycc420_tiles",
     3,
     PHOTOMETRIC_YCBCR,
     2,
     248,
     168,
     0,
     32,
     32,
     0,
     {{}, {0.8, 18}, {0.8, 8}, {0.7, 4}}},
    // Orientation: the axes it mirrors are whole level pixels (usableShift).
    {"ycc420_strips_turned_right",
     3,
     PHOTOMETRIC_YCBCR,
     2,
     333,
     216,
     16,
     0,
     0,
     6,
     {{}, {0.7, 6}, {0.75, 7}, {0.75, 9}}},
    {"grey_tiles_upside_down",
     1,
     PHOTOMETRIC_MINISBLACK,
     0,
     272,
     152,
     0,
     48,
     32,
     3,
     {{}, {0.35, 2}, {0.35, 2}, {0.35, 2}}},
    {"ycc444_tiles_turned_left",
     3,
     PHOTOMETRIC_YCBCR,
     1,
     208,
     128,
     0,
     32,
     16,
     8,
     {{}, {0.65, 3}, {0.65, 3}, {0.65, 3}}},
};

// A photograph's kind of content: smooth shading with a few hard edges.
std::uint64_t photoSample(std::uint32_t x, std::uint32_t y, std::uint16_t c) {
    const double shade = 128 + 90 * std::sin(x / 11.0 + c) * std::cos(y / 17.0 - c);
    const int edge = ((x / 37 + y / 29) % 2) ? 25 : -25;
    return static_cast<std::uint64_t>(std::clamp(shade + edge, 0.0, 255.0));
}

void PrintTo(const Case& k, std::ostream* os) {
    *os << k.name;
}

FixturePage pageOf(const Case& k) {
    FixturePage p;
    p.width = k.width;
    p.height = k.height;
    p.samplesPerPixel = k.spp;
    p.photometric = k.photometric;
    p.compression = COMPRESSION_JPEG;
    p.jpegQuality = 90;
    p.rowsPerStrip = k.rowsPerStrip;
    p.tileWidth = k.tileWidth;
    p.tileLength = k.tileLength;
    p.orientation = k.orientation;
    if (k.photometric == PHOTOMETRIC_YCBCR)
        p.ycbcrSubsampling[0] = p.ycbcrSubsampling[1] = k.subsampling;
    p.sample = photoSample;
    return p;
}

// A fixture page written and opened as the view opens it.
struct OpenedPage {
    TiffMessages messages;
    TiffPtr tif;
    PageInfo info;
    std::unique_ptr<JpegReducedPage> page;  // null when it is not read this way
};
void openPage(const std::filesystem::path& path, OpenedPage& o) {
    o.page.reset();
    o.tif = openTiff(path.string(), "r", o.messages);
    ASSERT_TRUE(o.tif);
    ASSERT_EQ(readPageInfo(o.tif.get(), o.info), Status::Ok);
    o.page = JpegReducedPage::open(o.tif.get(), o.info);
}

int channels(const Raster& r) {
    return r.format == RasterFormat::Gray8 ? 1 : 3;
}
int sampleAt(const Raster& r, int x, int y, int c) {
    return r.row(y)[static_cast<std::size_t>(x) * bytesPerPixel(r.format) + c];
}

// `full` reduced 2^shift times, each pixel the mean of the full pixels it
// covers (fewer at the right and bottom edges), in doubles.
std::vector<double> boxReduction(const Raster& full, int shift, int& w, int& h) {
    const int step = 1 << shift, n = channels(full);
    w = (full.width + step - 1) / step;
    h = (full.height + step - 1) / step;
    std::vector<double> out(static_cast<std::size_t>(w) * h * n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) {
                double sum = 0;
                int count = 0;
                for (int v = y * step; v < std::min(full.height, (y + 1) * step); ++v)
                    for (int u = x * step; u < std::min(full.width, (x + 1) * step); ++u, ++count)
                        sum += sampleAt(full, u, v, c);
                out[(static_cast<std::size_t>(y) * w + x) * n + c] = sum / count;
            }
    return out;
}

struct Measured {
    double mean = 0;
    int max = 0;
};
Measured against(const Raster& level, const std::vector<double>& reference) {
    Measured m;
    const int n = channels(level);
    double sum = 0;
    for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x)
            for (int c = 0; c < n; ++c) {
                const double d =
                    std::abs(sampleAt(level, x, y, c) -
                             reference[(static_cast<std::size_t>(y) * level.width + x) * n + c]);
                sum += d;
                m.max = std::max(m.max, static_cast<int>(std::lround(d)));
            }
    m.mean = sum / (static_cast<double>(level.width) * level.height * n);
    return m;
}

// The w x h pixels of `r` at (x, y) equal the top-left w x h of `region`.
void expectSameRegion(const Raster& r, int x, int y, int w, int h, const Raster& region) {
    ASSERT_EQ(r.format, region.format);
    const int bpp = bytesPerPixel(r.format);
    for (int row = 0; row < h; ++row)
        ASSERT_EQ(std::memcmp(r.row(y + row) + std::size_t(x) * bpp, region.row(row),
                              std::size_t(w) * bpp),
                  0)
            << "region (" << x << ", " << y << ") " << w << " x " << h << ", row " << row;
}

class JpegReducedPageTest : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        path_ = dir_ / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path_, {pageOf(GetParam())}));
        tif_ = openTiff(path_.string(), "r", messages_);
        ASSERT_TRUE(tif_);
        ASSERT_EQ(readPageInfo(tif_.get(), info_), Status::Ok);
        ASSERT_EQ(decodePage(tif_.get(), info_, full_), Status::Ok);
        page_ = JpegReducedPage::open(tif_.get(), info_);
        ASSERT_TRUE(page_);
    }

    test::TempDir dir_;
    std::filesystem::path path_;
    TiffMessages messages_;
    TiffPtr tif_;
    PageInfo info_;
    Raster full_;  // today's decode, through libtiff
    std::unique_ptr<JpegReducedPage> page_;
};

TEST_P(JpegReducedPageTest, LevelsStayCloseToABoxReductionOfTheFullDecode) {
    const Case& k = GetParam();
    for (int shift = 1; shift <= page_->usableShift(JpegReducedPage::kMaxShift); ++shift) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        Raster level;
        ASSERT_EQ(page_->decodeBase(shift, level, nullptr), Status::Ok);
        int w = 0, h = 0;
        const std::vector<double> reference = boxReduction(full_, shift, w, h);
        ASSERT_EQ(level.width, w);  // viewed, rounded up as the pyramid's halvings
        ASSERT_EQ(level.height, h);
        ASSERT_EQ(level.format, full_.format);
        const Measured m = against(level, reference);
        // Today's route, the pyramid's 2x2 halvings, against the same reference.
        Raster halved = halveRaster(full_);
        for (int i = 1; i < shift; ++i) halved = halveRaster(halved);
        const Measured today = against(halved, reference);
        std::printf(
            "%s shift %d: DCT-scaled level vs box reference mean %.3f max %d; "
            "halvings of the full decode mean %.3f max %d\n",
            k.name, shift, m.mean, m.max, today.mean, today.max);
        EXPECT_LE(m.mean, k.bound[shift].mean);
        EXPECT_LE(m.max, k.bound[shift].max);
    }
}

TEST_P(JpegReducedPageTest, TwoThreadsDecodeTheSameLevelAsOne) {
    TiffMessages twinMessages;
    const TiffPtr twin = openTwin(tif_.get(), twinMessages);
    ASSERT_TRUE(twin);
    for (int shift = 1; shift <= page_->usableShift(JpegReducedPage::kMaxShift); ++shift) {
        Raster one, two;
        ASSERT_EQ(page_->decodeBase(shift, one, nullptr), Status::Ok);
        ASSERT_EQ(page_->decodeBase(shift, two, twin.get()), Status::Ok);
        expectSameRegion(one, 0, 0, one.width, one.height, two);
    }
}

// The regions a zoomed draw reads: at shift 0 the full decode's pixels
// exactly (the same libjpeg, set as libtiff sets it), at a finer reduced
// level those of that level decoded whole; across block edges, at the
// page's edges, through the orientation.
TEST_P(JpegReducedPageTest, RegionsOfFinerLevelsEqualTheLevelDecodedWhole) {
    for (int shift = 0; shift < page_->usableShift(JpegReducedPage::kMaxShift); ++shift) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        Raster level;
        if (shift == 0) {
            ASSERT_EQ(page_->decodeBase(0, level, nullptr), Status::Ok);
            expectSameRegion(full_, 0, 0, full_.width, full_.height, level);
        } else {
            ASSERT_EQ(page_->decodeBase(shift, level, nullptr), Status::Ok);
        }
        const int w = level.width, h = level.height;
        struct Region {
            int x, y, w, h;
        };
        const Region regions[] = {
            {0, 0, w, h},                  // all of it
            {0, 0, 1, 1},                  // one corner
            {w - 1, h - 1, 1, 1},          // the other
            {w / 3, h / 4, w / 2, h / 2},  // across blocks
            {w - 7, 3, 7, h - 3},          // along the right edge
            {5, h - 9, w - 10, 9},         // along the bottom edge
        };
        Raster region;
        for (const Region& r : regions) {
            ASSERT_TRUE(page_->readRegion(shift, r.x, r.y, r.w, r.h, region));
            expectSameRegion(level, r.x, r.y, r.w, r.h, region);
        }
        EXPECT_FALSE(page_->readRegion(shift, w - 1, 0, 2, 1, region));  // past the level
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, JpegReducedPageTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(JpegReducedPageShift, IsTheLargestReductionThatStillCoversTheNeed) {
    struct ShiftCase {
        std::uint32_t width, height;
        std::int64_t needW, needH;
        int shift;
    };
    const ShiftCase cases[] = {
        {4000, 3000, 1280, 960, 1},  // 2000 x 1500; 1000 x 750 is too small
        {4000, 3000, 1000, 750, 2}, {4000, 3000, 1001, 10, 1},
        {4000, 3000, 100, 100, 3},  // libjpeg goes no further than 1/8
        {1001, 763, 501, 382, 1},   // rounded up: 501 x 382
        {1001, 763, 502, 382, 0},   {640, 480, 640, 480, 0},
    };
    for (const ShiftCase& c : cases)
        EXPECT_EQ(JpegReducedPage::shiftFor(c.width, c.height, c.needW, c.needH), c.shift)
            << c.width << " x " << c.height << " for " << c.needW << " x " << c.needH;
}

// A level whose pixels would not cover the page pixels their place says (a
// tile's padding at the page's edge, a mirrored edge off the grid) is not
// made; the next finer one is.
TEST(JpegReducedPageShift, StopsWhereAnEdgeWouldFallInsideALevelPixel) {
    struct UsableCase {
        const char* what;
        std::uint32_t width, height, rowsPerStrip, tileWidth, tileLength;
        std::uint16_t orientation;
        int usable;
    };
    const UsableCase cases[] = {
        {"strips, odd size", 517, 389, 16, 0, 0, 0, 3},
        {"tiles, page edge on an odd row inside a tile", 320, 211, 0, 64, 48, 0, 0},
        {"tiles, page edge on a row of 4 inside a tile", 320, 204, 0, 64, 48, 0, 2},
        {"tiles, page edges on the tiles", 256, 192, 0, 64, 48, 0, 3},
        {"turned right, mirrored height odd", 333, 219, 16, 0, 0, 6, 0},
        {"turned right, mirrored height of 4", 333, 220, 16, 0, 0, 6, 2},
        {"transposed only, odd size", 333, 219, 16, 0, 0, 5, 3},
        {"mirrored across, odd width", 333, 224, 16, 0, 0, 2, 0},
    };
    test::TempDir dir;
    for (const UsableCase& c : cases) {
        FixturePage p = pageOf(kCases[0]);
        p.width = c.width;
        p.height = c.height;
        p.rowsPerStrip = c.rowsPerStrip;
        p.tileWidth = c.tileWidth;
        p.tileLength = c.tileLength;
        p.orientation = c.orientation;
        const auto path = dir / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
        OpenedPage o;
        openPage(path, o);
        ASSERT_TRUE(o.page) << c.what;
        EXPECT_EQ(o.page->usableShift(JpegReducedPage::kMaxShift), c.usable) << c.what;
        Raster level;
        if (c.usable < JpegReducedPage::kMaxShift) {
            EXPECT_NE(o.page->decodeBase(c.usable + 1, level, nullptr), Status::Ok) << c.what;
        }
    }
}

// Pages that are not read this way keep today's route.
TEST(JpegReducedPageOpen, RefusesPagesItDoesNotRead) {
    test::TempDir dir;
    FixturePage lzw = pageOf(kCases[0]);
    lzw.compression = COMPRESSION_LZW;
    lzw.photometric = PHOTOMETRIC_RGB;
    FixturePage alpha = pageOf(kCases[3]);
    alpha.samplesPerPixel = 4;
    alpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    FixturePage separate = pageOf(kCases[3]);
    separate.planar = PLANARCONFIG_SEPARATE;
    for (const FixturePage& p : {lzw, alpha, separate}) {
        const auto path = dir / "page.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
        OpenedPage o;
        openPage(path, o);
        EXPECT_FALSE(o.page);
    }
}

// Through the view's service: a page loaded for a small fitted box holds a
// reduced level; the fitted draw stays close to today's, a draw at full size
// equals today's exactly (its pixels read from the finer level).
class FittedJpegDraw : public testing::Test {
  protected:
    static constexpr int kW = 640, kH = 480;
    void SetUp() override {
        path_ = dir_ / "photo.tif";
        FixturePage p = pageOf(kCases[0]);
        p.width = kW;
        p.height = kH;
        ASSERT_TRUE(test::writeFixtureTiff(path_, {p}));
    }
    // Draws the page of `image` into a w x h rectangle at (x, y).
    static std::vector<Pixel> draw(DecodedImage& image, PixelRect rect, int w, int h) {
        std::vector<Pixel> pixels(static_cast<std::size_t>(w) * h, 0);
        EXPECT_EQ(image.drawRect(PixelSurface{pixels.data(), w, h, w}, 0, rect, Surround::White),
                  Status::Ok);
        return pixels;
    }
    static Measured differ(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
        Measured m;
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int s = 0; s < 24; s += 8) {
                const int d = std::abs(int((a[i] >> s) & 0xFF) - int((b[i] >> s) & 0xFF));
                sum += d;
                m.max = std::max(m.max, d);
            }
        m.mean = sum / (a.size() * 3.0);
        return m;
    }

    test::TempDir dir_;
    std::filesystem::path path_;
};

TEST_F(FittedJpegDraw, FittedFromTheReducedLevelFullSizeFromTheFinerOne) {
    std::unique_ptr<DecodedImage> today, reduced;
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), today), Status::Ok);
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), reduced, FitBox{150, 110}), Status::Ok);
    ASSERT_EQ(today->prepareActivePage(), Status::Ok);
    ASSERT_EQ(reduced->prepareActivePage(), Status::Ok);
    // 160 x 120 covers the box: a sixteenth of the page is held.
    EXPECT_EQ(reduced->heldBytes(), today->heldBytes() / 16);

    const PixelRect fitted{0, 0, 147, 110};
    const Measured m = differ(draw(*today, fitted, 150, 110), draw(*reduced, fitted, 150, 110));
    // Measured: a mean of 0.43 levels, at most 3.
    std::printf(
        "fitted draw, from the 1/4 DCT-scaled level vs from halvings of the full "
        "decode: mean %.3f max %d\n",
        m.mean, m.max);
    EXPECT_LE(m.mean, 0.6);
    EXPECT_LE(m.max, 5);

    // Zoomed in past the level: actual size, scrolled, then enlarged.
    for (const PixelRect rect :
         {PixelRect{-100, -50, kW, kH}, PixelRect{-300, -200, 2 * kW, 2 * kH}})
        EXPECT_EQ(draw(*today, rect, 300, 200), draw(*reduced, rect, 300, 200))
            << rect.width << " x " << rect.height;
}

TEST_F(FittedJpegDraw, ABrokenStreamTakesTheFullDecodeAsBefore) {
    test::corruptStrips(path_, {5}, 0.3);
    std::unique_ptr<DecodedImage> today, reduced;
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), today), Status::Ok);
    ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), reduced, FitBox{150, 110}), Status::Ok);
    ASSERT_EQ(reduced->prepareActivePage(), Status::Ok);
    EXPECT_EQ(reduced->heldBytes(), std::size_t{kW} * kH * 4);  // the page whole
    const PixelRect fitted{0, 0, 147, 110};
    EXPECT_EQ(draw(*today, fitted, 150, 110), draw(*reduced, fitted, 150, 110));
}

// A stream that breaks in a finer level only: the region fails, and the draw
// enlarges the level it holds instead.
TEST_F(FittedJpegDraw, ABrokenStreamInAFinerLevelFailsItsRegionOnly) {
    test::corruptStrips(path_, {5}, 0.3);  // rows 80 .. 95
    OpenedPage o;
    openPage(path_, o);
    ASSERT_TRUE(o.page);
    Raster level, region;
    EXPECT_NE(o.page->decodeBase(2, level, nullptr), Status::Ok);
    EXPECT_TRUE(o.page->readRegion(0, 0, 0, kW, 64, region));    // strips 0 .. 3
    EXPECT_FALSE(o.page->readRegion(0, 0, 70, kW, 20, region));  // strip 5
}

}  // namespace
}  // namespace vftv::imaging
