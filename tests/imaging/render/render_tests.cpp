// Drawing a page into a surface: the frame convention at every angle, the
// white surround, clipping far off the surface, and the sampling (averages
// when shrinking, bilinear when enlarging) on synthetic rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/render/renderer_kernels.h"

namespace vftv::imaging {
namespace {

constexpr Pixel kUntouched = 0xFF123456u;  // what a test surface holds before a draw
constexpr Pixel kPadding = 0xFF654321u;    // the columns past the width, never written

Pixel grey(int v) {
    return 0xFF000000u | static_cast<Pixel>(v) * 0x010101u;
}
Pixel rgb(int r, int g, int b) {
    return 0xFF000000u | static_cast<Pixel>(r) << 16 | static_cast<Pixel>(g) << 8 |
           static_cast<Pixel>(b);
}
int channel(Pixel p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

// A test surface whose rows are longer than its width, so a write past the
// width (or a stride mistake) shows in the padding.
struct Surface {
    int width, height, stride;
    std::vector<Pixel> pixels;
    Surface(int w, int h) : width(w), height(h), stride(w + 3) {
        pixels.assign(static_cast<std::size_t>(stride) * h, kPadding);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = kUntouched;
    }
    PixelSurface view() { return PixelSurface{pixels.data(), width, height, stride}; }
    Pixel& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * stride + x]; }
    bool paddingIntact() const {
        for (int y = 0; y < height; ++y)
            for (int x = width; x < stride; ++x)
                if (pixels[static_cast<std::size_t>(y) * stride + x] != kPadding) return false;
        return true;
    }
};

Raster makeRaster(RasterFormat format, int w, int h, const std::function<Pixel(int, int)>& value) {
    Raster r = Raster::allocate(format, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel v = value(x, y);
            if (format == RasterFormat::Gray8)
                r.row(y)[x] = static_cast<std::uint8_t>(v & 0xFF);
            else
                std::memcpy(r.row(y) + 4 * x, &v, 4);
        }
    return r;
}

Pixel rasterPixel(const Raster& r, int x, int y) {
    if (r.format == RasterFormat::Gray8) return grey(r.row(y)[x]);
    Pixel v;
    std::memcpy(&v, r.row(y) + 4 * x, 4);
    return v;
}

// The page alone, without smaller levels: draws go through the filters.
Pyramid singleLevel(Raster base) {
    Pyramid p;
    p.levels.push_back(std::move(base));
    return p;
}

Raster noise(RasterFormat format, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    return makeRaster(format, w, h, [&](int, int) {
        return format == RasterFormat::Gray8
                   ? grey(int(rng() % 256))
                   : rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    });
}

std::string formatName(RasterFormat f) {
    return f == RasterFormat::Gray8 ? "Gray8" : "Rgb32";
}

// ---------------------------------------------------------------- frame convention

// A 3 x 2 page "abc" over "def" drawn 1:1; the expected surface is given as
// rows of letters ('.' untouched). The rectangles are those Draw passes when
// the page sits at the client's top-left corner (or shifted by one pixel).
struct TurnCase {
    int angle;
    PixelRect rect;
    std::vector<std::string> picture;
};

const TurnCase kTurnCases[] = {
    {0, {0, 0, 3, 2}, {"abc..", "def..", ".....", "....."}},
    {0, {1, 2, 3, 2}, {".....", ".....", ".abc.", ".def."}},
    // Clockwise: the page's top-left pixel lands at the area's top-right.
    {90, {0, -2, 3, 2}, {"da...", "eb...", "fc...", "....."}},
    {90, {1, -3, 3, 2}, {".....", ".da..", ".eb..", ".fc.."}},
    {180, {-3, -2, 3, 2}, {"fed..", "cba..", ".....", "....."}},
    {180, {-5, -4, 3, 2}, {".....", ".....", "..fed", "..cba"}},
    {270, {-3, 0, 3, 2}, {"cf...", "be...", "ad...", "....."}},
    {270, {-3, 3, 3, 2}, {"...cf", "...be", "...ad", "....."}},
};

class FrameConvention : public ::testing::TestWithParam<RasterFormat> {};

TEST_P(FrameConvention, PagePixelsLandWhereTheAngleTurnsThem) {
    const RasterFormat format = GetParam();
    const std::map<char, Pixel> colour = {
        {'a', format == RasterFormat::Gray8 ? grey(10) : rgb(10, 20, 30)},
        {'b', format == RasterFormat::Gray8 ? grey(50) : rgb(200, 0, 0)},
        {'c', format == RasterFormat::Gray8 ? grey(90) : rgb(0, 200, 0)},
        {'d', format == RasterFormat::Gray8 ? grey(130) : rgb(0, 0, 200)},
        {'e', format == RasterFormat::Gray8 ? grey(170) : rgb(1, 2, 3)},
        {'f', format == RasterFormat::Gray8 ? grey(210) : rgb(250, 240, 230)}};
    const char* const names[2] = {"abc", "def"};
    const Pyramid page = buildPyramid(
        makeRaster(format, 3, 2, [&](int x, int y) { return colour.at(names[y][x]); }));
    for (const TurnCase& c : kTurnCases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle) + " rect x " + std::to_string(c.rect.x) +
                     " y " + std::to_string(c.rect.y));
        Surface s(5, 4);
        drawScaled(s.view(), page, c.angle, c.rect);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const char want =
                    c.picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                EXPECT_EQ(s.at(x, y), want == '.' ? kUntouched : colour.at(want))
                    << "surface pixel " << x << "," << y << " should be " << want;
            }
        EXPECT_TRUE(s.paddingIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameConvention,
                         ::testing::Values(RasterFormat::Gray8, RasterFormat::Rgb32),
                         [](const auto& info) { return formatName(info.param); });

