// JPEG pages turned in the write-back: by their DCT coefficients where that
// loses nothing (the turned page decodes to the original's pixels turned,
// exactly), else encoded again with their own quantisation tables.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/imaging/write/jpeg_turned_page.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"
#include "tests/imaging/write/rewrite_support.h"

namespace {

namespace fs = std::filesystem;
using vftv::imaging::JpegTurnRoute;
using vftv::imaging::Status;
using vftv::test::FixturePage;
using vftv::test::openPage;
using vftv::test::RgbImage;
using vftv::test::TempDir;
using vftv::test::Tiff;

// A photograph's worth of detail: smooth shading with grain, different in
// each channel and lopsided, so that a wrong turn, a mirrored block or a
// rounding slip in any coefficient shows.
std::uint64_t photo(std::uint32_t x, std::uint32_t y, std::uint16_t c) {
    const double shade = 128 + 70 * std::sin(x * 0.11 + c) + 40 * std::cos(y * 0.07 + x * 0.03);
    const std::uint32_t h = (x * 374761393u + y * 668265263u + c * 2246822519u) ^ (x * y);
    const double grain = static_cast<double>((h >> 13) % 41) - 20;
    return static_cast<std::uint64_t>(std::clamp(shade + grain, 0.0, 255.0));
}

FixturePage jpegPage(std::uint32_t w, std::uint32_t h, std::uint16_t photometric,
                     std::uint16_t spp) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.compression = COMPRESSION_JPEG;
    p.jpegQuality = 90;
    p.rowsPerStrip = 16;
    p.xResolution = 300;
    p.yResolution = 200;
    p.sample = photo;
    return p;
}

FixturePage ycbcr(std::uint32_t w, std::uint32_t h, std::uint16_t sx, std::uint16_t sy) {
    FixturePage p = jpegPage(w, h, PHOTOMETRIC_YCBCR, 3);
    p.ycbcrSubsampling[0] = sx;
    p.ycbcrSubsampling[1] = sy;
    return p;
}

FixturePage tiled(FixturePage p, std::uint32_t tw, std::uint32_t tl) {
    p.tileWidth = tw;
    p.tileLength = tl;
    return p;
}

FixturePage strips(FixturePage p, std::uint32_t rows) {
    p.rowsPerStrip = rows;
    return p;
}

// The page as libtiff's RGBA reader gives it, top-left first.
std::optional<RgbImage> libtiffPixels(const fs::path& file, tdir_t page) {
    Tiff t = openPage(file, page);
    if (!t) return std::nullopt;
    RgbImage img;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        return std::nullopt;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    for (std::uint32_t p : raster) {
        img.rgb.push_back(static_cast<std::uint8_t>(TIFFGetR(p)));
        img.rgb.push_back(static_cast<std::uint8_t>(TIFFGetG(p)));
        img.rgb.push_back(static_cast<std::uint8_t>(TIFFGetB(p)));
    }
    return img;
}

// `img` turned clockwise by `angle`.
RgbImage turned(const RgbImage& img, int angle) {
    RgbImage out;
    const bool swap = angle == 90 || angle == 270;
    out.width = swap ? img.height : img.width;
    out.height = swap ? img.width : img.height;
    out.rgb.resize(img.rgb.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            if (angle == 90) sx = y, sy = img.height - 1 - x;
            if (angle == 180) sx = img.width - 1 - x, sy = img.height - 1 - y;
            if (angle == 270) sx = img.width - 1 - y, sy = x;
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * out.width + x) * 3 + c] =
                    img.rgb[(std::size_t(sy) * img.width + sx) * 3 + c];
        }
    return out;
}

using Quant = std::array<int, 64>;  // natural order

constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quantisation tables of the page's JPEGTables and its first strip or
// tile, read from their DQT markers.
std::set<Quant> quantTables(const fs::path& file, tdir_t page) {
    std::set<Quant> tables;
    Tiff t = openPage(file, page);
    if (!t) return tables;
    std::vector<std::uint8_t> bytes;
    std::uint32_t n = 0;
    const std::uint8_t* data = nullptr;
    if (TIFFGetField(t.get(), TIFFTAG_JPEGTABLES, &n, &data) == 1) bytes.assign(data, data + n);
    std::vector<std::uint8_t> chunk(TIFFGetStrileByteCount(t.get(), 0));
    const tmsize_t got = TIFFIsTiled(t.get())
                             ? TIFFReadRawTile(t.get(), 0, chunk.data(), chunk.size())
                             : TIFFReadRawStrip(t.get(), 0, chunk.data(), chunk.size());
    if (got > 0) bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xDB) continue;
        const std::size_t end = i + 2 + (bytes[i + 2] << 8 | bytes[i + 3]);
        for (std::size_t k = i + 4; k < end && end <= bytes.size();) {
            const bool wide = (bytes[k] >> 4) != 0;
            ++k;
            Quant q{};
            for (int z = 0; z < 64; ++z, k += wide ? 2 : 1)
                q[kZigzag[z]] = wide ? (bytes[k] << 8 | bytes[k + 1]) : bytes[k];
            tables.insert(q);
        }
    }
    return tables;
}

std::set<Quant> transposed(const std::set<Quant>& tables) {
    std::set<Quant> out;
    for (const Quant& q : tables) {
        Quant t{};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) t[r * 8 + c] = q[c * 8 + r];
        out.insert(t);
    }
    return out;
}

std::pair<std::uint16_t, std::uint16_t> subsampling(const fs::path& file, tdir_t page) {
    std::uint16_t a = 0, b = 0;
    if (Tiff t = openPage(file, page))
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_YCBCRSUBSAMPLING, &a, &b);
    return {a, b};
}

struct Tolerance {
    double mean;
    int max;
};
constexpr Tolerance kExact{0, 0};
// The rounding of libjpeg's decoding, which is not the same turned.
constexpr Tolerance kRounding{0.5, 8};
// Decoded and encoded again: the loss of one more generation, on grain
// that the quantisation takes off again at new block boundaries.
constexpr Tolerance kReencoded{6.0, 96};

void expectNear(const std::optional<RgbImage>& got, const RgbImage& want, Tolerance t,
                const char* reader) {
    SCOPED_TRACE(reader);
    ASSERT_TRUE(got) << "the page does not read";
    ASSERT_EQ(got->width, want.width);
    ASSERT_EQ(got->height, want.height);
    const auto d = vftv::test::compare(*got, want);
    EXPECT_LE(d.mean, t.mean);
    EXPECT_LE(d.max, t.max);
}

struct JpegCase {
    const char* name;
    FixturePage page;
    int angle;
    JpegTurnRoute route;
};

void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name << " at " << c.angle;
}

std::vector<JpegCase> jpegCases() {
    using R = JpegTurnRoute;
    // 4:2:0 MCUs are 16x16, 4:4:4 and grey ones 8x8. A clockwise quarter
    // turn mirrors the source's rows, a counter-clockwise one its columns, a
    // half turn both: an edge off the MCU grid may not be mirrored.
    const FixturePage s420 = ycbcr(64, 48, 2, 2), s420wide = ycbcr(72, 48, 2, 2);
    const FixturePage t444 = tiled(ycbcr(80, 56, 1, 1), 32, 16);
    const FixturePage t444off = tiled(ycbcr(76, 52, 1, 1), 32, 32);
    const FixturePage grey = strips(jpegPage(64, 40, PHOTOMETRIC_MINISBLACK, 1), 8);
    const FixturePage greyOff = jpegPage(61, 37, PHOTOMETRIC_MINISBLACK, 1);
    const FixturePage rgb = jpegPage(48, 40, PHOTOMETRIC_RGB, 3);
    const FixturePage s422 = strips(ycbcr(64, 48, 2, 1), 8);
    return {
        {"Strips420", s420, 90, R::Coefficients},
        {"Strips420", s420, 180, R::Coefficients},
        {"Strips420", s420, 270, R::Coefficients},
        {"Strips420OneStrip", strips(s420, 0), 90, R::Coefficients},
        {"Strips420WidthOffGrid", s420wide, 90, R::Coefficients},
        {"Strips420WidthOffGrid", s420wide, 270, R::OwnTables},
        {"Strips420WidthOffGrid", s420wide, 180, R::OwnTables},
        {"Tiles444", t444, 90, R::Coefficients},
        {"Tiles444", t444, 180, R::Coefficients},
        {"Tiles444", t444, 270, R::Coefficients},
        {"Tiles444OffGrid", t444off, 90, R::OwnTables},
        {"Tiles420", tiled(ycbcr(96, 64, 2, 2), 32, 32), 270, R::Coefficients},
        {"Grey", grey, 90, R::Coefficients},
        {"Grey", grey, 180, R::Coefficients},
        {"Grey", grey, 270, R::Coefficients},
        {"GreyOffGrid", greyOff, 90, R::OwnTables},
        {"GreyOffGrid", greyOff, 180, R::OwnTables},
        {"Rgb", rgb, 90, R::Coefficients},
        {"Rgb", rgb, 270, R::Coefficients},
        // Chroma sampled 2x1 would stand 1x2 after a quarter turn, which TIFF
        // readers refuse; a half turn keeps it.
        {"Strips422", s422, 90, R::OwnTables},
        {"Strips422", s422, 180, R::Coefficients},
    };
}

