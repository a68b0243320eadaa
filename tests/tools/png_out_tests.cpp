// vftv-render's PNG writer: what it writes reads back, through ImageMagick,
// as the very pixels it was given, as grey where every pixel is grey.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "png_out.h"
#include "tests/common/test_support.h"

namespace {

using vftv::test::TempDir;

struct Case {
    const char* name;
    int width;
    int height;
    int stride;  // pixels from one row to the next
    std::function<std::uint32_t(int x, int y)> pixel;
    bool grey;  // written as grey
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::uint32_t greyPixel(std::uint32_t v) {
    v &= 0xFF;
    return 0xFF000000u | v << 16 | v << 8 | v;
}

// Text-like runs of black on white, with steps of every size between
// neighbours (the sub filter wraps below zero and past 255).
std::uint32_t faxLike(int x, int y) {
    return greyPixel((x / 7 + y / 5) % 3 == 0 ? 0 : (x * y) % 11 == 0 ? 255 : 255 - x % 256);
}

std::uint32_t colour(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>((x * 37) & 0xFF) << 16 |
           static_cast<std::uint32_t>((y * 91 + x) & 0xFF) << 8 |
           static_cast<std::uint32_t>((x ^ y) & 0xFF);
}

const Case kCases[] = {
    {"FaxLikeGrey", 640, 480, 640, faxLike, true},
    {"Colour", 333, 211, 333, colour, false},
    // Only the last pixel of the last row is not grey: the page is colour.
    {"GreyButTheLastPixel", 300, 301, 300,
     [](int x, int y) { return x == 299 && y == 300 ? 0xFF102030u : faxLike(x, y); }, false},
    // Only the first row holds colour.
    {"ColourFirstRowOnly", 120, 90, 120,
     [](int x, int y) { return y == 0 ? colour(x, y) : greyPixel(x); }, false},
    // Rows further apart than the width: what lies between is no pixel.
    {"StrideWiderThanRow", 50, 40, 64, colour, false},
    {"OneRow", 97, 1, 97, faxLike, true},
    {"OneColumn", 1, 73, 1, colour, false},
    {"AllWhite", 1280, 960, 1280, [](int, int) { return 0xFFFFFFFFu; }, true},
};

class PngOut : public ::testing::TestWithParam<Case> {};

TEST_P(PngOut, ReadsBackAsTheSamePixels) {
    const Case& c = GetParam();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.stride) * c.height, 0xFF00FF00u);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            pixels[static_cast<std::size_t>(y) * c.stride + x] = c.pixel(x, y);
    TempDir dir;
    const auto png = dir / "out.png";
    ASSERT_TRUE(
        vftv::render::writePngRgb(png.string(), pixels.data(), c.width, c.height, c.stride));

    // The colour type in the header: 0 grey, 2 RGB.
    std::ifstream in(png, std::ios::binary);
    std::vector<char> head(26);
    ASSERT_TRUE(in.read(head.data(), static_cast<std::streamsize>(head.size())));
    EXPECT_EQ(head[25], c.grey ? 0 : 2);

    const auto read = vftv::test::readPng(png);
    ASSERT_TRUE(read.has_value()) << "ImageMagick cannot read it";
    ASSERT_EQ(read->width, c.width);
    ASSERT_EQ(read->height, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint32_t p = c.pixel(x, y);
            const std::uint8_t* got = &read->rgb[(static_cast<std::size_t>(y) * c.width + x) * 3];
            const bool same =
                got[0] == ((p >> 16) & 0xFF) && got[1] == ((p >> 8) & 0xFF) && got[2] == (p & 0xFF);
            if (!same && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " differs";
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, PngOut, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file already at the path, longer or shorter than the image, ends up as
// just the image, byte for byte what a fresh file gets.
TEST(PngOverAFile, IsTheSameBytesAsAFreshFile) {
    std::vector<std::uint32_t> pixels(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) pixels[static_cast<std::size_t>(y) * 64 + x] = colour(x, y);
    TempDir dir;
    const auto fresh = dir / "fresh.png";
    ASSERT_TRUE(vftv::render::writePngRgb(fresh.string(), pixels.data(), 64, 48, 64));
    const std::string want = vftv::test::readText(fresh);
    for (const std::size_t old : {std::size_t{0}, want.size() / 2, want.size() * 3}) {
        SCOPED_TRACE("over " + std::to_string(old) + " bytes");
        const auto over = dir / "over.png";
        vftv::test::writeText(over, std::string(old, '\x5a'));
        ASSERT_TRUE(vftv::render::writePngRgb(over.string(), pixels.data(), 64, 48, 64));
        EXPECT_EQ(vftv::test::readText(over), want);
    }
}

TEST(PngOutFailure, NothingToWriteOrNowhereToWriteItFails) {
    const std::vector<std::uint32_t> pixels(16, 0xFFFFFFFFu);
    TempDir dir;
    const std::string path = (dir / "out.png").string();
    EXPECT_FALSE(vftv::render::writePngRgb(path, nullptr, 4, 4, 4));
    EXPECT_FALSE(vftv::render::writePngRgb(path, pixels.data(), 0, 4, 4));
    EXPECT_FALSE(vftv::render::writePngRgb(path, pixels.data(), 4, 4, 3));
    EXPECT_FALSE(
        vftv::render::writePngRgb((dir / "no" / "out.png").string(), pixels.data(), 4, 4, 4));
}

}  // namespace