// At 1:1 every page pixel is copied unchanged to its turned place, also on
// rows long enough for the block copies.
TEST_P(FrameConvention, OneToOneCopiesEveryPixelTurned) {
    const int w = 37, h = 21;
    std::mt19937 rng(11);
    const Raster base = makeRaster(GetParam(), w, h, [&](int, int) {
        return rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    });
    const Pyramid page = buildPyramid(
        makeRaster(GetParam(), w, h, [&](int x, int y) { return rasterPixel(base, x, y); }));
    struct Turn {
        int angle;
        PixelRect rect;
        int surfaceW, surfaceH;
    };
    const Turn turns[] = {{0, {0, 0, w, h}, w, h},
                          {90, {0, -h, w, h}, h, w},
                          {180, {-w, -h, w, h}, w, h},
                          {270, {-w, 0, w, h}, h, w}};
    for (const Turn& t : turns) {
        Surface s(t.surfaceW, t.surfaceH);
        drawScaled(s.view(), page, t.angle, t.rect);
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                int x = u, y = v;  // where page pixel (u, v) lands
                if (t.angle == 90) x = h - 1 - v, y = u;
                if (t.angle == 180) x = w - 1 - u, y = h - 1 - v;
                if (t.angle == 270) x = v, y = w - 1 - u;
                ASSERT_EQ(s.at(x, y), rasterPixel(base, u, v))
                    << "angle " << t.angle << " page pixel " << u << "," << v;
            }
    }
}

// ---------------------------------------------------------------- surround and clipping

// The surface box a rectangle covers, clipped to a 20 x 10 surface.
struct BoxCase {
    const char* name;
    int angle;
    PixelRect rect;
    int x0, x1, y0, y1;  // expected visible box; x0 == x1 when nothing is visible
};

const BoxCase kBoxCases[] = {
    {"inside", 0, {3, 2, 5, 4}, 3, 8, 2, 6},
    {"inside turned", 90, {2, -9, 4, 6}, 3, 9, 2, 6},
    {"inside upside down", 180, {-9, -7, 5, 3}, 4, 9, 4, 7},
    {"inside turned back", 270, {-8, 2, 5, 3}, 2, 5, 3, 8},
    {"over the top-left corner", 0, {-4, -3, 10, 8}, 0, 6, 0, 5},
    {"over the bottom-right corner", 90, {6, -25, 30, 8}, 17, 20, 6, 10},
    {"over every edge", 180, {-40, -30, 60, 50}, 0, 20, 0, 10},
    {"far off to the left", 0, {-2000000000, 1, 2000000005, 3}, 0, 5, 1, 4},
    {"far off, huge both ways",
     90,
     {-2000000000, -2147483647, 2147483647, 2147483647},
     0,
     20,
     0,
     10},
    {"far off, huge, upside down",
     180,
     {-2147483647, -2147483647, 2147483647, 2147483647},
     0,
     20,
     0,
     10},
    {"far off, turned back", 270, {-2147483647, 2, 2147483647, 5}, 2, 7, 0, 10},
    {"entirely beyond the right edge", 0, {2000000000, 0, 2000000000, 10}, 0, 0, 0, 0},
    {"entirely above", 90, {-50, 5, 10, 10}, 0, 0, 0, 0},
    {"no width", 0, {2, 2, 0, 5}, 0, 0, 0, 0},
    {"no height", 270, {-5, 2, 4, 0}, 0, 0, 0, 0},
};

class SurroundFill : public ::testing::TestWithParam<BoxCase> {};

TEST_P(SurroundFill, FillLeavesExactlyTheRectangleAndDrawCoversExactlyIt) {
    const BoxCase& c = GetParam();
    const auto inBox = [&](int x, int y) { return x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1; };

    Surface filled(20, 10);
    fillSurround(filled.view(), c.angle, c.rect);
    Surface drawn(20, 10);
    const Pyramid page =
        buildPyramid(makeRaster(RasterFormat::Gray8, 7, 5, [](int, int) { return grey(40); }));
    drawScaled(drawn.view(), page, c.angle, c.rect);
    Surface both(20, 10);
    drawScaled(both.view(), page, c.angle, c.rect, Surround::White);

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(filled.at(x, y), inBox(x, y) ? kUntouched : kWhite) << x << "," << y;
            EXPECT_EQ(drawn.at(x, y), inBox(x, y) ? grey(40) : kUntouched) << x << "," << y;
            EXPECT_EQ(both.at(x, y), inBox(x, y) ? grey(40) : kWhite) << x << "," << y;
        }
    EXPECT_TRUE(filled.paddingIntact());
    EXPECT_TRUE(drawn.paddingIntact());
    EXPECT_TRUE(both.paddingIntact());
}

INSTANTIATE_TEST_SUITE_P(Rectangles, SurroundFill, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace_if(
                                 n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); },
                                 '_');
                             return n;
                         });

TEST(SurroundFill, WithoutRectangleWhitesTheWholeSurface) {
    Surface s(6, 4);
    fillSurround(s.view(), 90, PixelRect{0, 0, 0, 0});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(s.at(x, y), kWhite);
    EXPECT_TRUE(s.paddingIntact());
}

// The frame rectangle that draws what `rect` draws moved by (dx, dy) on the
// surface.
PixelRect shiftedOnSurface(int angle, PixelRect rect, int dx, int dy) {
    switch (angle) {
        case 0:
            return {rect.x + dx, rect.y + dy, rect.width, rect.height};
        case 90:
            return {rect.x + dy, rect.y - dx, rect.width, rect.height};
        case 180:
            return {rect.x - dx, rect.y - dy, rect.width, rect.height};
        default:
            return {rect.x - dy, rect.y + dx, rect.width, rect.height};
    }
}