std::string jpegCaseName(const ::testing::TestParamInfo<JpegCase>& info) {
    return std::string(info.param.name) + "_" + std::to_string(info.param.angle);
}

// Pages of the three-page files: the JPEG page between two that stay.
FixturePage firstCompanion() {
    FixturePage p = ycbcr(32, 32, 2, 2);
    p.description = "first";
    return p;
}

FixturePage lastCompanion() {
    FixturePage p;
    p.width = 20;
    p.height = 12;
    p.compression = COMPRESSION_PACKBITS;
    p.description = "last";
    return p;
}

class JpegTurn : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegTurn, MiddlePageTurnedByItsRouteOthersUnchanged) {
    const JpegCase& c = GetParam();
    TempDir dir;
    const fs::path src = dir / "src.tif", out = dir / "out.tif";
    ASSERT_TRUE(vftv::test::writeFixtureTiff(src, {firstCompanion(), c.page, lastCompanion()}));
    {
        Tiff t = openPage(src, 1);
        ASSERT_TRUE(t);
        EXPECT_EQ(vftv::imaging::jpegTurnRoute(t.get(), c.angle), c.route);
    }
    ASSERT_EQ(vftv::test::rewrite(src, out, {{1, c.angle}}), Status::Ok);
    vftv::test::expectPageUnchanged(src, out, 0);
    vftv::test::expectPageUnchanged(src, out, 2);

    const auto before = libtiffPixels(src, 1);
    ASSERT_TRUE(before);
    const RgbImage want = turned(*before, c.angle);
    const bool magick = vftv::test::haveTool("/usr/bin/convert");
    const bool swap = c.angle != 180;
    if (c.route == JpegTurnRoute::Coefficients) {
        // libjpeg's inverse DCT rounds between its column and row passes,
        // and its chroma upsampling alternates its rounding: the decoded
        // pixels of turned coefficients stray from the turned pixels by
        // that rounding, no more.
        expectNear(libtiffPixels(out, 1), want, kRounding, "libtiff");
        if (magick) expectNear(vftv::test::imageMagickPage(out, 1), want, kRounding, "ImageMagick");
        EXPECT_EQ(quantTables(out, 1),
                  swap ? transposed(quantTables(src, 1)) : quantTables(src, 1));
        // Turned back, the coefficients are the original's: so are the
        // pixels, bit for bit.
        const fs::path back = dir / "back.tif";
        ASSERT_EQ(vftv::test::rewrite(out, back, {{1, 360 - c.angle}}), Status::Ok);
        expectNear(libtiffPixels(back, 1), *before, kExact, "libtiff, turned back");
        if (magick)
            expectNear(vftv::test::imageMagickPage(back, 1), *before, kExact,
                       "ImageMagick, turned back");
        EXPECT_EQ(quantTables(back, 1), quantTables(src, 1));
    } else {
        expectNear(libtiffPixels(out, 1), want, kReencoded, "libtiff");
        if (magick)
            expectNear(vftv::test::imageMagickPage(out, 1), want, kReencoded, "ImageMagick");
        EXPECT_EQ(quantTables(out, 1), quantTables(src, 1));
    }
    EXPECT_EQ(subsampling(out, 1), subsampling(src, 1));

