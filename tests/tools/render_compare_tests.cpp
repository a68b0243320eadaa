// What vftv-render paints after opening a file (fit to an 800 x 600 client),
// compared with ImageMagick's resize of the same page, and the drawing of
// bilevel text and of a fax page with unequal resolutions.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace {

using vftv::test::FixturePage;
using vftv::test::RgbImage;
using vftv::test::TempDir;

// The draw rectangle and display size from vftv-render's state line.
struct State {
    int drawX = 0, drawY = 0, drawW = 0, drawH = 0;
    int imageW = 0, imageH = 0, angle = -1;
};

std::optional<int> jsonInt(const std::string& json, const std::string& key) {
    const std::regex re("\"" + key + "\":(-?[0-9]+)");
    std::smatch m;
    if (!std::regex_search(json, m, re)) return std::nullopt;
    return std::stoi(m[1].str());
}

// Opens `file` in vftv-render (fitted into 800 x 600), writes the client area
// to `png` and returns the state; fails the test when the tool fails.
std::optional<State> render(const std::filesystem::path& file, const std::filesystem::path& png,
                            const std::string& ops = "") {
    const auto r = vftv::test::runCommand(vftv::test::shellQuote(vftv::test::renderTool()) + " " +
                                          vftv::test::shellQuote(file.string()) +
                                          (ops.empty() ? "" : " --ops " + ops) + " --png " +
                                          vftv::test::shellQuote(png.string()) + " --state");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    if (r.exitCode != 0) return std::nullopt;
    State s;
    int* const fields[] = {&s.drawX, &s.drawY, &s.drawW, &s.drawH, &s.imageW, &s.imageH, &s.angle};
    const char* const keys[] = {"drawX", "drawY", "drawW", "drawH", "imageW", "imageH", "angle"};
    for (int i = 0; i < 7; ++i) {
        const auto v = jsonInt(r.out, keys[i]);
        EXPECT_TRUE(v.has_value()) << keys[i] << " missing from " << r.out;
        if (!v) return std::nullopt;
        *fields[i] = *v;
    }
    return s;
}

RgbImage crop(const RgbImage& img, int x, int y, int w, int h) {
    RgbImage out;
    out.width = w;
    out.height = h;
    out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int row = 0; row < h; ++row)
        std::copy_n(img.rgb.begin() + ((static_cast<std::ptrdiff_t>(y) + row) * img.width + x) * 3,
                    w * 3, out.rgb.begin() + static_cast<std::ptrdiff_t>(row) * w * 3);
    return out;
}

// The painted page: the client area cut to the draw rectangle (angle 0).
std::optional<RgbImage> paintedPage(const std::filesystem::path& png, const State& s) {
    const auto client = vftv::test::readPng(png);
    EXPECT_TRUE(client.has_value()) << "cannot read " << png;
    if (!client) return std::nullopt;
    EXPECT_EQ(s.angle, 0);
    EXPECT_GE(s.drawX, 0);
    EXPECT_GE(s.drawY, 0);
    EXPECT_LE(s.drawX + s.drawW, client->width);
    EXPECT_LE(s.drawY + s.drawH, client->height);
    if (s.drawX < 0 || s.drawY < 0 || s.drawX + s.drawW > client->width ||
        s.drawY + s.drawH > client->height)
        return std::nullopt;
    return crop(*client, s.drawX, s.drawY, s.drawW, s.drawH);
}

// Mean absolute difference per channel and its 99th percentile: the mean
// catches a tint or a blur, the percentile a shifted or turned picture.
struct Measure {
    double mean = 255;
    int p99 = 255;
};

Measure measure(const RgbImage& a, const RgbImage& b) {
    Measure m;
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return m;
    std::vector<int> histogram(256, 0);
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        ++histogram[static_cast<std::size_t>(d)];
        sum += d;
    }
    m.mean = sum / static_cast<double>(a.rgb.size());
    const auto limit =
        static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(a.rgb.size())));
    std::size_t seen = 0;
    for (int d = 0; d < 256; ++d) {
        seen += static_cast<std::size_t>(histogram[static_cast<std::size_t>(d)]);
        if (seen >= limit) {
            m.p99 = d;
            break;
        }
    }
    return m;
}

// ---------------------------------------------------------------- against ImageMagick

struct CorpusCase {
    const char* name;
    const char* file;
    bool enlarged;  // the fit enlarges the page (bilinear) rather than shrinking it (averages)
    double maxMean;
    int maxP99;
};

