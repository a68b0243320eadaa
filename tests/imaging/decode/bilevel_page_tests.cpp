// Bilevel pages held as their bits: the level made straight from the bits
// and everything drawn from them equal what the byte-a-pixel decode and its
// pyramid give.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/imaging/decode/bilevel_page.h"
#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;

// Two rows of random bits halved straight, against the same rows unpacked
// to a byte a pixel and halved by the pyramid's own halving. Widths around
// the byte, pair and vector steps; both polarities; a lone (odd) last row;
// every vector width the processor runs.
TEST(BilevelHalving, EqualsTheByteAPixelHalving) {
    std::mt19937 rng(7);
    for (const render::Simd simd : render::supportedSimd())
        for (int width :
             {1,   2,   3,   7,   8,   9,   15,  16,  17,   31,   33,   63,   64,   65,  127,
              128, 129, 130, 135, 255, 256, 257, 513, 1001, 1023, 1024, 1025, 1728, 2561})
            for (std::uint8_t flip : {0x00, 0xFF})
                for (int rows : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << width << " wide, flip " << int(flip) << ", "
                                                    << rows << " rows, simd " << int(simd));
                    const int bytes = (width + 7) / 8;
                    std::vector<std::uint8_t> bits(static_cast<std::size_t>(bytes) * 2);
                    for (auto& b : bits) b = static_cast<std::uint8_t>(rng());
                    Raster wide = Raster::allocate(RasterFormat::Gray8, width, rows);
                    ASSERT_FALSE(wide.empty());
                    for (int y = 0; y < rows; ++y)
                        for (int x = 0; x < width; ++x) {
                            const int stored = (bits[y * bytes + x / 8] >> (7 - x % 8)) & 1;
                            wide.row(y)[x] = (stored ^ (flip & 1)) ? 255 : 0;
                        }
                    const Raster want = halveRaster(wide);
                    std::vector<std::uint8_t> got(static_cast<std::size_t>(want.width));
                    bilevel::halveBitRows(bits.data(), bits.data() + (rows == 2 ? bytes : 0), width,
                                          flip, got.data(), simd);
                    EXPECT_EQ(0, std::memcmp(got.data(), want.row(0), got.size()));
                }
}

struct BilevelCase {
    const char* name;
    std::uint32_t width, height;
    std::uint16_t photometric;
    std::uint16_t compression;
    std::uint32_t rowsPerStrip;  // 0: one strip
    std::uint16_t fillOrder;     // 0: no tag
    enum { Whole, Strip1Noise, BrokenOffHalfway } damage;
};

// The pages of one thread's decode (all but the G3 one) are drawn while the
// helper thread decodes them, fax strips a row at a time.
const BilevelCase kCases[] = {
    {"G4, min-is-white, one strip", 1001, 763, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, 0,
     BilevelCase::Whole},
    // Rows already drawn when the decoder meets the damage: drawn again.
    {"G4, min-is-black, one strip broken off halfway", 1001, 763, PHOTOMETRIC_MINISBLACK,
     COMPRESSION_CCITTFAX4, 0, 0, BilevelCase::BrokenOffHalfway},
    {"G3, min-is-white, strips of 100 rows, two broken off halfway", 900, 500,
     PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 100, 0, BilevelCase::BrokenOffHalfway},
    // Large enough for two threads on two handles.
    {"G3, min-is-white, strips of 64 rows, LSB first", 1203, 901, PHOTOMETRIC_MINISWHITE,
     COMPRESSION_CCITTFAX3, 64, FILLORDER_LSB2MSB, BilevelCase::Whole},
    {"PackBits, min-is-black, strips of 7 rows", 333, 97, PHOTOMETRIC_MINISBLACK,
     COMPRESSION_PACKBITS, 7, 0, BilevelCase::Whole},
    {"uncompressed, min-is-black, a narrow column", 9, 300, PHOTOMETRIC_MINISBLACK,
     COMPRESSION_NONE, 50, 0, BilevelCase::Whole},
    {"Deflate, min-is-white, a damaged strip", 200, 150, PHOTOMETRIC_MINISWHITE,
     COMPRESSION_ADOBE_DEFLATE, 40, 0, BilevelCase::Strip1Noise},
};