// Clipping changes which pixels are computed, never their values: a scaled
// page drawn partly off a small surface matches the same pixels of a draw
// that fits a large one.
TEST(Clipping, VisiblePartEqualsTheSamePixelsOfAnUnclippedDraw) {
    std::mt19937 rng(7);
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        const Pyramid page = buildPyramid(makeRaster(format, 150, 110, [&](int, int) {
            return rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
        }));
        for (int angle : {0, 90, 180, 270})
            for (PixelRect size : {PixelRect{0, 0, 57, 43}, PixelRect{0, 0, 311, 233}}) {
                SCOPED_TRACE(formatName(format) + " angle " + std::to_string(angle) + " width " +
                             std::to_string(size.width));
                const bool turned = angle == 90 || angle == 270;
                const int areaW = turned ? size.height : size.width;
                const int areaH = turned ? size.width : size.height;
                // The rectangle that puts the page's area at the surface origin.
                PixelRect at = size;
                at.x = angle == 180 || angle == 270 ? -size.width : 0;
                at.y = angle == 90 || angle == 180 ? -size.height : 0;
                Surface full(areaW, areaH);
                drawScaled(full.view(), page, angle, at);

                // Shift the area by (-13, -7) on the surface.
                const int dx = -13, dy = -7;
                const PixelRect shifted = shiftedOnSurface(angle, at, dx, dy);
                Surface part(30, 20);
                drawScaled(part.view(), page, angle, shifted);
                for (int y = 0; y < part.height; ++y)
                    for (int x = 0; x < part.width; ++x) {
                        const int fx = x - dx, fy = y - dy;
                        const Pixel want = fx < areaW && fy < areaH ? full.at(fx, fy) : kUntouched;
                        ASSERT_EQ(part.at(x, y), want) << x << "," << y;
                    }
                EXPECT_TRUE(part.paddingIntact());
            }
    }
}

// A draw large enough to be split between threads (at 90 and 270 in bands
// whose first one is cut short to end on a cache line) gives the pixels of the
// same draw made as small tiles, each made whole on one thread. The surface's
// rows are longer than its width by an odd amount, so the bands fall
// differently on each row's cache lines.
TEST(Clipping, LargeDrawEqualsTheSameDrawInSmallTiles) {
    constexpr int kW = 700, kH = 560, kTileW = 64, kTileH = 48;
    constexpr int kPageW = 1600, kPageH = 1200;
    struct Size {
        const char* name;
        int w, h;
    };
    const Size sizes[] = {{"shrunk 1.35 times", 1185, 889},
                          {"shrunk 3.5 times", 457, 343},
                          {"one to one", kPageW, kPageH},
                          {"enlarged", 2501, 1903}};
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        const Pyramid page = singleLevel(noise(format, kPageW, kPageH, 12));
        for (int angle : {0, 90, 180, 270})
            for (const Size& size : sizes) {
                SCOPED_TRACE(formatName(format) + " angle " + std::to_string(angle) + " " +
                             size.name);
                // The drawn area starts 37 pixels left of the surface, 19 below its top.
                const PixelRect atOrigin{angle == 180 || angle == 270 ? -size.w : 0,
                                         angle == 90 || angle == 180 ? -size.h : 0, size.w, size.h};
                const PixelRect rect = shiftedOnSurface(angle, atOrigin, -37, 19);
                Surface whole(kW, kH);
                drawScaled(whole.view(), page, angle, rect);
                Surface tiled(kW, kH);
                for (int ty = 0; ty < kH; ty += kTileH)
                    for (int tx = 0; tx < kW; tx += kTileW) {
                        const PixelSurface tile{&tiled.at(tx, ty), std::min(kTileW, kW - tx),
                                                std::min(kTileH, kH - ty), tiled.stride};
                        drawScaled(tile, page, angle, shiftedOnSurface(angle, rect, -tx, -ty));
                    }
                ASSERT_TRUE(whole.pixels == tiled.pixels);
                // Painting the surround within the draw, on both threads,
                // equals painting it first.
                Surface onWhite(kW, kH);
                drawScaled(onWhite.view(), page, angle, rect, Surround::White);
                fillSurround(whole.view(), angle, rect);
                ASSERT_TRUE(whole.pixels == onWhite.pixels);
            }
    }
}

// A page enlarged about a billion times, seen only at its right edge: the
// visible pixels are the page's last column (clamped interpolation), and
// nothing overflows on the way.
TEST(Clipping, FarOffRectangleShowsThePageEdge) {
    const Pyramid page = buildPyramid(
        makeRaster(RasterFormat::Rgb32, 4, 3, [](int x, int y) { return rgb(x * 60, y * 80, 7); }));
    Surface s(10, 3);
    drawScaled(s.view(), page, 0, PixelRect{-2000000000, 0, 2000000010, 3});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(s.at(x, y), rgb(180, y * 80, 7)) << x << "," << y;
}

// ---------------------------------------------------------------- sampling

// The rounded mean of the pixels of `r` in [x0, x1) x [y0, y1), per channel.
Pixel meanOf(const Raster& r, int x0, int x1, int y0, int y1) {
    int sum[4] = {0, 0, 0, 0};
    const int n = (x1 - x0) * (y1 - y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c) sum[c] += channel(rasterPixel(r, x, y), 8 * c);
    Pixel out = 0;
    for (int c = 0; c < 4; ++c) out |= static_cast<Pixel>((sum[c] + n / 2) / n) << (8 * c);
    return out;
}

Raster copyOf(const Raster& r) {
    return makeRaster(r.format, r.width, r.height,
                      [&](int x, int y) { return rasterPixel(r, x, y); });
}

class Sampling : public ::testing::TestWithParam<RasterFormat> {};

int largestChannelDifference(Pixel a, Pixel b) {
    int d = 0;
    for (int shift : {0, 8, 16, 24})
        d = std::max(d, std::abs(channel(a, shift) - channel(b, shift)));
    return d;
}