// Shrinks are compared with ImageMagick's box filter, enlargements with its
// triangle (bilinear) filter; both read the page independently. The bounds
// leave room for the two box filters' different edge weights (and the
// pyramid's halvings) but not for a shifted, turned, tinted or
// nearest-pixel picture.
const CorpusCase kCorpusCases[] = {
    // Measured: 0.99 / 7; nearest-pixel sampling gives 1.97 / 14, a shift by
    // one pixel 4.0 / 33.
    {"PhotoShrunk", "twelvemonkeys-marbles.tif", false, 1.5, 11},
    // Measured: 3.0 / 28 (here the pyramid's level blurs more than one box);
    // nearest pixel 6.5 / 58, one pixel off 11 / 102.
    {"TiledJpegShrunkFivefold", "libvips-CMU-1-Small-Region.svs.tif", false, 4.0, 40},
    // A test chart of fine lines, where box filters differ most. Measured:
    // 6.1 / 53; one pixel off 11 / 85, a mirrored page far more.
    {"GreyChartShrunk", "twelvemonkeys-36-tiff-8-bit-gray-jpeg.tif", false, 7.5, 65},
    {"GreyPhotoEnlarged", "twelvemonkeys-f14.tif", true, 1.0, 4},
    {"SmallPhotoEnlarged", "commons-imaging-Oregon_Scientific_DS6639_-_DSC_0307_-_small.tif", true,
     1.0, 4},
    {"SmallGreyEnlarged", "golang-image-video-001-gray.tiff", true, 1.0, 4},
};

class AgainstImageMagick : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(AgainstImageMagick, FittedPageMatchesTheResizedPage) {
    const CorpusCase& c = GetParam();
    VFTV_REQUIRE_CORPUS(corpus);
    if (!vftv::test::haveTool("/usr/bin/convert")) GTEST_SKIP() << "no /usr/bin/convert";
    const auto file = corpus / c.file;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus lacks " << c.file;
    TempDir dir;
    const auto state = render(file, dir / "client.png");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->drawW > state->imageW, c.enlarged)
        << "the case no longer " << (c.enlarged ? "enlarges" : "shrinks");
    const auto ours = paintedPage(dir / "client.png", *state);
    ASSERT_TRUE(ours);
    const std::string size =
        std::to_string(state->drawW) + "x" + std::to_string(state->drawH) + "!";
    const auto theirs =
        vftv::test::imageMagickPage(file, 0,
                                    std::string("-background white -alpha remove -filter ") +
                                        (c.enlarged ? "Triangle" : "Box") + " -resize " + size);
    ASSERT_TRUE(theirs) << "ImageMagick cannot read " << c.file;
    const Measure m = measure(*ours, *theirs);
    EXPECT_LE(m.mean, c.maxMean) << "mean absolute difference per channel";
    EXPECT_LE(m.p99, c.maxP99) << "99th percentile of the absolute differences";
    RecordProperty("mean_difference", std::to_string(m.mean));
    RecordProperty("p99_difference", std::to_string(m.p99));
}

