// Deflate strips and tiles read from their stored bytes must give exactly
// what libtiff gives, and leave every block that is not a clean stream to it.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imaging/decode/block_reader.h"
#include "platform/imaging/decode/deflate_blocks.h"
#include "platform/imaging/decode/horizontal_predictor.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace vftv::imaging::decode {
namespace {

using test::FixturePage;

// Samples that change unevenly from pixel to pixel, so that the predictor's
// sums wrap around in every lane.
std::uint64_t noisy(std::uint32_t x, std::uint32_t y, std::uint16_t c) {
    // The operands are 32 bits wide, so each product wraps modulo 2^32 before it is widened into
    // h; the later multiply runs in 64 bits. The result depends only on x, y and c, so a failing
    // block can be reproduced.
    std::uint64_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

// Members are destroyed in reverse order, so tif goes first, while the messages object given to
// openTiff still exists. Keep this declaration order.
struct Opened {
    TiffMessages messages;
    TiffPtr tif;
};

// Allocating on the heap keeps messages at one address when the owning pointer is moved. A failed
// open shows up as a null tif, which the tests check before they use either handle.
std::unique_ptr<Opened> open(const std::filesystem::path& path) {
    auto o = std::make_unique<Opened>();
    o->tif = openTiff(path.string(), "r", o->messages);
    return o;
}

// Bytes of block `index` as libtiff's own decode gives them (decodeBlock
// without a DeflateBlocks), and whether it succeeded.
struct Block {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
};

// The last strip of a plane may hold fewer rows than the others, so its size comes from the rows
// that remain. For grey8, 19 rows in strips of 4 give 5 strips; strip 4 starts at row 16 and has 3
// rows, 111 bytes.
std::size_t blockBytes(TIFF* tif, std::uint32_t index) {
    if (TIFFIsTiled(tif)) return static_cast<std::size_t>(TIFFTileSize64(tif));
    std::uint32_t rowsPerStrip = 0, height = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const std::uint32_t perPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    // Strips of separate planes are numbered one plane after another, so the remainder gives the
    // position within its plane. In rgb8_planes, 23 rows in strips of 8 make 3 strips per plane:
    // strip 5 is 5 % 3 = 2, starts at row 16 and has 7 rows.
    const std::uint32_t top = index % perPlane * rowsPerStrip;
    return static_cast<std::size_t>(TIFFVStripSize64(tif, std::min(rowsPerStrip, height - top)));
}

// Filling with a fixed byte gives both decoders the same starting buffer. Bytes that a failed or
// partial decode leaves alone then compare equal, and bytes that only one of them wrote show up.
Block decodeWith(TIFF* tif, std::uint32_t index, DeflateBlocks* deflate) {
    Block b;
    b.bytes.assign(blockBytes(tif, index), 0x5A);
    b.ok = decodeBlock(tif, TIFFIsTiled(tif), index, b.bytes.data(), b.bytes.size(), deflate);
    return b;
}

// predictor, planar and bits are raw TIFF tag values: predictor 1 is none, 2 horizontal
// differencing, 3 floating point; planar 1 interleaves the samples, 2 stores each in its own
// plane.
struct LayoutCase {
    const char* name;
    std::uint16_t bits, samples, predictor, planar;
    std::uint32_t width, height, rowsPerStrip, tile;  // tile: 0 for strips
    bool bigEndian;
    bool served;  // read from the stored bytes, not by libtiff
};

// Many sizes are deliberately not multiples of the block size, to reach short last strips and
// padded edge tiles. rgb8_tiles, 100 x 70 in tiles of 32, needs 4 x 3 = 12 tiles, with those on
// the right and bottom edges partly outside the image.
const LayoutCase kLayouts[] = {
    {"grey8", 8, 1, 2, 1, 37, 19, 4, 0, false, true},
    {"grey8_plain", 8, 1, 1, 1, 37, 19, 4, 0, false, true},
    {"grey16", 16, 1, 2, 1, 301, 33, 16, 0, false, true},
    {"grey16_one_strip", 16, 1, 2, 1, 9, 5, 0, 0, false, true},
    {"grey_alpha8", 8, 2, 2, 1, 53, 17, 5, 0, false, true},
    {"rgb8", 8, 3, 2, 1, 257, 21, 16, 0, false, true},
    {"rgb8_tiles", 8, 3, 2, 1, 100, 70, 0, 32, false, true},
    {"rgba8_tiles", 8, 4, 2, 1, 90, 40, 0, 16, false, true},
    {"rgb16", 16, 3, 2, 1, 77, 13, 3, 0, false, true},
    {"rgba16_tiles", 16, 4, 2, 1, 50, 50, 0, 48, false, true},
    {"rgb8_planes", 8, 3, 2, 2, 61, 23, 8, 0, false, true},
    {"rgb8_big_endian", 8, 3, 2, 1, 45, 9, 4, 0, true, true},
    {"five_samples", 8, 5, 2, 1, 33, 7, 2, 0, false, true},
    // libtiff swaps these samples as it reads them: left to it.
    {"grey16_big_endian", 16, 1, 2, 1, 40, 9, 4, 0, true, false},
    {"grey16_big_endian_plain", 16, 1, 1, 1, 40, 9, 4, 0, true, false},
    // Floating-point differencing is libtiff's own.
    {"grey32_float_predictor", 32, 1, 3, 1, 20, 6, 2, 0, false, false},
};

class DeflateLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DeflateLayouts, EveryBlockIsLibtiffsOwn) {
    const LayoutCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "page.tif";
    FixturePage page;
    page.width = c.width;
    page.height = c.height;
    page.bitsPerSample = c.bits;
    page.samplesPerPixel = c.samples;
    page.photometric = c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const int colour = page.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // Samples beyond the colour channels must be declared as extra: none for grey8, one for
    // rgba8_tiles, two for five_samples. RGB is chosen only from 3 samples up, so the count cannot
    // go negative.
    page.extraSamples.assign(c.samples - colour, EXTRASAMPLE_UNASSALPHA);
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.predictor = c.predictor;
    page.planar = c.planar;
    page.rowsPerStrip = c.rowsPerStrip;
    page.tileWidth = page.tileLength = c.tile;
    if (c.predictor == PREDICTOR_FLOATINGPOINT) {
        page.sampleFormat = SAMPLEFORMAT_IEEEFP;
        page.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) {
            const float f = static_cast<float>(x * 0.37 + y * 1.5);
            // The sample is passed as the float's bit pattern, not as a number converted to an
            // integer: x = 0, y = 2 gives 3.0, stored as 0x40400000.
            std::uint32_t v;
            std::memcpy(&v, &f, 4);
            return v;
        };
    } else {
        page.sample = noisy;
    }
    ASSERT_TRUE(test::writeFixtureTiff(path, {page}, false, c.bigEndian));

