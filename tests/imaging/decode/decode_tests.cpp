// Page decoding of small fixtures written at test time, one per kind of page,
// with the pixels they must give.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"
#include "tests/imaging/decode/raster_pixels.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;
using Rgb = std::array<int, 3>;
using Sample = std::function<std::uint64_t(std::uint32_t, std::uint32_t, std::uint16_t)>;

// A grey level is widened to three equal channels, so Gray8 and Rgb32 rasters can be held against
// the same kind of expected value.
Rgb grey(int v) {
    return {v, v, v};
}

// v of `bits` bits scaled to 0..255, rounded.
int scaled(std::uint64_t v, int bits) {
    // The largest value of the depth maps to 255 exactly. In 4 bits, 7 gives 7 * 255 / 15 = 119;
    // in 12 bits, 2048 gives 127.53 and rounds to 128. Working in double keeps the product exact
    // up to the 32-bit samples used below.
    const double max = std::ldexp(1.0, bits) - 1.0;
    return static_cast<int>(std::lround(static_cast<double>(v) * 255.0 / max));
}
// Blends a colour that is not multiplied by its alpha over a white page. With c = 100 and a = 51
// the sum is (5100 + 255 * 204) / 255 = 224; a = 0 gives 255 whatever the colour.
int overWhiteUnassociated(int c, int a) {
    return static_cast<int>(std::lround((c * a + 255.0 * (255 - a)) / 255.0));
}
// The colour already carries its alpha, so what is left is to add the white that shows through.
// The pixel above, premultiplied, is c = 20 with a = 51 and again gives 20 + 204 = 224. The cap
// takes effect where c is larger than a.
int overWhiteAssociated(int c, int a) {
    return std::min(255, c + 255 - a);
}
// Both arguments are amounts of ink, 255 being full cover, and the light left by the colour ink is
// multiplied by the light left by black. Ink 51 under black 51 gives 204 * 204 / 255 = 163.2, so
// 163; full ink of either kind gives 0.
int inkToLight(int ink, int black) {
    return static_cast<int>(std::lround((255 - ink) * (255 - black) / 255.0));
}

// A deterministic spread of values for channel `c` at (x, y), below 2^bits.
std::uint64_t pattern(std::uint32_t x, std::uint32_t y, std::uint16_t c, int bits) {
    // The products are 32-bit unsigned and wrap around by definition, so the same arguments give
    // the same value on each platform and the expected pixels can be recomputed instead of stored.
    // Pixel (1, 0) of channel 0 is 0x9E3779B1, which in 8 bits is 0xB1 = 177.
    const std::uint64_t v = (x * 2654435761u) ^ (y * 40503u) ^ (c * 977u) ^ (x * y * 131u);
    // Depths below 64 keep the low bits. A shift by 64 would be undefined, so that depth has its
    // own branch, which also spreads the 32-bit value over the upper half.
    return bits >= 64 ? v * 0x9E3779B97F4A7C15ull : v & ((std::uint64_t{1} << bits) - 1);
}

// Starting point of the fixtures built in this document: it sets size, depth, samples and
// photometric, and the tests then change compression, layout, orientation or tags on the returned
// copy. `sample` is called with x, y and channel and returns the raw stored bits, not a colour.
FixturePage page(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t spp,
                 std::uint16_t photometric, Sample sample) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.bitsPerSample = bits;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.rowsPerStrip = 3;  // several strips, the last one short
    p.sample = std::move(sample);
    return p;
}

// Colormap of 2^bits entries: red rises with the index, green falls, blue is an
// odd 16-bit value so that rounding to 8 bits shows.
std::vector<std::uint16_t> colormap(int bits) {
    // The map is laid out as TIFF wants it: all n reds, then all n greens, then all n blues, not
    // triples per entry.
    const std::size_t n = std::size_t{1} << bits;
    std::vector<std::uint16_t> map(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The ramp reaches both ends at every depth: index 0 gives 0 and index n - 1 gives 65535.
        // With 1 bit, n - 1 is 1; with 16 bits the entry equals its index. n must be at least 2,
        // or this divides by zero.
        map[i] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
        map[n + i] = static_cast<std::uint16_t>(65535 - map[i]);
        // Index 0 gives 300, which rounds to 1 in 8 bits, and index 1 gives 8219, which rounds to
        // 32. Cutting off the low byte instead would give 31 for 8219, so truncation shows up as a
        // wrong pixel.
        map[2 * n + i] = static_cast<std::uint16_t>((i * 7919 + 300) & 0xFFFF);
    }
    return map;
}
Rgb paletteColour(const std::vector<std::uint16_t>& map, std::size_t index) {
    // The entry count is recovered from the size, since the map is three runs of equal length.
    // `index` has to be below n; a larger one would read from the next channel's run or past the
    // end.
    const std::size_t n = map.size() / 3;
    return {scaled(map[index], 16), scaled(map[n + index], 16), scaled(map[2 * n + index], 16)};
}

// The status starts as a failure, so a file that cannot be opened or a page that cannot be reached
// is not mistaken for a decoded one.
struct Decoded {
    Status status = Status::GenericError;
    PageInfo info;
    Raster raster;
};

// Runs the whole read path on a fresh handle: open, move to the zero-based page, read its info,
// decode it. The status is that of the first step that failed.
Decoded decodeFile(const std::filesystem::path& path, int pageIndex = 0) {
    Decoded d;
    // Declared before the handle, so that it is destroyed after the handle that was opened with
    // it.
    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    // Both failures leave the initial GenericError and an untouched raster. The null test has to
    // come first, as the directory call needs an open handle.
    if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(pageIndex))) return d;
    d.status = readPageInfo(tif.get(), d.info);
    // The info read here describes the directory the handle now stands on, which decodePage relies
    // on; it is not called when reading the info failed.
    if (d.status == Status::Ok) d.status = decodePage(tif.get(), d.info, d.raster);
    return d;
}

// Reads one pixel in either raster format as plain channels. The coordinates are not checked, so
// they must lie inside the raster.
Rgb pixelAt(const Raster& r, int x, int y) {
    const std::uint8_t* row = r.row(y);
    if (r.format == RasterFormat::Gray8) return grey(row[x]);
    std::uint32_t px;
    // The four bytes are copied into an integer, which avoids reading through a pointer of the
    // wrong type. The channels then come from the integer's value: alpha in the top byte, then
    // red, green and blue, so 0xFF102030 is (16, 32, 48).
    std::memcpy(&px, row + x * 4, 4);
    // This check does not stop the test, so the colour is still returned and compared when the
    // alpha byte is wrong.
    EXPECT_EQ(px >> 24, 0xFFu) << "Rgb32 pixels are opaque";
    return {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
}

// Compares every pixel; reports the first few that differ.
void expectPixels(const Raster& r, const std::function<Rgb(std::uint32_t, std::uint32_t)>& expected,
                  int tolerance = 0) {
    // Counts differing channels, not pixels: one pixel that is wrong in red, green and blue uses
    // up three of the five messages. The counter is touched only on a mismatch, because && stops
    // at the first false operand.
    int reported = 0;
    // The walk follows the raster's own size, so it says nothing about whether that size is right.
    // The tests of page kinds and orientation assert the size separately for that reason.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const Rgb got = pixelAt(r, x, y);
            const Rgb want = expected(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - want[c]) > tolerance && reported++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": got "
                                  << got[c] << ", want " << want[c];
        }
}

// ---------------------------------------------------------------------------
// One fixture per kind of page.

struct KindCase {
    // Becomes part of the googletest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // The fixture is built when the test runs, not when the table is filled, so the table holds
    // closures instead of page data.
    std::function<FixturePage()> make;
    RasterFormat format;
    // Expected colour of stored pixel (x, y) (these fixtures carry no orientation).
    std::function<Rgb(std::uint32_t, std::uint32_t)> expected;
    // Handed to the fixture writer, which then writes the file as BigTIFF.
    bool bigTiff = false;
    // Largest difference allowed per channel, in 8-bit levels. Zero asks for an exact match.
    int tolerance = 0;
};