INSTANTIATE_TEST_SUITE_P(Corpus, AgainstImageMagick, ::testing::ValuesIn(kCorpusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- turned pages

// Where the page lands on the client at each angle: the draw rectangle is in
// the frame turned by the angle about the client's top-left corner.
struct ClientBox {
    int x, y, w, h;
};

ClientBox clientBox(const State& s) {
    switch (s.angle) {
        case 90:
            return {-(s.drawY + s.drawH), s.drawX, s.drawH, s.drawW};
        case 180:
            return {-(s.drawX + s.drawW), -(s.drawY + s.drawH), s.drawW, s.drawH};
        case 270:
            return {s.drawY, -(s.drawX + s.drawW), s.drawH, s.drawW};
        default:
            return {s.drawX, s.drawY, s.drawW, s.drawH};
    }
}

struct TurnCase {
    const char* name;
    const char* ops;
    int degrees;  // clockwise, as ImageMagick's -rotate takes it
    const char* file;
    bool enlarged;
    double maxMean;
    int maxP99;
};

// A fitted page turned by quarter turns matches ImageMagick's rotation of the
// page resized to the same box. Turned, the photo shrinks 2.4 times instead of
// 1.8, where the pyramid's halving blurs a little more than one box filter:
// measured 2.2 / 17, the same as unturned at that scale; one pixel off gives
// 4.4 / 33 and more.
const TurnCase kTurnCases[] = {
    {"PhotoRight", "rotr", 90, "twelvemonkeys-marbles.tif", false, 3.0, 24},
    {"PhotoHalf", "rotr,rotr", 180, "twelvemonkeys-marbles.tif", false, 1.5, 11},
    {"PhotoLeft", "rotl", 270, "twelvemonkeys-marbles.tif", false, 3.0, 24},
    {"EnlargedRight", "rotr", 90, kCorpusCases[4].file, true, 1.0, 4},
    {"EnlargedLeft", "rotl", 270, kCorpusCases[4].file, true, 1.0, 4},
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class TurnedAgainstImageMagick : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnedAgainstImageMagick, TurnedFittedPageMatchesTheRotatedPage) {
    const TurnCase& c = GetParam();
    VFTV_REQUIRE_CORPUS(corpus);
    if (!vftv::test::haveTool("/usr/bin/convert")) GTEST_SKIP() << "no /usr/bin/convert";
    const auto file = corpus / c.file;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus lacks " << c.file;
    TempDir dir;
    const auto state = render(file, dir / "client.png", c.ops);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->angle, c.degrees);
    const auto client = vftv::test::readPng(dir / "client.png");
    ASSERT_TRUE(client);
    const ClientBox box = clientBox(*state);
    ASSERT_GE(box.x, 0);
    ASSERT_GE(box.y, 0);
    ASSERT_LE(box.x + box.w, client->width);
    ASSERT_LE(box.y + box.h, client->height);
    const RgbImage ours = crop(*client, box.x, box.y, box.w, box.h);
    const std::string args = std::string("-background white -alpha remove -rotate ") +
                             std::to_string(c.degrees) + " -filter " +
                             (c.enlarged ? "Triangle" : "Box") + " -resize " +
                             std::to_string(box.w) + "x" + std::to_string(box.h) + "!";
    const auto theirs = vftv::test::imageMagickPage(file, 0, args);
    ASSERT_TRUE(theirs) << "ImageMagick cannot read " << c.file;
    const Measure m = measure(ours, *theirs);
    EXPECT_LE(m.mean, c.maxMean) << "mean absolute difference per channel";
    EXPECT_LE(m.p99, c.maxP99) << "99th percentile of the absolute differences";
}

INSTANTIATE_TEST_SUITE_P(Corpus, TurnedAgainstImageMagick, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- bilevel text

// A page of thin strokes, one or two pixels wide, on white: the kind of
// scan or fax whose text a sampler that picks pixels would break up.
struct Stroke {
    int x0, y0, x1, y1;  // bounding box, half-open
};

struct TextPage {
    int width, height;
    std::vector<std::uint8_t> ink;  // 1 where black
    std::vector<Stroke> strokes;
    bool black(int x, int y) const {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] != 0;
    }
};

TextPage textPage(int width, int height) {
    TextPage p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0), {}};
    const auto set = [&](int x, int y) { p.ink[std::size_t(y) * width + x] = 1; };
    constexpr int kLength = 30;
    int kind = 0;
    for (int y0 = 60; y0 + kLength + 2 < height - 40; y0 += 78)
        for (int x0 = 40; x0 + kLength + 2 < width - 40; x0 += 47, kind = (kind + 1) % 5) {
            Stroke s{x0, y0, x0, y0};
            switch (kind) {
                case 0:  // vertical, one pixel
                case 1:  // vertical, two pixels
                    for (int t = 0; t < kLength; ++t)
                        for (int w = 0; w <= kind; ++w) set(x0 + w, y0 + t);
                    s = {x0, y0, x0 + kind + 1, y0 + kLength};
                    break;
                case 2:  // horizontal, one pixel
                case 3:  // horizontal, two pixels
                    for (int t = 0; t < kLength; ++t)
                        for (int w = 0; w <= kind - 2; ++w) set(x0 + t, y0 + w);
                    s = {x0, y0, x0 + kLength, y0 + kind - 1};
                    break;
                default:  // diagonal, one pixel
                    for (int t = 0; t < kLength; ++t) set(x0 + t, y0 + t);
                    s = {x0, y0, x0 + kLength, y0 + kLength};
                    break;
            }
            p.strokes.push_back(s);
        }
    return p;
}

FixturePage bilevelPage(const TextPage& text, std::uint16_t compression) {
    FixturePage f;
    f.width = static_cast<std::uint32_t>(text.width);
    f.height = static_cast<std::uint32_t>(text.height);
    f.bitsPerSample = 1;
    f.photometric = PHOTOMETRIC_MINISWHITE;  // as faxes are stored: 1 is black
    f.compression = compression;
    f.sample = [&text](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
        return text.black(static_cast<int>(x), static_cast<int>(y)) ? 1 : 0;
    };
    return f;
}

int darkness(const RgbImage& img, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 3;
    return 255 - (img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2]) / 3;
}