// Halving both axes gives the exact mean of each 2x2 block, whether the draw
// takes the pyramid's next level or averages the page itself.
TEST_P(Sampling, HalvingIsTheExactTwoByTwoMean) {
    const Raster base = noise(GetParam(), 160, 100, 1);
    for (bool withLevels : {true, false}) {
        SCOPED_TRACE(withLevels ? "pyramid" : "page only");
        const Pyramid page = withLevels ? buildPyramid(copyOf(base)) : singleLevel(copyOf(base));
        Surface s(80, 50);
        drawScaled(s.view(), page, 0, PixelRect{0, 0, 80, 50});
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 80; ++x)
                ASSERT_EQ(s.at(x, y), meanOf(base, 2 * x, 2 * x + 2, 2 * y, 2 * y + 2))
                    << x << "," << y;
    }
}

// Whole-number shrinks that differ between the axes (a fax page drawn in its
// true shape): each pixel is the mean of its block, and the pyramid level
// taken must keep the detail of the axis that needs more.
TEST_P(Sampling, AnisotropicShrinkAveragesEachAxisByItsOwnFactor) {
    struct Case {
        int pageW, pageH, w, h;
        int tolerance;  // fixed-point rounding of weights like 1/5
    };
    const Case cases[] = {
        {160, 100, 80, 100, 0}, {160, 100, 160, 50, 0}, {200, 100, 40, 100, 1},
        {100, 200, 100, 40, 1}, {400, 100, 40, 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageW) + "x" + std::to_string(c.pageH) + " to " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        const Raster base = noise(GetParam(), c.pageW, c.pageH, 2);
        const Pyramid page = buildPyramid(copyOf(base));
        const int fx = c.pageW / c.w, fy = c.pageH / c.h;
        Surface s(c.w, c.h);
        drawScaled(s.view(), page, 0, PixelRect{0, 0, c.w, c.h});
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_LE(largestChannelDifference(
                              s.at(x, y), meanOf(base, fx * x, fx * x + fx, fy * y, fy * y + fy)),
                          c.tolerance)
                    << x << "," << y;
    }
}

// A shrink by a fraction weights the pixels at each end of the covered
// interval by their overlap: 3 pixels into 2 gives (2a + b) / 3 and (b + 2c) / 3.
TEST_P(Sampling, FractionalShrinkWeightsTheEdgesByOverlap) {
    const Pixel a = GetParam() == RasterFormat::Gray8 ? grey(0) : rgb(0, 30, 90);
    const Pixel b = GetParam() == RasterFormat::Gray8 ? grey(90) : rgb(90, 60, 0);
    const Pixel c = GetParam() == RasterFormat::Gray8 ? grey(240) : rgb(240, 0, 30);
    const Pixel cols[3] = {a, b, c};
    const Pyramid page =
        buildPyramid(makeRaster(GetParam(), 3, 1, [&](int x, int) { return cols[x]; }));
    Surface s(2, 1);
    drawScaled(s.view(), page, 0, PixelRect{0, 0, 2, 1});
    for (int shift : {0, 8, 16}) {
        EXPECT_NEAR(channel(s.at(0, 0), shift), (2 * channel(a, shift) + channel(b, shift)) / 3.0,
                    0.6);
        EXPECT_NEAR(channel(s.at(1, 0), shift), (channel(b, shift) + 2 * channel(c, shift)) / 3.0,
                    0.6);
    }
}

// Two pixels 0 and 200 enlarged to 8: centres aligned, clamped at the ends.
TEST_P(Sampling, EnlargingInterpolatesBetweenPixelCentres) {
    const int ramp[8] = {0, 0, 25, 75, 125, 175, 200, 200};
    const Pyramid page = buildPyramid(makeRaster(
        GetParam(), 2, 2, [](int x, int y) { return y == 0 ? grey(x * 200) : grey(100); }));
    Surface s(8, 2);
    drawScaled(s.view(), page, 0, PixelRect{0, 0, 8, 2});
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(s.at(x, 0), grey(ramp[x])) << x;
        EXPECT_EQ(s.at(x, 1), grey(100)) << x;
    }
    // Turned a quarter clockwise the page's x axis runs down the surface.
    Surface t(2, 8);
    drawScaled(t.view(), page, 90, PixelRect{0, -2, 8, 2});
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(t.at(1, y), grey(ramp[y])) << y;
        EXPECT_EQ(t.at(0, y), grey(100)) << y;
    }
}

// One axis shrinks while the other grows: averages across, interpolation down.
TEST_P(Sampling, MixedScalesShrinkOneAxisAndEnlargeTheOther) {
    const Raster base = noise(GetParam(), 130, 2, 3);
    const Pyramid page = buildPyramid(copyOf(base));
    Surface s(65, 4);
    drawScaled(s.view(), page, 0, PixelRect{0, 0, 65, 4});
    // Destination rows 0..3 sit at source rows -0.25, 0.25, 0.75, 1.25 (clamped).
    const double share[4] = {0, 0.25, 0.75, 1};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 65; ++x) {
            const Pixel top = meanOf(base, 2 * x, 2 * x + 2, 0, 1);
            const Pixel bottom = meanOf(base, 2 * x, 2 * x + 2, 1, 2);
            for (int shift : {0, 8, 16}) {
                const double want =
                    (1 - share[y]) * channel(top, shift) + share[y] * channel(bottom, shift);
                ASSERT_NEAR(channel(s.at(x, y), shift), want, 1.01) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, Sampling,
                         ::testing::Values(RasterFormat::Gray8, RasterFormat::Rgb32),
                         [](const auto& info) { return formatName(info.param); });

// A page of one colour stays exactly that colour at any scale, even when one
// axis is squeezed hundreds of times more than the other: weights always sum
// to one and rounding never drifts.
TEST(Sampling, UniformPageKeepsItsExactColourAtAnyScale) {
    struct Case {
        int pageW, pageH, w, h;
    };
    const Case cases[] = {{100, 5000, 100, 20}, {5000, 90, 20, 90}, {300, 200, 7, 3},
                          {300, 200, 299, 201}, {3, 2, 1000, 700},  {333, 777, 100, 1500}};
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32})
        for (Pixel colour : {grey(255), grey(0), grey(201), rgb(255, 3, 128)}) {
            if (format == RasterFormat::Gray8 && colour == rgb(255, 3, 128)) continue;
            for (const Case& c : cases) {
                const Pyramid page = buildPyramid(
                    makeRaster(format, c.pageW, c.pageH, [&](int, int) { return colour; }));
                Surface s(std::min(c.w, 64), std::min(c.h, 64));
                for (int angle : {0, 90}) {
                    const PixelRect r =
                        angle == 0 ? PixelRect{0, 0, c.w, c.h} : PixelRect{0, -c.h, c.w, c.h};
                    drawScaled(s.view(), page, angle, r);
                    for (int y = 0; y < s.height; ++y)
                        for (int x = 0; x < s.width; ++x) {
                            const bool covered =
                                angle == 0 ? x < c.w && y < c.h : x < c.h && y < c.w;
                            if (!covered) continue;
                            ASSERT_EQ(s.at(x, y), colour)
                                << formatName(format) << " " << c.pageW << "x" << c.pageH << " to "
                                << c.w << "x" << c.h << " angle " << angle << " at " << x << ","
                                << y;
                        }
                }
            }
        }
}