// googletest finds this function by argument-dependent lookup and prints the name in messages;
// without it, it would dump the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

std::uint64_t halfBits(float f) {
    // Values used here are exact in half precision.
    const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    // Zero has no leading one bit and has to be handled apart: its exponent field of 0 would
    // otherwise become -112 and spoil the result. The sign bit is kept, so -0 stays -0.
    if ((b & 0x7FFFFFFF) == 0) return (b >> 16) & 0x8000;
    // Changes the exponent bias from 127 to 15. The result has to lie in 1..30; the smallest
    // non-zero value used, 1/64, gives 9, so no subnormal halves arise.
    const int exponent = static_cast<int>((b >> 23) & 0xFF) - 127 + 15;
    // Sign, 5 exponent bits and the top 10 of the 23 mantissa bits. For 0.75, which is 0x3F400000,
    // the exponent is 14 and the mantissa part 0x200, giving 0x3A00. The 13 low mantissa bits are
    // dropped, which loses nothing for multiples of 1/64.
    return ((b >> 16) & 0x8000) | (static_cast<std::uint32_t>(exponent) << 10) |
           ((b >> 13) & 0x3FF);
}

// A float in 0..1 from the pattern, a multiple of 1/64 so that every depth holds it.
float unitFloat(std::uint32_t x, std::uint32_t y, std::uint16_t c) {
    // The 6-bit pattern runs from 0 to 63, so the largest value is 63/64 = 0.984 and the page
    // stays inside 0..1.
    return static_cast<float>(pattern(x, y, c, 6)) / 64.0f;
}