class BilevelPageTest : public testing::TestWithParam<BilevelCase> {
  protected:
    void SetUp() override {
        const BilevelCase& c = GetParam();
        FixturePage p;
        p.width = c.width;
        p.height = c.height;
        p.bitsPerSample = 1;
        p.photometric = c.photometric;
        p.compression = c.compression;
        p.rowsPerStrip = c.rowsPerStrip;
        p.fillOrder = c.fillOrder;
        // Text-like runs with noise: long runs for the fax codes, single
        // pixels for the halving.
        p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
            return ((x / 5 + y / 3) % 7 == 0) || ((x * 7919 + y * 104729) % 97 == 0);
        };
        path_ = dir_ / "bilevel.tif";
        ASSERT_TRUE(test::writeFixtureTiff(path_, {p}));
        if (c.damage == BilevelCase::Strip1Noise) test::corruptStrips(path_, {1});
        if (c.damage == BilevelCase::BrokenOffHalfway)
            test::corruptStrips(
                path_,
                c.rowsPerStrip ? std::vector<std::uint32_t>{1, 3} : std::vector<std::uint32_t>{0},
                0.5);
    }

    // The page decoded a byte a pixel, as every other kind of page is.
    Pyramid bytePyramid() {
        TiffMessages messages;
        TiffPtr tif = openTiff(path_.string(), "r", messages);
        PageInfo info;
        Raster base;
        if (!tif || readPageInfo(tif.get(), info) != Status::Ok ||
            decodePage(tif.get(), info, base) != Status::Ok)
            return {};
        return buildPyramid(std::move(base));
    }

    test::TempDir dir_;
    std::filesystem::path path_;
};

TEST_P(BilevelPageTest, DrawsAsTheByteAPixelPage) {
    const Pyramid want = bytePyramid();
    ASSERT_FALSE(want.empty());
    const BilevelCase& c = GetParam();
    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    constexpr int kW = 150, kH = 110;
    std::vector<Pixel> a(kW * kH), b(kW * kH);
    const PixelSurface sa{a.data(), kW, kH, kW}, sb{b.data(), kW, kH, kW};
    const PixelRect rects[] = {
        {-17, -23, w, h},                // actual size, scrolled
        {-5, -9, 3 * w + 1, 3 * h - 1},  // enlarged
        {3, 1, w * 3 / 4, h * 2 / 3},    // between the page and its first level
        {0, 0, w / 2 + 1, h / 2 + 1},    // just above the first level
        {2, 4, w / 2, (h + 1) / 2},      // the first level itself
        {1, 1, w / 5 + 1, h / 6 + 1},    // coarser levels
    };
    // A fresh image for each draw: the second draw at one size would come
    // from the frame cache.
    for (const PixelRect& rect : rects)
        for (int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message()
                         << rect.width << " x " << rect.height << " at " << angle);
            std::unique_ptr<DecodedImage> image;
            ASSERT_EQ(DecodedImage::loadFromFile(path_.string(), image), Status::Ok);
            std::fill(a.begin(), a.end(), 0u);
            std::fill(b.begin(), b.end(), 0u);
            drawScaled(sa, want, angle, rect);
            ASSERT_EQ(image->drawRect(sb, angle, rect), Status::Ok);
            EXPECT_EQ(a, b);
        }
}

INSTANTIATE_TEST_SUITE_P(Pages, BilevelPageTest, testing::ValuesIn(kCases), [](const auto& info) {
    std::string s = info.param.name;
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
});