    // Two handles on the same file keep the reference decode apart from whatever state the fast
    // path leaves in its own handle.
    const auto fast = open(path), plain = open(path);
    ASSERT_TRUE(fast->tif && plain->tif);
    const std::unique_ptr<DeflateBlocks> deflate = deflateBlocksFor(fast->tif.get());
    EXPECT_EQ(deflate != nullptr, c.served);
    // With separate planes the count covers all of them, so rgb8_planes runs through 3 x 3 = 9
    // strips.
    const std::uint32_t blocks = TIFFIsTiled(fast->tif.get()) ? TIFFNumberOfTiles(fast->tif.get())
                                                             : TIFFNumberOfStrips(fast->tif.get());
    ASSERT_GT(blocks, 0u);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const Block want = decodeWith(plain->tif.get(), i, nullptr);
        ASSERT_TRUE(want.ok) << "block " << i;
        // read() is called directly as well, because decodeBlock can leave a refused block to
        // libtiff and still return the right bytes, which would hide the refusal.
        if (deflate) {
            std::vector<std::uint8_t> got(want.bytes.size(), 0x5A);
            ASSERT_TRUE(deflate->read(fast->tif.get(), TIFFIsTiled(fast->tif.get()), i, got.data(),
                                      got.size()))
                << "block " << i;
            EXPECT_EQ(got, want.bytes) << "block " << i;
        }
        // This also runs when deflate is null, so layouts that are not served are still decoded
        // through the ordinary call.
        EXPECT_EQ(decodeWith(fast->tif.get(), i, deflate.get()).bytes, want.bytes) << "block " << i;
    }
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, DeflateLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A page of 16 x 8 grey bytes, differenced, in two strips of 4 rows whose
// stored bytes the case writes itself.
constexpr std::uint32_t kWidth = 16, kHeight = 8, kRows = 4;
// One byte per pixel, so a full strip is 16 x 4 = 64 bytes once inflated.
constexpr std::size_t kStripBytes = kWidth * kRows;

// Returns a complete zlib stream that inflates to the given number of bytes. The bound is large
// enough for any input of that size, so compression cannot run out of room, and the buffer is then
// cut to the length really used.
std::vector<std::uint8_t> compressed(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 4));
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, bytes));
    out.resize(libdeflate_zlib_compress(c, data.data(), bytes, out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Raw strips bypass libtiff's encoder, so the inflated bytes are taken as horizontal differences
// when read back. The function returns void because the ASSERT macros require it.
void writeRawPage(const std::filesystem::path& path, const std::vector<std::uint8_t>& second) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    // Strip 0 is always a clean stream; only strip 1 varies between cases.
    std::vector<std::uint8_t> first = compressed(kStripBytes);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, first.data(), static_cast<tmsize_t>(first.size())),
              static_cast<tmsize_t>(first.size()));
    std::vector<std::uint8_t> bytes = second;
    if (bytes.empty()) bytes.push_back(0);  // libtiff writes no empty strip; cut to 0 below
    ASSERT_EQ(TIFFWriteRawStrip(tif, 1, bytes.data(), static_cast<tmsize_t>(bytes.size())),
              static_cast<tmsize_t>(bytes.size()));
    if (second.empty()) {
        const std::uint64_t counts[2] = {first.size(), 0};
        TIFFSetField(tif, TIFFTAG_STRIPBYTECOUNTS, 2, counts);
    }
    TIFFClose(tif);
}

struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> stored;
    bool served;
};

std::vector<StreamCase> streamCases() {
    const std::vector<std::uint8_t> exact = compressed(kStripBytes);
    auto cut = exact;
    // A zlib stream ends in a 4-byte Adler-32 checksum, so this leaves the compressed data whole
    // and only one byte of the checksum.
    cut.resize(cut.size() - 3);
    auto badSum = exact;
    // Flips one bit of the stored checksum; the data still inflates to the full 64 bytes, so only
    // the comparison of sums can reject it.
    badSum.back() ^= 0x40;
    auto badHeader = exact;
    badHeader[0] = 0x79;  // a window over 32 KiB
    auto trailing = exact;
    // The extra bytes follow the checksum, so the stream itself is complete and is still expected
    // to be served.
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    auto garbage = exact;
    // Starting at 2 keeps the two header bytes valid, so the failure comes from the body. The
    // first byte written is 2 * 91 = 182, or 0xB6, whose block type bits are 3, a value deflate
    // reserves.
    for (std::size_t i = 2; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 91);
    return {
        {"clean", exact, true},
        {"trailing_bytes", trailing, true},
        {"more_rows_than_the_strip", compressed(kStripBytes + 40), false},
        {"fewer_rows_than_the_strip", compressed(kStripBytes - 20), false},
        {"truncated", cut, false},
        {"bad_checksum", badSum, false},
        {"bad_header", badHeader, false},
        {"garbage", garbage, false},
        {"empty", {}, false},
    };
}

class DeflateStreams : public ::testing::TestWithParam<StreamCase> {};

// The second strip's stored bytes decide: libtiff's verdict and bytes stand.
TEST_P(DeflateStreams, BrokenStreamsAreLibtiffs) {
    const StreamCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "page.tif";
    writeRawPage(path, c.stored);
    const auto fast = open(path), plain = open(path);
    ASSERT_TRUE(fast->tif && plain->tif);
    const std::unique_ptr<DeflateBlocks> deflate = deflateBlocksFor(fast->tif.get());
    // The layout itself is one that is served, so the object exists in every case; a bad strip is
    // found only when it is read.
    ASSERT_NE(deflate, nullptr);
    std::vector<std::uint8_t> probe(kStripBytes);
    // The probe has its own buffer, and its contents are not compared, since only the return value
    // matters here.
    EXPECT_EQ(deflate->read(fast->tif.get(), false, 1, probe.data(), probe.size()), c.served);
    // Strip 0 is decoded after the probe of strip 1, so this also checks that a refused stream
    // does not spoil later reads through the same object.
    for (std::uint32_t strip = 0; strip < 2; ++strip) {
        const Block want = decodeWith(plain->tif.get(), strip, nullptr);
        const Block got = decodeWith(fast->tif.get(), strip, deflate.get());
        EXPECT_EQ(got.ok, want.ok) << "strip " << strip;
        EXPECT_EQ(got.bytes, want.bytes) << "strip " << strip;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DeflateStreams, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The vector loop against the plain one, for every row length up to several
// vectors (so every tail), each pixel size it serves and a few it does not.
TEST(HorizontalPredictor, VectorLoopEqualsPlainLoopForEveryRowLength) {
    struct Kind {
        unsigned bits, stride;
    };
    const Kind kinds[] = {{8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {16, 1},
                          {16, 2}, {16, 3}, {16, 4}, {16, 5}};
    for (const Kind& k : kinds) {
        const unsigned pixelBytes = k.stride * k.bits / 8;
        // One pixel is the smallest row: it has no left neighbour, so nothing is added to it.
        for (unsigned pixels = 1; pixels <= 70; ++pixels) {
            const std::size_t rowBytes = std::size_t{pixels} * pixelBytes;
            // Several rows show that the sums start afresh at each row instead of carrying over
            // from the one before.
            const std::size_t rows = 3;
            std::vector<std::uint8_t> in(rowBytes * rows);
            // Passing the row length as y gives each length its own data.
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<std::uint8_t>(noisy(static_cast<std::uint32_t>(i), pixels, 0));
            // The function works in place, so each run needs its own copy of the input. The last
            // argument alone differs: true asks for the vector loop, false for the plain one.
            auto vector = in, plain = in;
            undoHorizontalDifferencing(vector.data(), rowBytes, rows, k.bits, k.stride, true);
            undoHorizontalDifferencing(plain.data(), rowBytes, rows, k.bits, k.stride, false);
            ASSERT_EQ(vector, plain) << k.bits << "-bit, stride " << k.stride << ", " << pixels
                                     << " pixels";
        }
    }
}

}  // namespace
}  // namespace vftv::imaging::decode