const std::vector<KindCase>& kindCases() {
    // The table is built once, on the first call, and handed out by reference afterwards. The
    // closures in it capture by value, because they run long after the loop variables and local
    // lambdas they name have gone.
    static const std::vector<KindCase> cases = [] {
        std::vector<KindCase> v;
        // The bits repeat after 5 pixels (row 0 starts 1, 0, 0, 1, 0), which does not line up with
        // 8-bit bytes, so reversed bit order or a row shifted by some bits gives other pixels.
        auto bit = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
            return (x * 7 + y * 3) % 5 < 2;
        };
        // Width 13: the last byte of each row is partly padding.
        v.push_back(
            {"Bilevel_MinIsBlack", [=] { return page(13, 7, 1, 1, PHOTOMETRIC_MINISBLACK, bit); },
             RasterFormat::Gray8, [=](auto x, auto y) { return grey(bit(x, y, 0) ? 255 : 0); }});
        // The same stored bits as the case before with the opposite meaning: a 1 is black here, so
        // the expected colours are swapped.
        v.push_back(
            {"Bilevel_MinIsWhite", [=] { return page(13, 7, 1, 1, PHOTOMETRIC_MINISWHITE, bit); },
             RasterFormat::Gray8, [=](auto x, auto y) { return grey(bit(x, y, 0) ? 0 : 255); }});
        // Only the order of the bits inside each byte of the file differs from the previous case,
        // so the expected pixels are the same.
        v.push_back({"Bilevel_MinIsWhite_FillOrderLsbFirst",
                     [=] {
                         auto p = page(13, 7, 1, 1, PHOTOMETRIC_MINISWHITE, bit);
                         p.fillOrder = FILLORDER_LSB2MSB;
                         return p;
                     },
                     RasterFormat::Gray8,
                     [=](auto x, auto y) { return grey(bit(x, y, 0) ? 0 : 255); }});
        // Width 45 is five whole bytes and five bits, so the rows that come out of the fax decoder
        // end in padding too.
        v.push_back({"Bilevel_Group4_MinIsWhite",
                     [=] {
                         auto p = page(45, 9, 1, 1, PHOTOMETRIC_MINISWHITE, bit);
                         p.compression = COMPRESSION_CCITTFAX4;
                         p.rowsPerStrip = 0;
                         return p;
                     },
                     RasterFormat::Gray8,
                     [=](auto x, auto y) { return grey(bit(x, y, 0) ? 0 : 255); }});
        // Eleven pixels take 22 bits at depth 2 and 44 bits at depth 4, so the last byte of a row
        // is part padding in both. The expected greys go in steps of 85 and of 17.
        for (int bits : {2, 4}) {
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, bits);
            };
            v.push_back({bits == 2 ? "Grey2" : "Grey4",
                         [=] { return page(11, 5, bits, 1, PHOTOMETRIC_MINISBLACK, s); },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(scaled(s(x, y, 0), bits)); }});
        }
        {
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, 4);
            };
            // Inverting after scaling equals inverting before, as each 4-bit level is a multiple
            // of 17: a stored 3 gives 255 - 51 = 204, the same as (15 - 3) * 17.
            v.push_back({"Grey4_MinIsWhite",
                         [=] { return page(11, 5, 4, 1, PHOTOMETRIC_MINISWHITE, s); },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(255 - scaled(s(x, y, 0), 4)); }});
        }
        {
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, 8);
            };
            // Eight-bit samples are already on the 0..255 scale, so the stored value is the
            // expected grey.
            v.push_back({"Grey8", [=] { return page(9, 5, 8, 1, PHOTOMETRIC_MINISBLACK, s); },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(int(s(x, y, 0))); }});
            v.push_back({"Grey8_MinIsWhite_Deflate",
                         [=] {
                             auto p = page(9, 5, 8, 1, PHOTOMETRIC_MINISWHITE, s);
                             p.compression = COMPRESSION_ADOBE_DEFLATE;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(255 - int(s(x, y, 0))); }});
        }
        // Depths that are no whole byte, wide ones, and 16 bits.
        for (int bits : {3, 12, 16, 24, 32}) {
            // With 7 pixels a row, depth 3 takes 21 bits and depth 12 takes 84, so samples cross
            // byte borders and rows end in padding.
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, bits);
            };
            static const char* names[] = {"Grey3", "Grey12", "Grey16", "Grey24", "Grey32"};
            const int i = bits == 3 ? 0 : bits == 12 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : 4;
            v.push_back({names[i], [=] { return page(7, 5, bits, 1, PHOTOMETRIC_MINISBLACK, s); },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(scaled(s(x, y, 0), bits)); }});
        }
        {
            // Grey with an extra sample of unspecified meaning: not alpha.
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                // The extra sample is 0 throughout. If it were taken for alpha, the page would be
                // fully transparent and come out white instead of showing the pattern.
                return c == 0 ? pattern(x, y, 0, 8) : 0;
            };
            v.push_back({"Grey8_UnspecifiedExtraSample",
                         [=] {
                             auto p = page(6, 4, 8, 2, PHOTOMETRIC_MINISBLACK, s);
                             p.extraSamples = {EXTRASAMPLE_UNSPECIFIED};
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) { return grey(int(s(x, y, 0))); }});
        }
        {
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                // The alpha takes another channel number of the pattern, so it varies
                // independently of the grey and of a plain RGB channel order.
                return c == 0 ? pattern(x, y, 0, 8) : pattern(x, y, 5, 8);
            };
            // A grey page with real alpha is expected as Rgb32, unlike the case above, although
            // the blended pixels are still grey.
            v.push_back({"Grey8_UnassociatedAlpha",
                         [=] {
                             auto p = page(6, 4, 8, 2, PHOTOMETRIC_MINISBLACK, s);
                             p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             return grey(overWhiteUnassociated(int(s(x, y, 0)), int(s(x, y, 1))));
                         }});
        }
        // Signed samples are offset by half their range.
        {
            // The stored byte is the two's complement form of -128..127. At (1, 0) the value is 37
            // - 128 = -91, stored as 165, and the expected grey is -91 + 128 = 37.
            auto s8 = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
                return static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(int(x * 37 + y * 11) % 256 - 128));
            };
            v.push_back({"Signed8",
                         [=] {
                             auto p = page(9, 4, 8, 1, PHOTOMETRIC_MINISBLACK, s8);
                             p.sampleFormat = SAMPLEFORMAT_INT;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) {
                             return grey(static_cast<std::int8_t>(s8(x, y, 0)) + 128);
                         }});
            // The 16-bit form of the same ramp, with the offset of 32768 applied before scaling.
            // At (1, 0) the sample is 9001 - 32768 = -23767, and 9001 scales to 35.
            auto s16 = [](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
                return static_cast<std::uint16_t>(
                    static_cast<std::int16_t>(int(x * 9001 + y * 5003) % 65536 - 32768));
            };
            v.push_back({"Signed16",
                         [=] {
                             auto p = page(9, 4, 16, 1, PHOTOMETRIC_MINISBLACK, s16);
                             p.sampleFormat = SAMPLEFORMAT_INT;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) {
                             return grey(
                                 scaled(static_cast<std::int16_t>(s16(x, y, 0)) + 32768, 16));
                         }});
        }
        // Floats in 0..1 keep that scale, at every float depth.
        for (int bits : {16, 32, 64}) {
            // The sampler returns raw bits, so the float is turned into the IEEE pattern of the
            // page's depth. Its value is the same at the three depths, which is why they share one
            // expected picture.
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
                const float f = unitFloat(x, y, c);
                if (bits == 16) return halfBits(f);
                if (bits == 32) return std::bit_cast<std::uint32_t>(f);
                return std::bit_cast<std::uint64_t>(static_cast<double>(f));
            };
            static const char* names[] = {"Float16", "Float32", "Float64"};
            v.push_back({names[bits == 16   ? 0
                               : bits == 32 ? 1
                                            : 2],
                         [=] {
                             auto p = page(8, 4, bits, 1, PHOTOMETRIC_MINISBLACK, s);
                             // Without this tag the same bits would be read as unsigned integers.
                             p.sampleFormat = SAMPLEFORMAT_IEEEFP;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) {
                             // 0.5 gives 127.5, which lround takes away from zero to 128.
                             return grey(int(std::lround(unitFloat(x, y, 0) * 255.0)));
                         }});
        }
        {
            // Values from -50 to 250: scaled from the page's minimum to its maximum;
            // NaN shows black.
            auto value = [](std::uint32_t x, std::uint32_t y) {
                // The values climb by 20 from -50 at (0, 0) to 250 at (3, 3). The NaN replaces
                // what would be 210, so the smallest and largest values of the page are still the
                // finite ones at its corners.
                return (x == 3 && y == 1) ? NAN : -50.0f + static_cast<float>((x * 4 + y) * 20);
            };
            auto s = [=](std::uint32_t x, std::uint32_t y, std::uint16_t) -> std::uint64_t {
                return std::bit_cast<std::uint32_t>(value(x, y));
            };
            v.push_back({"Float32_OutsideUnitRange",
                         [=] {
                             auto p = page(4, 4, 32, 1, PHOTOMETRIC_MINISBLACK, s);
                             p.sampleFormat = SAMPLEFORMAT_IEEEFP;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [=](auto x, auto y) {
                             const float f = value(x, y);
                             // The range of 300 maps to 255, so a step of 20 is 17 levels and no
                             // rounding is involved: 10 gives 60 * 255 / 300 = 51. NaN is sorted
                             // out first, because lround of it has no useful result.
                             return grey(
                                 std::isnan(f) ? 0 : int(std::lround((f + 50.0) * 255.0 / 300.0)));
                         }});
        }
        // Palettes of every index depth, 16-bit colormap entries.
        for (int bits : {1, 2, 4, 8, 16}) {
            // The pattern is cut to the index depth, so an index cannot lie past the 2^bits
            // entries of the map.
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, bits);
            };
            static const char* names[] = {"Palette1", "Palette2", "Palette4", "Palette8",
                                          "Palette16"};
            const int i = bits == 1 ? 0 : bits == 2 ? 1 : bits == 4 ? 2 : bits == 8 ? 3 : 4;
            // Both closures below copy this map, so the file and the expectation use the same
            // entries.
            const auto map = colormap(bits);
            v.push_back({names[i],
                         [=] {
                             auto p = page(11, 5, bits, 1, PHOTOMETRIC_PALETTE, s);
                             p.colormap = map;
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) { return paletteColour(map, s(x, y, 0)); }});
        }
        {
            // A colormap whose entries all fit in 8 bits holds 8-bit values.
            std::vector<std::uint16_t> map(3 * 256);
            // No entry is above 255. Read as 16-bit values, even 255 would scale to 1 and the page
            // would be almost black.
            for (int i = 0; i < 256; ++i) {
                map[i] = static_cast<std::uint16_t>(i);
                map[256 + i] = static_cast<std::uint16_t>(255 - i);
                map[512 + i] = static_cast<std::uint16_t>(i / 2);
            }
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, 8);
            };
            v.push_back({"Palette8_EightBitColormap",
                         [=] {
                             auto p = page(11, 5, 8, 1, PHOTOMETRIC_PALETTE, s);
                             p.colormap = map;
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             // The map entries are used as they stand: index 200 shows as (200,
                             // 55, 100), the blue halved by integer division.
                             const int i = int(s(x, y, 0));
                             return Rgb{i, 255 - i, i / 2};
                         }});
        }
        // RGB and RGBA, 8 and 16 bits.
        for (int bits : {8, 16}) {
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, bits);
            };
            // Brings a sample to 8 bits; at depth 8 this changes nothing, so one formula serves
            // both passes of the loop.
            auto c8 = [=](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return scaled(s(x, y, c), bits);
            };
            const bool eight = bits == 8;
            v.push_back({eight ? "Rgb8" : "Rgb16",
                         [=] { return page(9, 7, bits, 3, PHOTOMETRIC_RGB, s); },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             return Rgb{c8(x, y, 0), c8(x, y, 1), c8(x, y, 2)};
                         }});
            // Expected picture shared by the case with an alpha tag and the one without. The
            // samples are rounded to 8 bits before the blend, and both cases allow no difference,
            // so the order of the two roundings can matter.
            auto unassociated = [=](std::uint32_t x, std::uint32_t y) {
                const int a = c8(x, y, 3);
                return Rgb{overWhiteUnassociated(c8(x, y, 0), a),
                           overWhiteUnassociated(c8(x, y, 1), a),
                           overWhiteUnassociated(c8(x, y, 2), a)};
            };
            v.push_back({eight ? "Rgba8_Unassociated" : "Rgba16_Unassociated",
                         [=] {
                             auto p = page(9, 7, bits, 4, PHOTOMETRIC_RGB, s);
                             p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
                             return p;
                         },
                         RasterFormat::Rgb32,
                         unassociated});
            // Four RGB samples and no ExtraSamples tag (panorama tools write
            // these): the fourth is taken as alpha, as common readers do.
            v.push_back({eight ? "Rgba8_NoExtraSamplesTag" : "Rgba16_NoExtraSamplesTag",
                         [=] { return page(9, 7, bits, 4, PHOTOMETRIC_RGB, s); },
                         RasterFormat::Rgb32,
                         unassociated});
            // Premultiplied samples never exceed their alpha.
            auto premultiplied = [=](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                // The remainder keeps a colour in 0..a: with a = 99, a sample of 250 becomes 50.
                // The + 1 lets the colour reach the alpha itself and avoids a division by zero
                // where the alpha is 0.
                const std::uint64_t a = s(x, y, 3);
                return c == 3 ? a : s(x, y, c) % (a + 1);
            };
            auto p8 = [=](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return scaled(premultiplied(x, y, c), bits);
            };
            v.push_back({eight ? "Rgba8_Associated" : "Rgba16_Associated",
                         [=] {
                             auto p = page(9, 7, bits, 4, PHOTOMETRIC_RGB, premultiplied);
                             p.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             // Colour and alpha are rounded separately here, which can land one
                             // level away from rounding the blended sum. With 16-bit c = 128 and a
                             // = 129 they become 0 and 1, giving 254, while the sum itself rounds
                             // to 255. Hence the tolerance of 1 for 16 bits.
                             const int a = p8(x, y, 3);
                             return Rgb{overWhiteAssociated(p8(x, y, 0), a),
                                        overWhiteAssociated(p8(x, y, 1), a),
                                        overWhiteAssociated(p8(x, y, 2), a)};
                         },
                         false, eight ? 0 : 1});
        }
        {
            // 2-bit RGB: libtiff's RGBA reader would take it, our own path does.
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                // A pixel is 6 bits, so three out of four pixels do not start on a byte border,
                // and a row of 9 pixels takes 54 bits with 2 of padding.
                return pattern(x, y, c, 2);
            };
            v.push_back({"Rgb2", [=] { return page(9, 4, 2, 3, PHOTOMETRIC_RGB, s); },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             return Rgb{scaled(s(x, y, 0), 2), scaled(s(x, y, 1), 2),
                                        scaled(s(x, y, 2), 2)};
                         }});
        }
        // CMYK, 8 and 16 bits.
        for (int bits : {8, 16}) {
            auto s = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, bits);
            };
            v.push_back({bits == 8 ? "Cmyk8" : "Cmyk16",
                         [=] { return page(9, 5, bits, 4, PHOTOMETRIC_SEPARATED, s); },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             // Channel 3 is the black ink, which darkens the three colour inks
                             // alike. At 16 bits the inks are rounded before they are multiplied,
                             // so that case allows one level.
                             const int k = scaled(s(x, y, 3), bits);
                             return Rgb{inkToLight(scaled(s(x, y, 0), bits), k),
                                        inkToLight(scaled(s(x, y, 1), bits), k),
                                        inkToLight(scaled(s(x, y, 2), bits), k)};
                         },
                         false, bits == 8 ? 0 : 1});
        }
        // Layouts: separate planes, tiles (with partial edge tiles), BigTIFF.
        {
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, 8);
            };
            // The layout cases below share one expectation, because planes, tiles and file variant
            // must not change a pixel.
            auto rgb = [=](std::uint32_t x, std::uint32_t y) {
                return Rgb{int(s(x, y, 0)), int(s(x, y, 1)), int(s(x, y, 2))};
            };
            v.push_back({"Rgb8_SeparatePlanes",
                         [=] {
                             auto p = page(10, 7, 8, 3, PHOTOMETRIC_RGB, s);
                             // Each channel is stored in strips of its own: 7 rows at 3 a strip
                             // make 3 strips per plane and 9 in the file.
                             p.planar = PLANARCONFIG_SEPARATE;
                             return p;
                         },
                         RasterFormat::Rgb32, rgb});
            v.push_back({"Rgb8_Tiled",
                         [=] {
                             auto p = page(37, 21, 8, 3, PHOTOMETRIC_RGB, s);
                             // Tiles of 16 x 16 over 37 x 21 pixels form a grid of 3 x 2. The
                             // right column has 5 columns of page in it and the bottom row 5 rows;
                             // the rest of those tiles is padding that must not reach the raster.
                             p.tileWidth = 16;
                             p.tileLength = 16;
                             p.compression = COMPRESSION_LZW;
                             return p;
                         },
                         RasterFormat::Rgb32, rgb});
            v.push_back({"Rgb8_TiledSeparatePlanes",
                         [=] {
                             auto p = page(37, 21, 8, 3, PHOTOMETRIC_RGB, s);
                             p.tileWidth = 16;
                             p.tileLength = 16;
                             // Each plane has its own grid of 6 tiles, so a tile number depends on
                             // the channel as well as on the position.
                             p.planar = PLANARCONFIG_SEPARATE;
                             return p;
                         },
                         RasterFormat::Rgb32, rgb});
            v.push_back({"Rgb8_BigTiff", [=] { return page(10, 7, 8, 3, PHOTOMETRIC_RGB, s); },
                         RasterFormat::Rgb32, rgb, true});
            auto s16 = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
                return pattern(x, y, c, 16);
            };
            v.push_back({"Rgba16_SeparatePlanes_Unassociated",
                         [=] {
                             auto p = page(10, 7, 16, 4, PHOTOMETRIC_RGB, s16);
                             p.planar = PLANARCONFIG_SEPARATE;
                             p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             // Alpha comes from the fourth plane and is needed for the other
                             // three, so a row cannot be finished from one plane alone.
                             const int a = scaled(s16(x, y, 3), 16);
                             Rgb out;
                             for (int c = 0; c < 3; ++c)
                                 out[c] = overWhiteUnassociated(scaled(s16(x, y, c), 16), a);
                             return out;
                         },
                         false, 1});
            v.push_back({"Bilevel_Tiled",
                         [] {
                             // The bits come in runs of 3 that flip from row to row. The tile
                             // borders at x = 16 and x = 32 both fall inside a run, so a tile put
                             // down a pixel off breaks it.
                             auto p = page(37, 21, 1, 1, PHOTOMETRIC_MINISWHITE,
                                           [](auto x, auto y, auto) -> std::uint64_t {
                                               return (x / 3 + y) % 2;
                                           });
                             p.tileWidth = 16;
                             p.tileLength = 16;
                             return p;
                         },
                         RasterFormat::Gray8,
                         [](auto x, auto y) { return grey((x / 3 + y) % 2 ? 0 : 255); }});
        }
        {
            // JPEG-in-TIFF, YCbCr subsampled 2x2: libjpeg's conversion to RGB, a few levels.
            auto s = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
                // The samples are given as red, green and blue, which is also what the expectation
                // compares. Red runs from 40 to 228 and green from 60 to 153, smooth and clear of
                // both ends, so subsampling and lossy coding stay within a few levels.
                return c == 0 ? 40 + x * 4 : c == 1 ? 60 + y * 3 : 150;
            };
            v.push_back({"YCbCr_Jpeg",
                         [=] {
                             // With 2x2 subsampling a JPEG block covers 16 x 16 pixels. The page
                             // is 3 by 2 such blocks and a strip of 16 rows holds one row of them,
                             // so no block is cut.
                             auto p = page(48, 32, 8, 3, PHOTOMETRIC_YCBCR, s);
                             p.compression = COMPRESSION_JPEG;
                             p.rowsPerStrip = 16;
                             return p;
                         },
                         RasterFormat::Rgb32,
                         [=](auto x, auto y) {
                             return Rgb{int(s(x, y, 0)), int(s(x, y, 1)), 150};
                         },
                         false, 8});
        }
        {
            // CIELab, white point D50 by default: white stays white, sRGB red
            // (D50 L*a*b* 54.3, 80.8, 69.9) comes out red, L* 0 black.
            auto s = [](std::uint32_t x, std::uint32_t, std::uint16_t c) -> std::uint64_t {
                // L* is stored as 0..255 for 0..100, so 138 stands for 54.1; a* and b* are signed
                // and go into the byte as two's complement. The columns repeat white, red and
                // black, so a row of 6 shows each twice.
                static const int lab[3][3] = {{255, 0, 0}, {138, 81, 70}, {0, 0, 0}};
                return static_cast<std::uint8_t>(lab[x % 3][c]);
            };
            v.push_back({"CieLab8", [=] { return page(6, 2, 8, 3, PHOTOMETRIC_CIELAB, s); },
                         RasterFormat::Rgb32,
                         [](auto x, auto) {
                             static const Rgb want[3] = {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}};
                             return want[x % 3];
                         },
                         false, 4});
        }
        return v;
    }();
    return cases;
}