// A page selected to be shown starts decoding on the helper and is drawn as
// it comes; saving or drawing it meanwhile waits for it, selecting another
// stops its decode (and selected again, it is decoded again whole). Every
// page then draws as its byte-a-pixel decode, in any order.
TEST(BilevelPagesInFlight, DrawAsTheByteAPixelPages) {
    test::TempDir dir;
    std::vector<FixturePage> pages(3);
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        pages[i].width = 900 + 37 * i;
        pages[i].height = 700 - 50 * i;
        pages[i].bitsPerSample = 1;
        pages[i].photometric = PHOTOMETRIC_MINISWHITE;
        pages[i].compression = COMPRESSION_CCITTFAX4;
        pages[i].sample = [i](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
            return (x / (3 + i) + y / 4) % 5 == 0 || (x * 7919 + y * 104729 + i) % 89 == 0;
        };
    }
    // A page of many strips, large enough for two threads: decoded by the draw.
    pages.push_back(pages[0]);
    pages[3].width = 1250;
    pages[3].height = 900;
    pages[3].compression = COMPRESSION_CCITTFAX3;
    pages[3].rowsPerStrip = 64;
    const auto path = dir / "pages.tif";
    ASSERT_TRUE(test::writeFixtureTiff(path, pages));
    const auto byteDraw = [&](std::uint32_t index, int angle, const PixelSurface& s,
                              PixelRect rect) {
        TiffMessages messages;
        TiffPtr tif = openTiff(path.string(), "r", messages);
        PageInfo info;
        Raster base;
        ASSERT_TRUE(TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index)));
        ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
        ASSERT_EQ(decodePage(tif.get(), info, base), Status::Ok);
        drawScaled(s, buildPyramid(std::move(base)), angle, rect, Surround::White);
    };
    constexpr int kW = 300, kH = 420;
    std::vector<Pixel> a(kW * kH), b(kW * kH);
    const PixelSurface sa{a.data(), kW, kH, kW}, sb{b.data(), kW, kH, kW};
    std::unique_ptr<DecodedImage> image;
    ASSERT_EQ(DecodedImage::loadFromFile(path.string(), image), Status::Ok);
    FrameDimension page;
    ASSERT_EQ(image->frameDimensionsList(&page, 1), Status::Ok);
    // Then: draw it, select another before drawing, save it, draw it, the
    // page of many strips, back to the first.
    const std::uint32_t order[] = {2, 0, 1, 1, 3, 0};
    for (int step = 0; step < 6; ++step) {
        const std::uint32_t index = order[step];
        SCOPED_TRACE(testing::Message() << "step " << step << ", page " << index);
        ASSERT_EQ(image->selectActiveFrame(page, index), Status::Ok);
        image->beginDecodingActivePage();
        if (step == 1) continue;  // left in flight for the next selection
        if (step == 2) {
            ASSERT_EQ(image->saveActivePage((dir / "one.tif").string()), Status::Ok);
        }
        const int angle = step % 2 ? 90 : 0;
        // Between the first level and the next: drawn from the first level.
        const PixelRect rect =
            angle ? PixelRect{10, -kW + 5, 400, 290} : PixelRect{-7, 9, 290, 240};
        std::fill(a.begin(), a.end(), 0u);
        std::fill(b.begin(), b.end(), 0u);
        byteDraw(index, angle, sa, rect);
        ASSERT_EQ(image->drawRect(sb, angle, rect, Surround::White), Status::Ok);
        EXPECT_EQ(a, b);
    }
}

// A draw into an empty surface (a window of no size, or whose paint is held)
// has nothing to show: the page is not decoded for it.
TEST(BilevelPagesInFlight, DrawIntoNothingDecodesNothing) {
    test::TempDir dir;
    FixturePage p;
    p.width = 640;
    p.height = 480;
    p.bitsPerSample = 1;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.compression = COMPRESSION_CCITTFAX4;
    FixturePage grey = p;
    grey.bitsPerSample = 8;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.compression = COMPRESSION_LZW;
    const auto path = dir / "pages.tif";
    ASSERT_TRUE(test::writeFixtureTiff(path, {p, grey}));
    std::unique_ptr<DecodedImage> image;
    ASSERT_EQ(DecodedImage::loadFromFile(path.string(), image), Status::Ok);
    FrameDimension page;
    ASSERT_EQ(image->frameDimensionsList(&page, 1), Status::Ok);
    ASSERT_EQ(image->selectActiveFrame(page, 1), Status::Ok);
    const PixelRect rect{0, 0, 320, 240};
    EXPECT_EQ(image->drawRect(PixelSurface{}, 0, rect, Surround::White), Status::Ok);
    EXPECT_FALSE(image->activePagePrepared());
    std::vector<Pixel> pixels(320 * 240);
    EXPECT_EQ(image->drawRect(PixelSurface{pixels.data(), 320, 240, 320}, 0, rect), Status::Ok);
    EXPECT_TRUE(image->activePagePrepared());
}