// A one-pixel stroke on a page shrunk 3.3 times stays as grey of the same
// total ink, not dropped (nearest pixel) nor kept black (a thicker stroke).
TEST(Sampling, ThinStrokeShrinksToGreyKeepingItsInk) {
    for (int strokeX : {99, 100, 101, 102}) {
        const Pyramid page = buildPyramid(makeRaster(RasterFormat::Gray8, 330, 12, [&](int x, int) {
            return grey(x == strokeX ? 0 : 255);
        }));
        Surface s(100, 4);
        drawScaled(s.view(), page, 0, PixelRect{0, 0, 100, 4});
        for (int y = 0; y < 4; ++y) {
            int ink = 0, darkest = 0;
            for (int x = 0; x < 100; ++x) {
                const int dark = 255 - channel(s.at(x, y), 0);
                ink += dark;
                darkest = std::max(darkest, dark);
            }
            EXPECT_NEAR(ink, 255.0 * 100 / 330, 4) << "stroke at " << strokeX;
            EXPECT_GT(darkest, 30) << "stroke at " << strokeX;
            EXPECT_LT(darkest, 200) << "stroke at " << strokeX;
        }
    }
}

// Grey pages write grey opaque pixels; colour pages keep each channel.
TEST(Sampling, OutputPixelsAreOpaque) {
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        const Pyramid page = buildPyramid(noise(format, 37, 23, 4));
        for (PixelRect r :
             {PixelRect{0, 0, 37, 23}, PixelRect{0, 0, 13, 9}, PixelRect{0, 0, 90, 51}}) {
            Surface s(90, 51);
            drawScaled(s.view(), page, 0, r);
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    const Pixel p = s.at(x, y);
                    ASSERT_EQ(p >> 24, 0xFFu);
                    if (format == RasterFormat::Gray8) {
                        ASSERT_EQ(channel(p, 0), channel(p, 8));
                        ASSERT_EQ(channel(p, 0), channel(p, 16));
                    }
                }
        }
    }
}

TEST(Sampling, NothingToDrawLeavesTheSurface) {
    Surface s(5, 5);
    drawScaled(s.view(), Pyramid{}, 0, PixelRect{0, 0, 5, 5});
    drawScaled(PixelSurface{}, buildPyramid(noise(RasterFormat::Gray8, 4, 4, 5)), 0,
               PixelRect{0, 0, 5, 5});
    fillSurround(PixelSurface{}, 0, PixelRect{0, 0, 5, 5});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(s.at(x, y), kUntouched);
}