class PageKind : public testing::TestWithParam<KindCase> {};

// Writes the fixture to a file, reads it back through decodeFile and compares. Status and size are
// fatal checks, since the pixel comparison means nothing without them; the format is not, so a
// wrong format still gets its pixels reported.
TEST_P(PageKind, DecodesToItsKnownPixels) {
    const KindCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "page.tif";
    const FixturePage fixture = c.make();
    ASSERT_TRUE(test::writeFixtureTiff(path, {fixture}, c.bigTiff));
    const Decoded d = decodeFile(path);
    ASSERT_EQ(d.status, Status::Ok);
    ASSERT_EQ(d.raster.width, static_cast<int>(fixture.width));
    ASSERT_EQ(d.raster.height, static_cast<int>(fixture.height));
    EXPECT_EQ(d.raster.format, c.format);
    expectPixels(d.raster, c.expected, c.tolerance);
}

// The table is read while the tests are being registered, before one of them runs, and each
// entry's name ends the test name.
INSTANTIATE_TEST_SUITE_P(Fixtures, PageKind, testing::ValuesIn(kindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The unpackers that take several pixels a step, at every row width up to a
// few steps (so every tail), in each of the paths a row goes through.
TEST(RowWidths, EveryWidthGivesItsPixels) {
    // One way a row can travel from file to raster. The loop below runs it at widths 1 to 40, so
    // the pixels left over after the whole steps take many different counts.
    struct Kind {
        const char* name;
        std::uint16_t bits, samples, photometric, compression, predictor;
        std::uint32_t tile;  // 0: strips (straight into the raster where they fit)
    };
    // The predictor stores each sample as the difference from its left neighbour, so the row must
    // be summed up again before it is unpacked. Tiles of 16 make a width of 40 span three of them,
    // the last one half filled.
    const Kind kinds[] = {
        {"rgb8 strips", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, 0},
        {"rgb8 tiles", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, 16},
        {"rgb8 deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 0},
        {"grey16", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, 0},
        {"grey16 deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, 0},
        {"grey16 min-is-white tiles", 16, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0, 16},
    };
    for (const Kind& k : kinds)
        for (std::uint32_t width = 1; width <= 40; ++width) {
            SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(width));
            test::TempDir dir;
            const auto path = dir / "page.tif";
            // The sampler holds the case by reference, which is fine here because the page is gone
            // before the loop moves on.
            FixturePage p = page(width, 5, k.bits, k.samples, k.photometric,
                                 [&](auto x, auto y, auto c) { return pattern(x, y, c, k.bits); });
            p.compression = k.compression;
            p.predictor = k.predictor;
            // Both sides are 0 for the strip kinds, which leaves the page in strips.
            p.tileWidth = p.tileLength = k.tile;
            ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
            const Decoded d = decodeFile(path);
            ASSERT_EQ(d.status, Status::Ok);
            expectPixels(d.raster, [&](std::uint32_t x, std::uint32_t y) {
                if (k.samples == 1) {
                    const int v = scaled(pattern(x, y, 0, k.bits), k.bits);
                    // Inverting after rounding gives the same as inverting the 16-bit value first:
                    // 65535 / 255 is 257, an odd number, so no value lies halfway between two
                    // levels.
                    return grey(k.photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
                }
                // The three-sample kinds in the table are 8-bit, so the pattern is used unscaled.
                return Rgb{int(pattern(x, y, 0, 8)), int(pattern(x, y, 1, 8)),
                           int(pattern(x, y, 2, 8))};
            });
        }
}

// Every 16-bit value, unsigned and signed, scaled to 8 bits as rounding says.
TEST(RowWidths, EverySixteenBitValueIsRounded) {
    // The same stored bits are read under both sample formats; only the tag and the expectation
    // change.
    for (const std::uint16_t format : {SAMPLEFORMAT_UINT, SAMPLEFORMAT_INT}) {
        SCOPED_TRACE(format == SAMPLEFORMAT_INT ? "signed" : "unsigned");
        test::TempDir dir;
        const auto path = dir / "page.tif";
        // 256 x 256 pixels hold each 16-bit value once, with the high byte as the row and the low
        // byte as the column, so a failing pixel names its value directly.
        FixturePage p = page(256, 256, 16, 1, PHOTOMETRIC_MINISBLACK,
                             [](auto x, auto y, auto) -> std::uint64_t { return y * 256 + x; });
        p.sampleFormat = format;
        p.rowsPerStrip = 16;
        ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
        const Decoded d = decodeFile(path);
        ASSERT_EQ(d.status, Status::Ok);
        expectPixels(d.raster, [&](std::uint32_t x, std::uint32_t y) {
            const std::uint32_t stored = y * 256 + x;
            // Flipping the top bit equals adding 32768 to the signed value. The stored 0x8000 is
            // -32768 and gives 0, while 0xFFFF is -1, becomes 0x7FFF and rounds from 127.498 to
            // 127.
            return grey(scaled(format == SAMPLEFORMAT_INT ? stored ^ 0x8000 : stored, 16));
        });
    }
}

// ---------------------------------------------------------------------------
// Orientation: the raster is the page as viewed.

// Where the TIFF Orientation tag puts the stored rows: the viewed corner that
// holds stored pixel (0, 0), the viewed direction of a step along a stored
// row, and of a step to the next stored row.
struct OrientationRule {
    bool right, bottom;  // corner of stored (0, 0)
    int alongX, alongY;  // viewed step for stored x + 1
    int nextX, nextY;    // viewed step for stored y + 1
};
// Indexed by the tag value, which starts at 1, so entry 0 is a filler. For value 6 on a page
// stored as 21 x 11, the view is 11 x 21: stored (0, 0) lies at (10, 0), stored (20, 0) at (10,
// 20) and stored (0, 10) at (0, 0).
constexpr OrientationRule kOrientation[9] = {
    {},
    {false, false, 1, 0, 0, 1},  // 1 row 0 top, column 0 left
    {true, false, -1, 0, 0, 1},  // 2 row 0 top, column 0 right
    {true, true, -1, 0, 0, -1},  // 3 row 0 bottom, column 0 right
    {false, true, 1, 0, 0, -1},  // 4 row 0 bottom, column 0 left
    {false, false, 0, 1, 1, 0},  // 5 row 0 left, column 0 top
    {true, false, 0, 1, -1, 0},  // 6 row 0 right, column 0 top
    {true, true, 0, -1, -1, 0},  // 7 row 0 right, column 0 bottom
    {false, true, 0, -1, 1, 0},  // 8 row 0 left, column 0 bottom
};

struct OrientationCase {
    std::uint16_t orientation;
    bool bilevel;  // bilevel strips: orientation 1 decodes in place
    bool tiled;
};

// Names the case in failure messages, where googletest would otherwise print raw bytes.
void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << "orientation " << c.orientation << (c.bilevel ? ", bilevel" : ", RGB")
        << (c.tiled ? ", tiled" : "");
}

class Orientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, RasterIsThePageAsViewed) {
    const auto [orientation, bilevel, tiled] = GetParam();
    // The sides differ, so swapped axes show in the size, and a width of 21 fills neither whole
    // bytes nor whole tiles.
    constexpr std::uint32_t kW = 21, kH = 11;
    auto sample = [bilevel](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        // The bilevel picture is not its own mirror image: in row 0 the bit at x = 0 is set and
        // the one at x = 20 is not, as 400 % 3 is 1.
        return bilevel ? (x * x + y) % 3 == 0 : pattern(x, y, c, 8);
    };
    FixturePage p = page(kW, kH, bilevel ? 1 : 8, bilevel ? 1 : 3,
                         bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB, sample);
    p.orientation = orientation;
    if (tiled) {
        // Two tiles lie side by side, the second with 5 columns of page, so padding could end up
        // in the view once the page is turned.
        p.tileWidth = 16;
        p.tileLength = 16;
    }
    test::TempDir dir;
    const auto path = dir / "turned.tif";
    ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
    const Decoded d = decodeFile(path);
    ASSERT_EQ(d.status, Status::Ok);
    // Values 5 to 8 turn stored rows into viewed columns, so width and height change places; 2 to
    // 4 only mirror or turn by half.
    const bool transposed = orientation >= 5;
    ASSERT_EQ(d.raster.width, static_cast<int>(transposed ? kH : kW));
    ASSERT_EQ(d.raster.height, static_cast<int>(transposed ? kW : kH));

    const OrientationRule& rule = kOrientation[orientation];
    // The viewed position of stored (0, 0). It uses the viewed size, which is why the size was
    // asserted first.
    const int originX = rule.right ? d.raster.width - 1 : 0;
    const int originY = rule.bottom ? d.raster.height - 1 : 0;
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            // Walks from that corner by the two steps of the rule. With orientation 6, stored (2,
            // 3) lands at x = 10 - 3 = 7 and y = 2. The loop covers the stored pixels, so a viewed
            // position outside the raster would come from a wrong rule.
            const int vx = originX + rule.alongX * int(x) + rule.nextX * int(y);
            const int vy = originY + rule.alongY * int(x) + rule.nextY * int(y);
            const Rgb want =
                bilevel ? grey(sample(x, y, 0) ? 0 : 255)
                        : Rgb{int(sample(x, y, 0)), int(sample(x, y, 1)), int(sample(x, y, 2))};
            // The counter rises on mismatches alone and stops the messages after three, while the
            // loop runs on.
            if (pixelAt(d.raster, vx, vy) != want && wrong++ < 3)
                ADD_FAILURE() << "stored (" << x << ", " << y << ") is not at viewed (" << vx
                              << ", " << vy << ")";
        }

    // ImageMagick agrees on the view.
    const auto magick = test::imageMagickPage(path, 0);
    // The skip stands behind the project's own checks, so they have run whether or not ImageMagick
    // is installed.
    if (!magick) GTEST_SKIP() << "ImageMagick is not there to compare with";
    const test::Difference diff = test::compare(test::rasterToRgb(d.raster), *magick);
    // Both sides only rearrange stored pixels, with no scaling or lossy step, so not even one
    // level of difference is accepted.
    EXPECT_EQ(diff.max, 0);
}

// The cases cover the eight orientations, and 6 appears both as bilevel strips and as RGB tiles.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Orientation,
    testing::Values(OrientationCase{1, true, false}, OrientationCase{2, false, false},
                    OrientationCase{3, false, false}, OrientationCase{4, true, false},
                    OrientationCase{5, false, false}, OrientationCase{6, true, false},
                    OrientationCase{7, false, true}, OrientationCase{8, false, false},
                    OrientationCase{6, false, true}),
    [](const auto& info) {
        // Kind and layout are part of the name because orientation 6 occurs twice and googletest
        // requires unique names.
        return "Orientation" + std::to_string(info.param.orientation) +
               (info.param.bilevel ? "_Bilevel" : "_Rgb") + (info.param.tiled ? "_Tiled" : "");
    });