// libtiff's fax decoder calls a strip that breaks off partway good and
// leaves the rows after the break unwritten. They show white, whatever the
// reused memory held: here a checkered page of the same size decoded just
// before, in both ways of decoding.
TEST(BrokenFaxStrip, RowsAfterTheBreakAreWhite) {
    constexpr std::uint32_t kW = 2000, kH = 1100;
    test::TempDir dir;
    FixturePage p;
    p.width = kW;
    p.height = kH;
    p.bitsPerSample = 1;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.compression = COMPRESSION_CCITTFAX4;
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
        return (x + y) & 1;
    };
    const auto checkered = dir / "checkered.tif", broken = dir / "broken.tif";
    ASSERT_TRUE(test::writeFixtureTiff(checkered, {p}));
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
        return x / 40 % 2 == 0 && y % 50 < 3;  // ruled lines
    };
    ASSERT_TRUE(test::writeFixtureTiff(broken, {p}));
    {
        // The second half of the strip overwritten: the decoder meets a
        // premature end of line and stops there.
        TiffMessages messages;
        TiffPtr tif = openTiff(broken.string(), "r", messages);
        ASSERT_TRUE(tif);
        const std::uint64_t offset = TIFFGetStrileOffset(tif.get(), 0);
        const std::uint64_t count = TIFFGetStrileByteCount(tif.get(), 0);
        tif.reset();
        std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset + count / 2));
        for (std::uint64_t i = 0; i < count - count / 2; ++i)
            f.put(static_cast<char>(((i * 37) ^ 0x5A) & 0xFF));
    }
    const auto lastRowsWhite = [&](const auto& pixelAt) {
        for (std::uint32_t y = kH - 20; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                if (!pixelAt(x, y)) return false;
        return true;
    };

    // The bits, drawn at full size.
    std::vector<Pixel> pixels(std::size_t{kW} * kH);
    const PixelSurface surface{pixels.data(), kW, kH, kW};
    for (const auto& file : {checkered, broken}) {
        std::unique_ptr<DecodedImage> image;
        ASSERT_EQ(DecodedImage::loadFromFile(file.string(), image), Status::Ok);
        ASSERT_EQ(image->drawRect(surface, 0, PixelRect{0, 0, kW, kH}), Status::Ok);
    }
    EXPECT_TRUE(lastRowsWhite([&](std::uint32_t x, std::uint32_t y) {
        return pixels[std::size_t{y} * kW + x] == kWhite;
    }));

    // A byte a pixel.
    for (const auto& file : {checkered, broken}) {
        TiffMessages messages;
        TiffPtr tif = openTiff(file.string(), "r", messages);
        PageInfo info;
        Raster raster;
        ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
        ASSERT_EQ(decodePage(tif.get(), info, raster), Status::Ok);
        if (file == broken) {
            EXPECT_TRUE(lastRowsWhite(
                [&](std::uint32_t x, std::uint32_t y) { return raster.row(int(y))[x] == 255; }));
        }
    }
}

// Pages the bits cannot stand for stay with the byte-a-pixel decode.
TEST(BilevelPageOpen, OnlyUprightOneBitGreyStrips) {
    struct {
        const char* name;
        std::uint16_t bits, photometric, orientation;
        std::uint32_t width, tile;
        bool accepted;
    } cases[] = {
        {"upright fax page", 1, PHOTOMETRIC_MINISWHITE, 0, 80, 0, true},
        {"turned by its Orientation tag", 1, PHOTOMETRIC_MINISWHITE, ORIENTATION_RIGHTTOP, 80, 0,
         false},
        {"tiled", 1, PHOTOMETRIC_MINISBLACK, 0, 80, 16, false},
        {"two bits", 2, PHOTOMETRIC_MINISBLACK, 0, 80, 0, false},
        {"small enough to be its only level", 1, PHOTOMETRIC_MINISBLACK, 0, 64, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        FixturePage p;
        p.width = c.width;
        p.height = 40;
        p.bitsPerSample = c.bits;
        p.photometric = c.photometric;
        p.orientation = c.orientation;
        p.tileWidth = p.tileLength = c.tile;
        p.sample = [](std::uint32_t x, std::uint32_t, std::uint16_t) -> std::uint64_t {
            return x & 1;
        };
        ASSERT_TRUE(test::writeFixtureTiff(dir / "p.tif", {p}));
        TiffMessages messages;
        TiffPtr tif = openTiff((dir / "p.tif").string(), "r", messages);
        PageInfo info;
        ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
        EXPECT_EQ(BilevelPage::open(tif.get(), info) != nullptr, c.accepted);
    }
}

}  // namespace
}  // namespace vftv::imaging