// Pre-render workers draw while the window draws: each thread has its own
// scratch, and draws large enough to be split find the helper thread busy
// with the other's, so concurrent draws of one page give the result of a
// draw made alone.
TEST(Sampling, ConcurrentDrawsOnDifferentSurfacesAgree) {
    const Pyramid page = buildPyramid(noise(RasterFormat::Rgb32, 600, 400, 6));
    const PixelRect rects[2] = {{0, -360, 510, 360}, {-40, -10, 900, 600}};
    const int angles[2] = {90, 180};
    Surface reference[2] = {Surface(360, 510), Surface(400, 300)};
    for (int i = 0; i < 2; ++i) drawScaled(reference[i].view(), page, angles[i], rects[i]);
    bool same[2] = {true, true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 30 && same[i]; ++round) {
                Surface s(reference[i].width, reference[i].height);
                drawScaled(s.view(), page, angles[i], rects[i]);
                same[i] = s.pixels == reference[i].pixels;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

// ---------------------------------------------------------------- kernels

// Every version of the inner loops this processor runs (plain, SSE2, AVX2,
// AVX-512) gives exactly the fixed-point sums: a row sum is the sum over the
// rows of (v << 8) * w >> 16 (for more than three rows the exact sum, rounded
// once), over row lengths that end in every way a vector step can.
TEST(Kernels, RowBlendsAreTheFixedPointSums) {
    using namespace render;
    std::mt19937 rng(21);
    for (int count = 1; count <= 5; ++count)
        for (int n : {1, 7, 16, 31, 32, 33, 95, 300}) {
            SCOPED_TRACE(std::to_string(count) + " rows of " + std::to_string(n));
            std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(count));
            std::vector<const std::uint8_t*> pointers;
            for (auto& r : rows) {
                for (int b = 0; b < n; ++b) r.push_back(static_cast<std::uint8_t>(rng()));
                pointers.push_back(r.data());
            }
            // Weights summing to one: the gaps between sorted random cuts.
            std::vector<int> cuts{0, kRowOne};
            for (int k = 1; k < count; ++k) cuts.push_back(int(rng() % (kRowOne + 1)));
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::uint16_t> weights;
            for (int k = 0; k < count; ++k)
                weights.push_back(static_cast<std::uint16_t>(cuts[k + 1] - cuts[k]));

            std::vector<std::uint16_t> want(static_cast<std::size_t>(n));
            for (int b = 0; b < n; ++b) {
                std::uint32_t sum = 0;
                for (int k = 0; k < count; ++k) {
                    const std::uint32_t v = rows[k][b], w = weights[k];
                    sum += count <= 3 ? (v << 8) * w >> 16 : v * w;
                }
                want[b] = static_cast<std::uint16_t>(count <= 3 ? sum : (sum + 128) >> 8);
            }
            for (Simd simd : supportedSimd()) {
                std::vector<std::uint16_t> out(static_cast<std::size_t>(n));
                std::vector<std::uint32_t> acc;
                blendRows(simd, pointers.data(), weights.data(), count, n, out.data(), acc,
                          RowsAhead{});
                ASSERT_EQ(out, want) << "version " << int(simd);
            }
        }
}

// The same for the horizontal pass: a channel is the sum over a pixel's taps
// of weight * row sum, rounded to 8 bits, with taps of one (1:1), two
// (enlarging), four (shrinking up to 3x, the widest step an AVX-512 window
// takes) and more, run either way; the long rows start steps at every place
// within a cache line of sums. The row sums past those used hold noise: they
// are weighed 0.
struct ColumnAxis {
    int src, dst, start, dir, n;
};
const ColumnAxis kColumnAxes[] = {
    {50, 50, 3, 1, 40},    {50, 50, 45, -1, 40},    {37, 90, 0, 1, 90},
    {37, 90, 89, -1, 90},  {135, 100, 0, 1, 100},   {201, 101, 99, -1, 97},
    {299, 100, 0, 1, 100}, {299, 100, 99, -1, 100}, {350, 100, 3, 1, 97},
    {1000, 37, 5, 1, 29},  {1500, 600, 7, 1, 590},  {1500, 600, 590, -1, 590}};

TEST(Kernels, ColumnBlendsAreTheFixedPointSums) {
    using namespace render;
    std::mt19937 rng(22);
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32})
        for (const ColumnAxis& a : kColumnAxes)
            for (int n : {a.n, a.n - 1, a.n - 3, a.n - 6}) {
                Taps t;
                buildTaps(t, a.src, a.dst, a.start, a.dir, n, kColumnOne);
                SCOPED_TRACE(formatName(format) + " " + std::to_string(a.src) + " to " +
                             std::to_string(a.dst) + ", " + std::to_string(n) + " pixels, " +
                             std::to_string(t.stride) + " taps");
                const int bpp = bytesPerPixel(format);
                std::vector<std::uint16_t> mid(
                    static_cast<std::size_t>((t.hi - t.lo) * bpp + midPadding(t, format)));
                for (auto& m : mid) m = static_cast<std::uint16_t>(rng() % ((255 << 7) + 1));

                std::vector<Pixel> want(static_cast<std::size_t>(n));
                for (int j = 0; j < n; ++j) {
                    std::uint8_t bytes[4] = {0, 0, 0, 0};
                    for (int c = 0; c < bpp; ++c) {
                        int sum = 0;
                        for (int k = 0; k < t.stride; ++k)
                            sum += t.weights[j * t.stride + k] *
                                   mid[(t.first[j] - t.lo + k) * bpp + c];
                        bytes[c] = static_cast<std::uint8_t>((sum + kColumnRound) >> kColumnShift);
                    }
                    Pixel p;
                    std::memcpy(&p, bytes, sizeof p);
                    want[j] = bpp == 1 ? grey(bytes[0]) : p | 0xFF000000u;
                }
                for (Simd simd : supportedSimd()) {
                    std::vector<Pixel> out(static_cast<std::size_t>(n));
                    blendColumns(simd, format, t, mid.data(), out.data(), n);
                    ASSERT_EQ(out, want) << "version " << int(simd);
                }
            }
}

// Colour summed into planes (AVX-512) gives the pixels of the interleaved
// passes, for every case the planes take: rows of one to three, taps of two
// and four either way, and row lengths that end in every way a step can.
TEST(Kernels, PlanarColourIsTheInterleavedDraw) {
    using namespace render;
    if (bestSimd() != Simd::Avx512) GTEST_SKIP() << "this processor has no AVX-512";
    std::mt19937 rng(23);
    for (const ColumnAxis& a : kColumnAxes)
        for (int n : {a.n, a.n - 1, a.n - 6})
            for (int count = 1; count <= 3; ++count) {
                Taps x;
                buildTaps(x, a.src, a.dst, a.start, a.dir, n, kColumnOne);
                if (!planarColourAvx512(x, count)) continue;
                SCOPED_TRACE(std::to_string(a.src) + " to " + std::to_string(a.dst) + ", " +
                             std::to_string(n) + " pixels from " + std::to_string(count) + " rows");
                const int pixels = x.hi - x.lo;
                std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(count));
                std::vector<const std::uint8_t*> pointers;
                for (auto& r : rows) {
                    for (int b = 0; b < 4 * pixels; ++b)
                        r.push_back(static_cast<std::uint8_t>(rng()));
                    pointers.push_back(r.data());
                }
                std::vector<std::uint16_t> weights;
                int left = kRowOne;
                for (int k = 0; k + 1 < count; ++k) {
                    weights.push_back(static_cast<std::uint16_t>(rng() % (left + 1)));
                    left -= weights.back();
                }
                weights.push_back(static_cast<std::uint16_t>(left));

                std::vector<std::uint16_t> mid(
                    static_cast<std::size_t>(4 * pixels + midPadding(x, RasterFormat::Rgb32)));
                std::vector<std::uint32_t> acc;
                blendRows(Simd::None, pointers.data(), weights.data(), count, 4 * pixels,
                          mid.data(), acc, RowsAhead{});
                std::vector<Pixel> want(static_cast<std::size_t>(n));
                blendColumns(Simd::None, RasterFormat::Rgb32, x, mid.data(), want.data(), n);

                // Each version writes its planes' sums and the pixels and
                // nothing around them.
                const int planeStride = pixels + kAvx512Window;
                for (bool fused : {false, fusedAvx512()}) {
                    SCOPED_TRACE(fused ? "VNNI and VBMI" : "AVX-512 alone");
                    constexpr std::uint16_t kUnused = 7;
                    std::vector<std::uint16_t> planes(static_cast<std::size_t>(3 * planeStride),
                                                      kUnused);
                    planarRowsAvx512(pointers.data(), weights.data(), count, pixels, planes.data(),
                                     planeStride, RowsAhead{}, fused);
                    for (int c = 0; c < 3; ++c)
                        for (int i = pixels; i < planeStride; ++i)
                            ASSERT_EQ(planes[c * planeStride + i], kUnused) << "plane " << c;
                    constexpr Pixel kAround = 0x12345678;
                    constexpr int kGuard = 16;
                    std::vector<Pixel> out(static_cast<std::size_t>(n + 2 * kGuard), kAround);
                    planarColumnsAvx512(x, planes.data(), planeStride, out.data() + kGuard, n,
                                        fused);
                    ASSERT_EQ(std::vector<Pixel>(out.begin() + kGuard, out.end() - kGuard), want);
                    ASSERT_EQ(std::count(out.begin(), out.end(), kAround), 2 * kGuard);
                }
            }
}

