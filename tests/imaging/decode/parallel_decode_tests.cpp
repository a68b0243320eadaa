// Decoding a large page with two threads (a twin handle reading half of its
// strips or tiles) gives the very raster one thread gives.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "platform/imaging/tiff/tiff_twin.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging {
namespace {

using test::FixturePage;

// Large enough for the decoder to bring in its second thread.
constexpr std::uint32_t kSide = 1100;

// Each sample depends on column, row and channel, so rows or channels put in the wrong place would
// change bytes: column 2, row 3, channel 1 gives 14 + 39 + 50 + 1 = 104. Callers override strip or
// tile sizes on the returned page.
FixturePage bigPage(std::uint16_t spp, std::uint16_t photometric, std::uint16_t compression) {
    FixturePage p;
    p.width = kSide;
    p.height = kSide;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.compression = compression;
    p.rowsPerStrip = 37;  // an odd number of strips, the last one short
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        return (x * 7 + y * 13 + c * 50 + (x ^ y)) & 0xFF;
    };
    return p;
}

struct Result {
    // Starts as a failure, so every early return in decode() reports one without setting it.
    Status status = Status::GenericError;
    Raster raster;
};

// Decodes page `index` of `path`, with a twin handle or without.
Result decode(const std::filesystem::path& path, int index, bool twin) {
    Result r;
    // Declared before the handles, and so destroyed after them.
    TiffMessages messages, twinMessages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    // The index counts from 0. The directory has to be selected before the page info is read and
    // the twin opened, since both work from the handle's current state.
    if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index))) return r;
    PageInfo info;
    if (readPageInfo(tif.get(), info) != Status::Ok) return r;
    TiffPtr second = twin ? openTwin(tif.get(), twinMessages) : nullptr;
    if (twin && !second) {
        ADD_FAILURE() << "no twin handle";
        return r;
    }
    // Without a twin, second.get() is null and decodePage gets no second handle.
    r.status = decodePage(tif.get(), info, r.raster, second.get());
    return r;
}

// The ASSERTs here end only this helper, not the test that calls it. An empty raster is refused
// first, as two empty ones would compare equal.
void expectSameRaster(const Raster& a, const Raster& b) {
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.format, b.format);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Only the bytes of visible pixels are compared, so whatever a row may hold beyond its width
    // does not count.
    const std::size_t bytes = static_cast<std::size_t>(a.width) * bytesPerPixel(a.format);
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), bytes) != 0) {
            ADD_FAILURE() << "rows differ first at " << y;
            return;
        }
}

TEST(ParallelDecode, TwoThreadsGiveTheRasterOfOne) {
    struct Case {
        const char* name;
        FixturePage page;
        bool tiled;
    };
    FixturePage turned = bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    turned.orientation = ORIENTATION_RIGHTTOP;  // one thread: rows become columns
    Case cases[] = {
        {"grey strips, in place", bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE),
         false},
        {"RGB strips", bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_LZW), false},
        {"RGB tiles", bigPage(3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE), true},
        {"JPEG YCbCr strips", bigPage(3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG), false},
        {"turned page", turned, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tiled) {
            // Neither side divides 1100: that makes 5 tiles across and 9 down, the last column and
            // row with 76 pixels inside the page.
            c.page.tileWidth = 256;
            c.page.tileLength = 128;
        }
        // JPEG strips must be a multiple of the MCU height, 8 or 16 rows depending on the chroma
        // subsampling; 48 fits both, 37 neither.
        if (c.page.compression == COMPRESSION_JPEG) c.page.rowsPerStrip = 48;
        test::TempDir dir;
        const auto path = dir / "big.tif";
        // The page under test is the second one: the twin must follow the directory.
        FixturePage first = bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        // Unlike the second page in size and compression, so a twin left on directory 0 could not
        // give a matching raster.
        first.width = first.height = 40;
        ASSERT_TRUE(test::writeFixtureTiff(path, {first, c.page}));
        const Result one = decode(path, 1, false);
        const Result two = decode(path, 1, true);
        ASSERT_EQ(one.status, Status::Ok);
        ASSERT_EQ(two.status, Status::Ok);
        expectSameRaster(one.raster, two.raster);
    }
}

TEST(ParallelDecode, DamagedBlockInEitherHalfIsWhite) {
    // With 37 rows to a strip, strip 2 covers rows 74 to 110 and strip 25 rows 925 to 961, one in
    // each half of the 1100 rows.
    for (const std::uint32_t strip : {2u, 25u}) {
        SCOPED_TRACE(strip);
        test::TempDir dir;
        const auto path = dir / "damaged.tif";
        ASSERT_TRUE(test::writeFixtureTiff(
            path, {bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE)}));
        test::corruptStrips(path, {strip});
        const Result one = decode(path, 0, false);
        const Result two = decode(path, 0, true);
        ASSERT_EQ(two.status, Status::Ok);
        expectSameRaster(one.raster, two.raster);
        // Looks at rows 79 and 930, five rows into the damaged strip. Undamaged, column 17 would
        // hold 216 and 100 there, so 0xFF can only come from the white fill.
        EXPECT_EQ(two.raster.row(static_cast<int>(strip * 37 + 5))[17], 0xFF);
    }
}

// The twin reads the file the first handle opened, even once another file
// has taken its name (a committed rewrite replaces the file by a rename).
TEST(ParallelDecode, TwinReadsTheOpenFileNotTheReplacedPath) {
    test::TempDir dir;
    const auto path = dir / "page.tif";
    const auto other = dir / "other.tif";
    FixturePage replacement = bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
    // Same size and format as the first file but a constant 3, so reading any of it shows up as
    // differing pixels.
    replacement.sample = [](auto, auto, auto) -> std::uint64_t { return 3; };
    ASSERT_TRUE(
        test::writeFixtureTiff(path, {bigPage(1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)}));
    ASSERT_TRUE(test::writeFixtureTiff(other, {replacement}));
    // Decoded before the rename, while the path still names the original file.
    const Result expected = decode(path, 0, false);

    TiffMessages messages, twinMessages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    ASSERT_TRUE(tif);
    // The open handle keeps the original file alive after the rename; the twin has to be opened
    // after this point for the test to mean anything.
    std::filesystem::rename(other, path);
    PageInfo info;
    ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
    TiffPtr twin = openTwin(tif.get(), twinMessages);
    ASSERT_TRUE(twin);
    Result got;
    got.status = decodePage(tif.get(), info, got.raster, twin.get());
    ASSERT_EQ(got.status, Status::Ok);
    expectSameRaster(expected.raster, got.raster);
}

}  // namespace
}  // namespace vftv::imaging