// ---------------------------------------------------------------------------
// Resolution in dots per inch, as the page is viewed.

struct ResolutionCase {
    const char* name;
    // An empty value leaves the tag out of the file, which is not the same case as a tag holding
    // 0.
    std::optional<double> x, y;
    std::uint16_t unit;  // 0: no ResolutionUnit tag
    std::uint16_t orientation;
    // Expected values along the viewed axes, so they are swapped against x and y where the page is
    // turned by a quarter.
    double wantX, wantY;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class Resolution : public testing::TestWithParam<ResolutionCase> {};

// Needs no pixels: the page info is read and compared, and nothing is decoded.
TEST_P(Resolution, IsReportedInDotsPerInch) {
    const ResolutionCase& c = GetParam();
    FixturePage p = page(8, 4, 8, 1, PHOTOMETRIC_MINISBLACK,
                         [](auto x, auto y, auto c) { return pattern(x, y, c, 8); });
    p.xResolution = c.x;
    p.yResolution = c.y;
    p.resolutionUnit = c.unit;
    p.orientation = c.orientation;
    test::TempDir dir;
    const auto path = dir / "res.tif";
    ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    ASSERT_TRUE(tif);
    PageInfo info;
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    // Resolutions are stored as fractions and centimetres are converted by 2.54 (100 becomes 254),
    // so the comparison allows for rounding.
    EXPECT_NEAR(info.xDpi, c.wantX, 1e-3);
    EXPECT_NEAR(info.yDpi, c.wantY, 1e-3);
}

// Units of none or a missing unit keep the numbers as they are. If one axis is missing or zero,
// both fall back to 96, even where the other is usable, as in 300 with no y. Orientation 6 swaps
// the axes; 4 mirrors the page and leaves them.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Resolution,
    testing::Values(
        ResolutionCase{"Inch", 204.0, 98.0, RESUNIT_INCH, 0, 204.0, 98.0},
        ResolutionCase{"Centimetre", 100.0, 50.0, RESUNIT_CENTIMETER, 0, 254.0, 127.0},
        ResolutionCase{"UnitNone", 3.0, 2.0, RESUNIT_NONE, 0, 3.0, 2.0},
        ResolutionCase{"UnitMissing", 300.0, 150.0, 0, 0, 300.0, 150.0},
        ResolutionCase{"Missing", std::nullopt, std::nullopt, RESUNIT_INCH, 0, 96.0, 96.0},
        ResolutionCase{"OneAxisMissing", 300.0, std::nullopt, RESUNIT_INCH, 0, 96.0, 96.0},
        ResolutionCase{"ZeroOnOneAxis", 0.0, 200.0, RESUNIT_INCH, 0, 96.0, 96.0},
        ResolutionCase{"ZeroOnBoth", 0.0, 0.0, RESUNIT_CENTIMETER, 0, 96.0, 96.0},
        ResolutionCase{"TurnedPageSwapsAxes", 204.0, 98.0, RESUNIT_INCH, 6, 98.0, 204.0},
        ResolutionCase{"MirroredPageKeepsAxes", 204.0, 98.0, RESUNIT_INCH, 4, 204.0, 98.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageInfo, SizeOfTheViewedPageAndOrientation) {
    test::TempDir dir;
    const auto path = dir / "pages.tif";
    FixturePage upright = page(30, 10, 8, 1, PHOTOMETRIC_MINISBLACK,
                               [](auto x, auto y, auto c) { return pattern(x, y, c, 8); });
    // Same size and samples as the first page, so the orientation is the one thing that can make
    // the two infos differ.
    FixturePage turned = upright;
    turned.orientation = ORIENTATION_RIGHTTOP;
    ASSERT_TRUE(test::writeFixtureTiff(path, {upright, turned}));
    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    PageInfo info;
    // A newly opened handle stands on the first directory, so no page has to be chosen.
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    EXPECT_EQ(info.orientation, 1);
    EXPECT_EQ(info.width, 30u);
    EXPECT_EQ(info.height, 10u);
    ASSERT_TRUE(TIFFReadDirectory(tif.get()));
    // The info object is reused on purpose of the check below: values left from the first page
    // would show as width 30 and orientation 1.
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    EXPECT_EQ(info.orientation, 6);
    // The stored size keeps the order of the file, while width and height are those of the view.
    EXPECT_EQ(info.storedWidth, 30u);
    EXPECT_EQ(info.width, 10u);
    EXPECT_EQ(info.height, 30u);
}

// ---------------------------------------------------------------------------
// Damaged and impossible pages.

FixturePage deflateGreyPage() {
    // The samples run from 0 to 15 + 11 * 16 = 191, so no pixel of the intact page is white.
    FixturePage p = page(16, 12, 8, 1, PHOTOMETRIC_MINISBLACK,
                         [](auto x, auto y, auto) -> std::uint64_t { return x + y * 16; });
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    // Twelve rows at 4 a strip give strips 0, 1 and 2, the numbers the tests below damage.
    p.rowsPerStrip = 4;
    return p;
}

TEST(DamagedPage, BlockThatFailsIsWhiteAndTheRestDecodes) {
    struct {
        const char* name;
        std::uint16_t orientation;
        bool tiled;
        // Tells which pixels the damaged block held, in stored coordinates. It is a plain function
        // pointer, so the lambdas given for it cannot capture.
        bool (*white)(std::uint32_t x, std::uint32_t y);  // stored pixel in the damaged block
    } cases[] = {
        // Strips decoded straight into the raster.
        {"strips, upright", 0, false,
         [](std::uint32_t, std::uint32_t y) { return y >= 4 && y < 8; }},
        // Strips through the row buffer, turned half round.
        {"strips, turned", ORIENTATION_BOTRIGHT, false,
         [](std::uint32_t, std::uint32_t y) { return y >= 4 && y < 8; }},
        // Tile 1 of 16 x 16 tiles is the right half of the page.
        {"tiles", 0, true, [](std::uint32_t x, std::uint32_t) { return x >= 16; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "damaged.tif";
        FixturePage p = deflateGreyPage();
        // Twice the width of the base page, so that 16-pixel tiles give a left and a right one.
        p.width = 32;
        // The largest value is 31 + 11 * 16 = 207, still below white, so a 255 can only come from
        // the damaged block.
        p.sample = [](auto x, auto y, auto) -> std::uint64_t { return (x + y * 16) & 0xFF; };
        p.orientation = c.orientation;
        if (c.tiled) {
            p.tileWidth = 16;
            p.tileLength = 16;
        }
        ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
        // Block 1 is the strip of rows 4 to 7, or the right-hand tile in the tiled case, since the
        // 12 rows fit into one row of tiles.
        test::corruptStrips(path, {1});
        const Decoded d = decodeFile(path);
        ASSERT_EQ(d.status, Status::Ok);
        const bool turned = c.orientation == ORIENTATION_BOTRIGHT;
        // The comparison walks the view, so for the half-turned page the position is led back to
        // the stored one first: viewed (0, 0) is stored (31, 11).
        expectPixels(d.raster, [&](std::uint32_t vx, std::uint32_t vy) {
            const std::uint32_t x = turned ? p.width - 1 - vx : vx;
            const std::uint32_t y = turned ? p.height - 1 - vy : vy;
            return grey(c.white(x, y) ? 255 : int((x + y * 16) & 0xFF));
        });
    }
}

TEST(DamagedPage, FailsWhenNoStripDecodes) {
    test::TempDir dir;
    const auto path = dir / "ruined.tif";
    ASSERT_TRUE(test::writeFixtureTiff(path, {deflateGreyPage()}));
    // These are all the strips of the page, so nothing remains that could be shown. Compare the
    // test above, where one damaged strip still gives Ok.
    test::corruptStrips(path, {0, 1, 2});
    const Decoded d = decodeFile(path);
    EXPECT_NE(d.status, Status::Ok);
    // A failed decode must not hand back a half-filled or all-white raster.
    EXPECT_TRUE(d.raster.empty());
}

// A directory that claims a page far larger than kMaxRasterBytes, with hardly any data.
void writeHugePage(const std::filesystem::path& path, std::uint32_t side, std::uint16_t bits,
                   std::uint16_t spp, std::uint16_t photometric) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal check returns from this helper alone, which is why it has no return value; the
    // calling test goes on.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // The whole page is one strip, so a single write is enough to complete the directory.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    // Group 4 codes bilevel data only, so deeper pages replace the compression set above. This has
    // to happen before strip data is written.
    if (bits != 1) TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // One raw byte of strip data, so that the directory is complete.
    char byte = 0;
    // The raw call bypasses the encoder, so nothing the size of the claimed page is allocated or
    // compressed to make the file.
    TIFFWriteRawStrip(tif, 0, &byte, 1);
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// Samples from -1.5e308 to 1.5e308: the span of the range passes the
// largest double, yet they still spread from black to white (a fuzz finding).
TEST(FloatPage, RangeWiderThanTheLargestDoubleSpreadsFromBlackToWhite) {
    // This page is read from the test data directory instead of being written by the test.
    const Decoded d =
        decodeFile(std::filesystem::path(VFTV_TEST_DATA_DIR) /
                   "float-page-spanning-the-whole-double-range.tif");
    ASSERT_EQ(d.status, Status::Ok);
    // Maximum minus minimum is 3e308, which overflows to infinity in a double. Dividing by that
    // would give 0 for ordinary samples and NaN for the largest, so the scaling must not form the
    // span directly.
    EXPECT_EQ(pixelAt(d.raster, 0, 0), grey(0));    // -1.5e308
    EXPECT_EQ(pixelAt(d.raster, 1, 0), grey(255));  // 1.5e308
    // Against a range this wide 0 and 1 are the same point: halfway is 127.5, which rounds to 128
    // for both.
    EXPECT_EQ(pixelAt(d.raster, 0, 1), grey(128));  // 0 and 1: the middle
    EXPECT_EQ(pixelAt(d.raster, 1, 1), grey(128));
}

TEST(ImpossiblePage, BeyondTheRasterCapFailsAsOutOfMemory) {
    test::TempDir dir;
    struct {
        const char* name;
        // Width and height alike. The raster needs one byte a pixel as Gray8 and four as Rgb32, so
        // the sides give 2.5e9 and 3.6e9 bytes, both beyond what a signed 32-bit size can hold.
        std::uint32_t side;
        std::uint16_t bits, spp, photometric;
    } cases[] = {
        {"bilevel 50000 x 50000 (2.3 GiB as grey)", 50000, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"RGB 30000 x 30000 (3.4 GiB as colour)", 30000, 8, 3, PHOTOMETRIC_RGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path; opening it for writing replaces the file of the case
        // before.
        const auto path = dir / "huge.tif";
        writeHugePage(path, c.side, c.bits, c.spp, c.photometric);
        const Decoded d = decodeFile(path);
        EXPECT_EQ(d.status, Status::OutOfMemory);
        EXPECT_TRUE(d.raster.empty());
    }
}

TEST(ImpossiblePage, InfoOfAnotherDirectoryIsRefused) {
    test::TempDir dir;
    const auto path = dir / "two.tif";
    FixturePage small = page(4, 4, 8, 1, PHOTOMETRIC_MINISBLACK,
                             [](auto x, auto y, auto c) { return pattern(x, y, c, 8); });
    FixturePage large = small;
    // The pages differ in width alone, so the info of the first does not fit the second.
    large.width = 9;
    ASSERT_TRUE(test::writeFixtureTiff(path, {small, large}));
    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    PageInfo first;
    ASSERT_EQ(readPageInfo(tif.get(), first), Status::Ok);
    // Moves the handle on while `first` still describes the directory before. After such a move
    // the info has to be read again before decoding.
    ASSERT_TRUE(TIFFReadDirectory(tif.get()));
    Raster raster;
    // With the stale info the raster would be laid out for 4 columns while the rows hold 9, so the
    // call is expected to refuse it.
    EXPECT_EQ(decodePage(tif.get(), first, raster), Status::InvalidParameter);
}

// ---------------------------------------------------------------------------
// Decoding leaves the handle as it found it.

TEST(DecodeSideEffects, JpegColourModeIsRestoredForRawReaders) {
    test::TempDir dir;
    const auto path = dir / "jpeg.tif";
    FixturePage p = page(32, 16, 8, 3, PHOTOMETRIC_YCBCR,
                         [](auto x, auto y, auto c) { return pattern(x, y, c, 8); });
    p.compression = COMPRESSION_JPEG;
    // The 16 rows make the page a single strip.
    p.rowsPerStrip = 16;
    ASSERT_TRUE(test::writeFixtureTiff(path, {p}));
    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    // Taken before decoding, as the reference. With 2x2 subsampling a strip of 32 x 16 pixels
    // takes 768 bytes, against 1536 once converted to RGB.
    const tmsize_t rawStrip = TIFFStripSize(tif.get());  // subsampled YCbCr
    PageInfo info;
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    Raster raster;
    ASSERT_EQ(decodePage(tif.get(), info, raster), Status::Ok);
    // A value that is no colour mode, so the check below cannot pass on an untouched variable.
    int mode = -1;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_JPEGCOLORMODE, &mode));
    // The colour mode is a setting of the open handle, not a tag in the file. Left on RGB, it
    // would change what later reads of the same handle return.
    EXPECT_EQ(mode, JPEGCOLORMODE_RAW);
    // libtiff derives the strip size from that mode, so code that sizes its buffers by it depends
    // on the restored value.
    EXPECT_EQ(TIFFStripSize(tif.get()), rawStrip);
}

TEST(DecodedImagePages, EachPageHasItsOwnSizeResolutionAndPixels) {
    test::TempDir dir;
    const auto path = dir / "multi.tif";
    // The two pages differ in size, depth, compression, orientation and resolution, so anything
    // carried over from one to the other shows.
    FixturePage fax = page(40, 20, 1, 1, PHOTOMETRIC_MINISWHITE,
                           [](auto x, auto y, auto) -> std::uint64_t { return (x + y) % 2; });
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.rowsPerStrip = 0;
    fax.xResolution = 204.0;
    fax.yResolution = 98.0;
    FixturePage photo = page(12, 30, 8, 3, PHOTOMETRIC_RGB,
                             [](auto x, auto y, auto c) { return pattern(x, y, c, 8); });
    // This is orientation 8, a quarter turn: the page stored as 12 x 30 is viewed as 30 x 12, and
    // its resolutions of 72 and 144 change places.
    photo.orientation = ORIENTATION_LEFTBOT;
    photo.xResolution = 72.0;
    photo.yResolution = 144.0;
    ASSERT_TRUE(test::writeFixtureTiff(path, {fax, photo}));

    std::unique_ptr<DecodedImage> image;
    ASSERT_EQ(DecodedImage::loadFromFile(path.string(), image), Status::Ok);
    // Page 0 is the active one after loading, so its values are checked without selecting a frame.
    EXPECT_EQ(image->frameCount(kFrameDimensionPage), 2u);
    EXPECT_EQ(image->width(), 40u);
    EXPECT_EQ(image->height(), 20u);
    EXPECT_EQ(image->horizontalResolution(), 204.0);
    EXPECT_EQ(image->verticalResolution(), 98.0);
    EXPECT_EQ(image->prepareActivePage(), Status::Ok);

    // Frame numbers start at 0, so this is the second page. The values read from here on must be
    // those of the new page.
    ASSERT_EQ(image->selectActiveFrame(kFrameDimensionPage, 1), Status::Ok);
    EXPECT_EQ(image->width(), 30u);
    EXPECT_EQ(image->height(), 12u);
    EXPECT_EQ(image->horizontalResolution(), 144.0);
    EXPECT_EQ(image->verticalResolution(), 72.0);
    EXPECT_EQ(image->prepareActivePage(), Status::Ok);

    // Decoding one page after the other on the same handle gives each its pixels.
    const Decoded second = decodeFile(path, 1);
    ASSERT_EQ(second.status, Status::Ok);
    EXPECT_EQ(second.raster.format, RasterFormat::Rgb32);
    const Decoded first = decodeFile(path, 0);
    ASSERT_EQ(first.status, Status::Ok);
    // The fax page is a checkerboard in which a stored 1 is black.
    expectPixels(first.raster,
                 [](std::uint32_t x, std::uint32_t y) { return grey((x + y) % 2 ? 0 : 255); });
}

// The pages are the directories of the main chain: one whose entries libtiff
// cannot use still counts, fails when selected and leaves the others
// readable; a link back to an earlier directory ends the chain.
TEST(DecodedImagePages, ChainCountsEveryLinkAndABrokenPageFailsAlone) {
    test::TempDir dir;
    const auto path = dir / "chain.tif";
    const auto flat = [](auto, auto, auto) -> std::uint64_t { return 200; };
    // The widths 4, 5 and 6 identify the pages, so a later check can tell which one is active.
    ASSERT_TRUE(test::writeFixtureTiff(path, {page(4, 3, 8, 1, PHOTOMETRIC_MINISBLACK, flat),
                                              page(5, 3, 8, 1, PHOTOMETRIC_MINISBLACK, flat),
                                              page(6, 3, 8, 1, PHOTOMETRIC_MINISBLACK, flat)}));
    std::vector<std::uint64_t> ifd;
    {
        TiffMessages messages;
        TiffPtr tif = openTiff(path.string(), "r", messages);
        ASSERT_TRUE(tif);
        // The offset is noted before moving on, so the first directory is included; the loop ends
        // when there is no next one.
        do ifd.push_back(TIFFCurrentDirOffset(tif.get()));
        while (TIFFReadDirectory(tif.get()));
    }
    ASSERT_EQ(ifd.size(), 3u);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The edits below work on raw bytes and assume low byte first, which this mark in the header
    // stands for.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    // The casts to unsigned char matter: a plain char may be signed, and a byte such as 0xF0 would
    // then spread its sign over the upper bits.
    const auto u16 = [&](std::uint64_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // Page 1 loses its ImageLength (the tag renamed to a private one).
    bool renamed = false;
    for (unsigned e = 0; e < u16(ifd[1]); ++e) {
        // A directory starts with a 2-byte count followed by entries of 12 bytes, each beginning
        // with its tag, so entry e starts at 2 + 12 * e.
        const std::uint64_t at = ifd[1] + 2 + 12 * e;
        // Both bytes are set, so the tag becomes 0xF0F0 in either byte order. The entry stays in
        // place and the count remains right; the page merely has no height.
        if (u16(at) == TIFFTAG_IMAGELENGTH) bytes[at] = bytes[at + 1] = '\xF0', renamed = true;
    }
    // Without this, a fixture lacking the tag would leave page 1 intact and the test would check
    // nothing.
    ASSERT_TRUE(renamed);
    // Page 2 links back to page 0.
    const std::uint64_t link = ifd[2] + 2 + 12 * u16(ifd[2]);
    // The link to the next directory is the 4 bytes behind the last entry. It is written low byte
    // first, as the rest of the file.
    for (int k = 0; k < 4; ++k) bytes[link + k] = static_cast<char>(ifd[0] >> (8 * k));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    std::unique_ptr<DecodedImage> image;
    ASSERT_EQ(DecodedImage::loadFromFile(path.string(), image), Status::Ok);
    // Page 1 counts although it cannot be used, and the link from page 2 to page 0 does not add a
    // fourth.
    EXPECT_EQ(image->frameCount(kFrameDimensionPage), 3u);
    EXPECT_EQ(image->selectActiveFrame(kFrameDimensionPage, 1), Status::GenericError);
    // After a failed selection the size reads as 0 and not as that of page 0, which was active
    // before.
    EXPECT_EQ(image->width(), 0u);
    EXPECT_NE(image->prepareActivePage(), Status::Ok);
    // The failure of page 1 must not stick: the page behind it and then the one before it can
    // still be selected and prepared.
    ASSERT_EQ(image->selectActiveFrame(kFrameDimensionPage, 2), Status::Ok);
    EXPECT_EQ(image->width(), 6u);
    EXPECT_EQ(image->prepareActivePage(), Status::Ok);
    ASSERT_EQ(image->selectActiveFrame(kFrameDimensionPage, 0), Status::Ok);
    EXPECT_EQ(image->width(), 4u);
    EXPECT_EQ(image->prepareActivePage(), Status::Ok);
}

}  // namespace
}  // namespace vftv::imaging