// A band of m destination rows lands turned: band pixel (k, i) on surface row
// firstRow + i, column column + k, and nothing else changes, for every
// version, one band, several, partial bands alone and after whole ones,
// lengths that end in every way a vector
// step can, band rows packed or further apart, and surfaces whose rows the
// band meets at a cache line's start (whole lines stored past the cache) or
// not.
TEST(Kernels, TurnedCopyPutsEveryBandPixelInPlace) {
    using namespace render;
    constexpr int kH = 110, kFirstRow = 3;
    struct Layout {
        int width;   // and stride, in pixels
        int column;  // the band's first column
    };
    constexpr Layout kLayouts[] = {{80, 7}, {96, 16}};  // the second on cache lines
    for (const Layout layout : kLayouts)
        for (Simd simd : supportedSimd())
            for (int m : {kBand, 5, 4 * kBand, 2 * kBand + 5})
                for (int n : {1, 4, 15, 16, 17, 33, 100})
                    for (int gap : {0, 3}) {
                        const int kW = layout.width, kColumn = layout.column;
                        const int pitch = n + gap;
                        SCOPED_TRACE("version " + std::to_string(int(simd)) + ", " +
                                     std::to_string(m) + " rows of " + std::to_string(n) +
                                     " pitch " + std::to_string(pitch) + ", surface " +
                                     std::to_string(kW) + " wide");
                        std::vector<Pixel> band(static_cast<std::size_t>(m) * pitch);
                        for (std::size_t b = 0; b < band.size(); ++b)
                            band[b] = static_cast<Pixel>(b + 1);
                        // From a cache line on, so that only the layout decides.
                        std::vector<Pixel> store(kW * kH + 16, 0);
                        Pixel* pixels =
                            store.data() + (0 - reinterpret_cast<std::uintptr_t>(store.data())) %
                                               64 / sizeof(Pixel);
                        const PixelSurface surface{pixels, kW, kH, kW};
                        copyTurned(simd, band.data(), static_cast<std::size_t>(pitch), n, m,
                                   surface, kFirstRow, kColumn);
                        for (int y = 0; y < kH; ++y)
                            for (int x = 0; x < kW; ++x) {
                                const int i = y - kFirstRow, k = x - kColumn;
                                const bool inBand = i >= 0 && i < n && k >= 0 && k < m;
                                ASSERT_EQ(pixels[y * kW + x], inBand ? band[k * pitch + i] : 0u)
                                    << "at " << x << ", " << y;
                            }
                    }
}

// ---------------------------------------------------------------- pyramid

TEST(Pyramid, HalvesAverageWhatExistsAtOddEdges) {
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        SCOPED_TRACE(formatName(format));
        const Raster base = noise(format, 141, 75, 8);
        const Pyramid p = buildPyramid(copyOf(base));
        ASSERT_EQ(p.levels.size(), 3u);  // 141x75, 71x38, 36x19
        const Raster* prev = &p.levels[0];
        for (std::size_t k = 1; k < p.levels.size(); ++k) {
            const Raster& level = p.levels[k];
            EXPECT_EQ(level.format, format);
            ASSERT_EQ(level.width, (prev->width + 1) / 2);
            ASSERT_EQ(level.height, (prev->height + 1) / 2);
            for (int y = 0; y < level.height; ++y)
                for (int x = 0; x < level.width; ++x)
                    ASSERT_EQ(rasterPixel(level, x, y),
                              meanOf(*prev, 2 * x, std::min(2 * x + 2, prev->width), 2 * y,
                                     std::min(2 * y + 2, prev->height)))
                        << "level " << k << " pixel " << x << "," << y;
            prev = &level;
        }
    }
}

TEST(Pyramid, StopsAtTheFirstLevelWithinSixtyFourPixels) {
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {64, 64, {{64, 64}}},
        {65, 3, {{65, 3}, {33, 2}}},
        {1000, 130, {{1000, 130}, {500, 65}, {250, 33}, {125, 17}, {63, 9}}},
        {1, 300, {{1, 300}, {1, 150}, {1, 75}, {1, 38}}},
    };
    for (const Case& c : cases) {
        const Pyramid p = buildPyramid(noise(RasterFormat::Gray8, c.w, c.h, 9));
        ASSERT_EQ(p.levels.size(), c.sizes.size()) << c.w << "x" << c.h;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            EXPECT_EQ(p.levels[k].width, c.sizes[k].first);
            EXPECT_EQ(p.levels[k].height, c.sizes[k].second);
        }
    }
    EXPECT_TRUE(buildPyramid(Raster{}).empty());
}