// Shrunk more than five times to fit, every stroke still shows as a grey mark
// in its place, and the page keeps its ink (the sum of darkness scales with
// the area), instead of strokes dropping out or thickening to black.
TEST(BilevelText, ShrunkStrokesStayAsGreyAndKeepTheirInk) {
    TempDir dir;
    const TextPage text = textPage(2400, 3200);
    ASSERT_TRUE(
        vftv::test::writeFixtureTiff(dir / "text.tif", {bilevelPage(text, COMPRESSION_CCITTFAX4)}));
    const auto state = render(dir / "text.tif", dir / "client.png");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->drawH, 600);
    ASSERT_EQ(state->drawW, 450);
    const auto ours = paintedPage(dir / "client.png", *state);
    ASSERT_TRUE(ours);

    const double sx = double(state->drawW) / text.width;
    const double sy = double(state->drawH) / text.height;
    double pageInk = 0;
    for (std::uint8_t b : text.ink) pageInk += b * 255.0;
    double drawnInk = 0;
    for (int y = 0; y < ours->height; ++y)
        for (int x = 0; x < ours->width; ++x) drawnInk += darkness(*ours, x, y);
    EXPECT_NEAR(drawnInk / (pageInk * sx * sy), 1.0, 0.03) << "ink kept through the shrink";

    int lost = 0, black = 0;
    for (const Stroke& s : text.strokes) {
        // Where the stroke lands, widened by a pixel: a level of the pyramid
        // may spread a stroke over its neighbour.
        const int x0 = int(std::floor(s.x0 * sx)) - 1, x1 = int(std::ceil(s.x1 * sx)) + 1;
        const int y0 = int(std::floor(s.y0 * sy)) - 1, y1 = int(std::ceil(s.y1 * sy)) + 1;
        int darkest = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) darkest = std::max(darkest, darkness(*ours, x, y));
        if (darkest < 20) ++lost;
        if (darkest > 200) ++black;
    }
    EXPECT_EQ(lost, 0) << "strokes without a visible mark, of " << text.strokes.size();
    EXPECT_EQ(black, 0) << "thin strokes drawn black rather than grey";
}

// ---------------------------------------------------------------- fax resolution

// A standard-resolution fax page, 1728 x 1100 pixels at 204 x 98 dpi, is
// shown 830 x 1100 (its pixels are twice as tall as wide) and drawn in that
// shape: the page's border lands on the edges of the draw rectangle, and the
// picture matches ImageMagick's resize of the pixels to that rectangle.
TEST(FaxResolution, StandardFaxIsDrawnInItsTrueShape) {
    TempDir dir;
    const TextPage text = [] {
        TextPage t = textPage(1728, 1100);
        for (int x = 0; x < t.width; ++x)
            for (int w = 0; w < 8; ++w)
                t.ink[std::size_t(w) * t.width + x] =
                    t.ink[std::size_t(t.height - 1 - w) * t.width + x] = 1;
        for (int y = 0; y < t.height; ++y)
            for (int w = 0; w < 16; ++w)
                t.ink[std::size_t(y) * t.width + w] =
                    t.ink[std::size_t(y) * t.width + t.width - 1 - w] = 1;
        return t;
    }();
    FixturePage fax = bilevelPage(text, COMPRESSION_CCITTFAX3);
    fax.xResolution = 204;
    fax.yResolution = 98;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "fax.tif", {fax}));
    const auto state = render(dir / "fax.tif", dir / "client.png");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->imageW, 830);
    EXPECT_EQ(state->imageH, 1100);
    EXPECT_EQ(state->drawH, 600);
    EXPECT_EQ(state->drawW, 830 * 600 / 1100);

    const auto client = vftv::test::readPng(dir / "client.png");
    ASSERT_TRUE(client);
    const int midY = state->drawY + state->drawH / 2;
    const int midX = state->drawX + state->drawW / 2;
    // Inside the rectangle's edges the border is dark; just outside, white.
    EXPECT_GT(darkness(*client, state->drawX, midY), 200);
    EXPECT_GT(darkness(*client, state->drawX + state->drawW - 1, midY), 200);
    EXPECT_GT(darkness(*client, midX, state->drawY), 200);
    EXPECT_GT(darkness(*client, midX, state->drawY + state->drawH - 1), 200);
    EXPECT_EQ(darkness(*client, state->drawX - 1, midY), 0);
    EXPECT_EQ(darkness(*client, state->drawX + state->drawW, midY), 0);

    if (!vftv::test::haveTool("/usr/bin/convert")) GTEST_SKIP() << "no /usr/bin/convert";
    const auto ours = paintedPage(dir / "client.png", *state);
    ASSERT_TRUE(ours);
    const auto theirs =
        vftv::test::imageMagickPage(dir / "fax.tif", 0,
                                    "-filter Box -resize " + std::to_string(state->drawW) + "x" +
                                        std::to_string(state->drawH) + "!");
    ASSERT_TRUE(theirs);
    const Measure m = measure(*ours, *theirs);
    // Measured: 0.86 / 32 (a mostly white page; the differences sit on the strokes).
    EXPECT_LE(m.mean, 1.5) << "mean absolute difference per channel";
    EXPECT_LE(m.p99, 45) << "99th percentile of the absolute differences";
    RecordProperty("mean_difference", std::to_string(m.mean));
    RecordProperty("p99_difference", std::to_string(m.p99));
}

}  // namespace