    Tiff a = openPage(src, 1), b = openPage(out, 1);
    ASSERT_TRUE(a && b);
    float ax = 0, ay = 0, bx = 0, by = 0;
    TIFFGetField(a.get(), TIFFTAG_XRESOLUTION, &ax);
    TIFFGetField(a.get(), TIFFTAG_YRESOLUTION, &ay);
    TIFFGetField(b.get(), TIFFTAG_XRESOLUTION, &bx);
    TIFFGetField(b.get(), TIFFTAG_YRESOLUTION, &by);
    EXPECT_EQ(bx, swap ? ay : ax);
    EXPECT_EQ(by, swap ? ax : ay);
    EXPECT_EQ(TIFFIsTiled(b.get()), TIFFIsTiled(a.get()));
}

INSTANTIATE_TEST_SUITE_P(Pages, JpegTurn, ::testing::ValuesIn(jpegCases()), jpegCaseName);

// Four quarter turns, each written back before the next: the page comes
// back to its first pixels exactly, however many times it goes round.
TEST(JpegTurnRoundTrip, FourQuarterTurnsGiveBackTheOriginalPixels) {
    const struct {
        const char* name;
        FixturePage page;
        int angle;
    } cases[] = {
        {"4:2:0 strips, clockwise", ycbcr(64, 48, 2, 2), 90},
        {"4:4:4 tiles, counter-clockwise", tiled(ycbcr(80, 56, 1, 1), 32, 16), 270},
        {"RGB, one strip, clockwise", strips(jpegPage(48, 40, PHOTOMETRIC_RGB, 3), 0), 90},
        {"grey, half turns", strips(jpegPage(64, 40, PHOTOMETRIC_MINISBLACK, 1), 8), 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path current = dir / "0.tif";
        ASSERT_TRUE(vftv::test::writeFixtureTiff(current, {c.page}));
        const auto original = libtiffPixels(current, 0);
        ASSERT_TRUE(original);
        for (int i = 1; i <= 4; ++i) {
            const fs::path next = dir / (std::to_string(i) + ".tif");
            {
                Tiff t = openPage(current, 0);
                ASSERT_TRUE(t);
                ASSERT_EQ(vftv::imaging::jpegTurnRoute(t.get(), c.angle),
                          JpegTurnRoute::Coefficients);
            }
            ASSERT_EQ(vftv::test::rewrite(current, next, {{0, c.angle}}), Status::Ok);
            current = next;
        }
        expectNear(libtiffPixels(current, 0), *original, kExact, "libtiff");
        if (vftv::test::haveTool("/usr/bin/convert"))
            expectNear(vftv::test::imageMagickPage(current, 0), *original, kExact, "ImageMagick");
    }
}

// Pages the coefficient route does not take go the decoding way, as before.
TEST(JpegTurnRoutes, PagesItCannotTakeAreDecoded) {
    TempDir dir;
    const fs::path src = dir / "src.tif";
    // The second strip's data garbled from its middle on.
    ASSERT_TRUE(vftv::test::writeFixtureTiff(
        src, {jpegPage(32, 32, PHOTOMETRIC_MINISBLACK, 1), ycbcr(32, 32, 2, 2)}));
    vftv::test::corruptStrips(src, {1}, 0.5);
    Tiff t = openPage(src, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(vftv::imaging::jpegTurnRoute(t.get(), 90), JpegTurnRoute::Decoded);
    // libjpeg decodes what it can of it; that is encoded anew at the
    // general path's own quality, not with the page's tables.
    const fs::path out = dir / "out.tif";
    ASSERT_EQ(vftv::test::rewrite(src, out, {{0, 90}}), Status::Ok);
    EXPECT_NE(quantTables(out, 0), quantTables(src, 0));
    vftv::test::expectPageUnchanged(src, out, 1);
}

}  // namespace