// A page held with its first level only gains the levels a draw of a given
// size samples, and that draw equals the draw from every level.
TEST(Pyramid, LevelsMadeOnDemandDrawAsTheWholePyramid) {
    struct Case {
        int w, h;       // frame rectangle
        size_t levels;  // held after the draw
    };
    const Case cases[] = {{700, 100, 1}, {500, 65, 2}, {300, 40, 2}, {120, 16, 4}, {3, 2, 5}};
    const Raster base = noise(RasterFormat::Gray8, 1000, 130, 31);
    const Pyramid whole = buildPyramid(copyOf(base));
    for (const Case& c : cases) {
        Pyramid held = firstLevelOf(copyOf(base));
        extendPyramid(held, c.w, c.h);
        EXPECT_EQ(held.levels.size(), c.levels) << c.w << "x" << c.h;
        Surface want(c.w, c.h), got(c.w, c.h);
        drawScaled(want.view(), whole, 0, PixelRect{0, 0, c.w, c.h});
        drawScaled(got.view(), held, 0, PixelRect{0, 0, c.w, c.h});
        EXPECT_EQ(got.pixels, want.pixels) << c.w << "x" << c.h;
    }
}

// A level turned has every pixel at its place with x and y swapped, in
// both formats, for sizes that end mid-band and mid-vector either way, and
// ones taken in several bands at once and in several parts.
TEST(Pyramid, TransposedSwapsEveryPixel) {
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32})
        for (auto [w, h] : {std::pair{1, 1}, {17, 3}, {40, 33}, {100, 16}, {5, 70}, {33, 200}}) {
            SCOPED_TRACE(formatName(format) + " " + std::to_string(w) + "x" + std::to_string(h));
            const Raster src = noise(format, w, h, 5);
            const Raster t = transposed(src);
            ASSERT_EQ(t.width, h);
            ASSERT_EQ(t.height, w);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(rasterPixel(t, y, x), rasterPixel(src, x, y)) << x << "," << y;
        }
}

// A page shown turned and drawn from turned copies of its levels, as an
// unturned page, gives the pixels of the draw that turns each pixel it
// makes: the same within one step of a channel, as the two passes round in
// the other order. Rectangles on and partly off the surface, at levels 1
// and 2 of a 300 x 200 page.
TEST(Pyramid, TurnedLevelsDrawAsTheTurnedDraw) {
    struct Case {
        int angle;
        PixelRect rect;  // in the frame of a 90 x 60 surface
    };
    const Case cases[] = {{90, {-10, -85, 120, 80}},
                          {90, {5, -70, 70, 45}},
                          {270, {-50, -10, 120, 80}},
                          {270, {-55, 3, 70, 45}}};
    for (RasterFormat format : {RasterFormat::Gray8, RasterFormat::Rgb32}) {
        const Raster base = noise(format, 300, 200, 17);
        for (const Case& c : cases) {
            SCOPED_TRACE(formatName(format) + " at " + std::to_string(c.angle) + ", " +
                         std::to_string(c.rect.width) + "x" + std::to_string(c.rect.height));
            const Pyramid plain = buildPyramid(copyOf(base));
            Pyramid turned = buildPyramid(copyOf(base));
            turnLevels(turned, c.rect.width, c.rect.height);
            const std::size_t level = levelFor(turned, c.rect.width, c.rect.height);
            ASSERT_GT(level, 0u);
            ASSERT_FALSE(turned.turned[level].empty());
            Surface want(90, 60), got(90, 60);
            drawScaled(want.view(), plain, c.angle, c.rect, Surround::White);
            drawScaled(got.view(), turned, c.angle, c.rect, Surround::White);
            ASSERT_TRUE(got.paddingIntact());
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 90; ++x)
                    for (int shift : {0, 8, 16, 24})
                        ASSERT_NEAR(channel(got.at(x, y), shift), channel(want.at(x, y), shift), 1)
                            << "at " << x << "," << y;
        }
    }
}

// The shrinking taps by their definition: destination pixel d covers source
// [d * src / dst, (d + 1) * src / dst), and each weight is the step of the
// rounded running overlap; over axes long and short, either way, from
// starts anywhere.
TEST(Taps, ShrinkingTapsAreTheRoundedOverlaps) {
    using namespace render;
    using i64 = std::int64_t;
    std::mt19937 rng(41);
    for (int round = 0; round < 300; ++round) {
        const int src = 2 + static_cast<int>(rng() % (round < 200 ? 3000 : 200000));
        const int dst = 1 + static_cast<int>(rng() % (src - 1));
        const int dir = rng() % 2 ? 1 : -1;
        const int n = 1 + static_cast<int>(rng() % std::min(dst, 700));
        const int start = dir > 0 ? static_cast<int>(rng() % (dst - n + 1))
                                  : n - 1 + static_cast<int>(rng() % (dst - n + 1));
        Taps t;
        buildTaps(t, src, dst, start, dir, n, kColumnOne);
        SCOPED_TRACE(std::to_string(src) + " to " + std::to_string(dst) + " from " +
                     std::to_string(start) + " dir " + std::to_string(dir));
        for (int j = 0; j < n; ++j) {
            const i64 a = i64{start + dir * j} * src, b = a + src;
            const i64 i0 = a / dst;
            ASSERT_EQ(t.first[j], i0) << j;
            ASSERT_EQ(t.count[j], (b + dst - 1) / dst - i0) << j;
            i64 covered = 0, rounded = 0;
            for (int k = 0; k < t.stride; ++k) {
                i64 w = 0;
                if (k < t.count[j]) {
                    covered += std::min(b, (i0 + k + 1) * dst) - std::max(a, (i0 + k) * dst);
                    const i64 next = (covered * kColumnOne + src / 2) / src;
                    w = next - rounded;
                    rounded = next;
                }
                ASSERT_EQ(t.weights[static_cast<std::size_t>(j) * t.stride + k], w)
                    << j << "," << k;
            }
        }
    }
}

}  // namespace
}  // namespace vftv::imaging
