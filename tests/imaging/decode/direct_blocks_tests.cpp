// Deflate and LZW strips and tiles read from their stored bytes must give
// exactly what libtiff gives, and leave every block that is not a clean
// stream to it.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/decode/block_reader.h"
#include "platform/imaging/decode/direct_blocks.h"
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
    std::uint64_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

struct Opened {
    TiffMessages messages;
    TiffPtr tif;
};

std::unique_ptr<Opened> open(const std::filesystem::path& path) {
    auto o = std::make_unique<Opened>();
    o->tif = openTiff(path.string(), "r", o->messages);
    return o;
}

// Bytes of block `index` as libtiff's own decode gives them (decodeBlock
// without a DirectBlocks), and whether it succeeded.
struct Block {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
};

// 0 for a page whose strips have no size (a broken directory).
std::size_t blockBytes(TIFF* tif, std::uint32_t index) {
    if (TIFFIsTiled(tif)) return static_cast<std::size_t>(TIFFTileSize64(tif));
    std::uint32_t rowsPerStrip = 0, height = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (rowsPerStrip == 0 || height == 0) return 0;
    rowsPerStrip = std::min(rowsPerStrip, height);
    const std::uint32_t perPlane = (height - 1) / rowsPerStrip + 1;
    const std::uint32_t top = index % perPlane * rowsPerStrip;
    return static_cast<std::size_t>(TIFFVStripSize64(tif, std::min(rowsPerStrip, height - top)));
}

Block decodeWith(TIFF* tif, std::uint32_t index, DirectBlocks* deflate) {
    Block b;
    b.bytes.assign(blockBytes(tif, index), 0x5A);
    if (b.bytes.empty()) return b;
    b.ok = decodeBlock(tif, TIFFIsTiled(tif), index, b.bytes.data(), b.bytes.size(), deflate);
    return b;
}

enum class Data { Noisy, Smooth, Flat };

// Sample values: noisy ones change unevenly from pixel to pixel (the
// predictor's sums wrap in every lane; LZW fills its table and clears it
// again and again); smooth ones repeat in long runs (long LZW strings); flat
// ones are one value (a string that ends with its own first byte, code
// after code).
std::function<std::uint64_t(std::uint32_t, std::uint32_t, std::uint16_t)> samplesOf(Data d) {
    switch (d) {
        case Data::Noisy: return noisy;
        case Data::Smooth:
            return [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
                return (x / 7 + y / 3 + c * 40) & 0xFF;
            };
        case Data::Flat: break;
    }
    return [](std::uint32_t, std::uint32_t, std::uint16_t) -> std::uint64_t { return 77; };
}

struct LayoutCase {
    const char* name;
    std::uint16_t compression;
    Data data;
    std::uint16_t bits, samples, predictor, planar;
    std::uint32_t width, height, rowsPerStrip, tile;  // tile: 0 for strips
    bool bigEndian;
    bool served;  // read from the stored bytes, not by libtiff
};

constexpr std::uint16_t kDeflate = COMPRESSION_ADOBE_DEFLATE, kLzw = COMPRESSION_LZW;

const LayoutCase kLayouts[] = {
    {"deflate_grey8", kDeflate, Data::Noisy, 8, 1, 2, 1, 37, 19, 4, 0, false, true},
    {"deflate_grey8_plain", kDeflate, Data::Noisy, 8, 1, 1, 1, 37, 19, 4, 0, false, true},
    {"deflate_grey16", kDeflate, Data::Noisy, 16, 1, 2, 1, 301, 33, 16, 0, false, true},
    {"deflate_grey16_one_strip", kDeflate, Data::Noisy, 16, 1, 2, 1, 9, 5, 0, 0, false, true},
    {"deflate_grey_alpha8", kDeflate, Data::Noisy, 8, 2, 2, 1, 53, 17, 5, 0, false, true},
    {"deflate_rgb8", kDeflate, Data::Noisy, 8, 3, 2, 1, 257, 21, 16, 0, false, true},
    {"deflate_rgb8_tiles", kDeflate, Data::Noisy, 8, 3, 2, 1, 100, 70, 0, 32, false, true},
    {"deflate_rgba8_tiles", kDeflate, Data::Noisy, 8, 4, 2, 1, 90, 40, 0, 16, false, true},
    {"deflate_rgb16", kDeflate, Data::Noisy, 16, 3, 2, 1, 77, 13, 3, 0, false, true},
    {"deflate_rgba16_tiles", kDeflate, Data::Noisy, 16, 4, 2, 1, 50, 50, 0, 48, false, true},
    {"deflate_rgb8_planes", kDeflate, Data::Noisy, 8, 3, 2, 2, 61, 23, 8, 0, false, true},
    {"deflate_rgb8_big_endian", kDeflate, Data::Noisy, 8, 3, 2, 1, 45, 9, 4, 0, true, true},
    {"deflate_five_samples", kDeflate, Data::Noisy, 8, 5, 2, 1, 33, 7, 2, 0, false, true},
    // One strip of more than 4 MiB, inflated in place rather than apart.
    {"deflate_rgb8_one_big_strip", kDeflate, Data::Noisy, 8, 3, 2, 1, 1200, 1200, 0, 0, false, true},
    {"deflate_rgb8_one_big_strip_plain", kDeflate, Data::Noisy, 8, 3, 1, 1, 1200, 1200, 0, 0, false,
     true},
    // libtiff swaps these samples as it reads them: left to it.
    {"deflate_grey16_big_endian", kDeflate, Data::Noisy, 16, 1, 2, 1, 40, 9, 4, 0, true, false},
    {"deflate_grey16_big_endian_plain", kDeflate, Data::Noisy, 16, 1, 1, 1, 40, 9, 4, 0, true, false},
    // Floating-point differencing is libtiff's own.
    {"deflate_grey32_float_predictor", kDeflate, Data::Noisy, 32, 1, 3, 1, 20, 6, 2, 0, false, false},
    {"lzw_rgb8", kLzw, Data::Noisy, 8, 3, 1, 1, 300, 40, 16, 0, false, true},
    {"lzw_rgb8_smooth", kLzw, Data::Smooth, 8, 3, 1, 1, 700, 64, 64, 0, false, true},
    {"lzw_grey8_flat", kLzw, Data::Flat, 8, 1, 1, 1, 1000, 80, 80, 0, false, true},
    {"lzw_rgb8_predictor", kLzw, Data::Smooth, 8, 3, 2, 1, 257, 21, 16, 0, false, true},
    {"lzw_grey16_predictor", kLzw, Data::Noisy, 16, 1, 2, 1, 301, 33, 16, 0, false, true},
    {"lzw_rgba8_tiles", kLzw, Data::Noisy, 8, 4, 1, 1, 90, 40, 0, 16, false, true},
    {"lzw_rgb8_planes", kLzw, Data::Smooth, 8, 3, 1, 2, 61, 23, 8, 0, false, true},
    {"lzw_grey16_big_endian", kLzw, Data::Noisy, 16, 1, 1, 1, 40, 9, 4, 0, true, false},
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, EveryBlockIsLibtiffsOwn) {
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
    page.extraSamples.assign(c.samples - colour, EXTRASAMPLE_UNASSALPHA);
    page.compression = c.compression;
    page.predictor = c.predictor;
    page.planar = c.planar;
    page.rowsPerStrip = c.rowsPerStrip;
    page.tileWidth = page.tileLength = c.tile;
    if (c.predictor == PREDICTOR_FLOATINGPOINT) {
        page.sampleFormat = SAMPLEFORMAT_IEEEFP;
        page.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) {
            const float f = static_cast<float>(x * 0.37 + y * 1.5);
            std::uint32_t v;
            std::memcpy(&v, &f, 4);
            return v;
        };
    } else {
        page.sample = samplesOf(c.data);
    }
    ASSERT_TRUE(test::writeFixtureTiff(path, {page}, false, c.bigEndian));

    const auto fast = open(path), plain = open(path);
    ASSERT_TRUE(fast->tif && plain->tif);
    const std::unique_ptr<DirectBlocks> direct = directBlocksFor(fast->tif.get());
    EXPECT_EQ(direct != nullptr, c.served);
    const std::uint32_t blocks = TIFFIsTiled(fast->tif.get()) ? TIFFNumberOfTiles(fast->tif.get())
                                                             : TIFFNumberOfStrips(fast->tif.get());
    ASSERT_GT(blocks, 0u);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const Block want = decodeWith(plain->tif.get(), i, nullptr);
        ASSERT_TRUE(want.ok) << "block " << i;
        if (direct) {
            std::vector<std::uint8_t> got(want.bytes.size(), 0x5A);
            ASSERT_TRUE(direct->read(fast->tif.get(), TIFFIsTiled(fast->tif.get()), i, got.data(),
                                      got.size()))
                << "block " << i;
            EXPECT_EQ(got, want.bytes) << "block " << i;
        }
        EXPECT_EQ(decodeWith(fast->tif.get(), i, direct.get()).bytes, want.bytes) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program cuts the file after it was opened and read: the blocks
// still whole in it come out as libtiff gave them before the cut (the buffer
// of stored bytes, reused from block to block, holds nothing stale); a block
// the cut runs through, or one past it, fails as libtiff's own read of it
// does; and so again on a second read.
TEST(FileCutAfterOpening, BlocksPastTheCutFailAndTheRestAreAsBefore) {
    for (const std::uint16_t compression : {kDeflate, kLzw}) {
        SCOPED_TRACE(compression == kDeflate ? "Deflate" : "LZW");
        test::TempDir dir;
        const auto path = dir / "page.tif";
        FixturePage page;
        page.width = 2000;  // about 32 KiB a strip
        page.height = 64;
        page.compression = compression;
        page.predictor = PREDICTOR_HORIZONTAL;
        page.rowsPerStrip = 16;
        page.sample = noisy;
        ASSERT_TRUE(test::writeFixtureTiff(path, {page}));
        const auto fast = open(path), plain = open(path);
        ASSERT_TRUE(fast->tif && plain->tif);
        TIFF* tif = fast->tif.get();
        const std::unique_ptr<DirectBlocks> direct = directBlocksFor(tif);
        ASSERT_TRUE(direct);
        const std::uint32_t blocks = TIFFNumberOfStrips(tif);
        ASSERT_EQ(blocks, 4u);
        std::vector<Block> before;
        for (std::uint32_t i = 0; i < blocks; ++i) {
            before.push_back(decodeWith(plain->tif.get(), i, nullptr));
            ASSERT_TRUE(before.back().ok);
            ASSERT_EQ(decodeWith(tif, i, direct.get()).bytes, before.back().bytes);
        }
        // Inside block 2: its first bytes are still there.
        const std::uint64_t cut = (TIFFGetStrileOffset(tif, 2) + 4096) / 4096 * 4096;
        ASSERT_LT(cut, TIFFGetStrileOffset(tif, 2) + TIFFGetStrileByteCount(tif, 2));
        std::filesystem::resize_file(path, cut);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t i = 0; i < blocks; ++i) {
                const Block got = decodeWith(tif, i, direct.get());
                const bool whole =
                    TIFFGetStrileOffset(tif, i) + TIFFGetStrileByteCount(tif, i) <= cut;
                ASSERT_EQ(got.ok, whole) << "block " << i << ", pass " << pass;
                if (whole) {
                    EXPECT_EQ(got.bytes, before[i].bytes) << "block " << i;
                }
            }
        }
    }
}

// A page of grey bytes in two strips whose stored bytes the case gives.
struct RawPage {
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t compression, predictor;
    std::size_t stripBytes() const { return std::size_t{width} * rowsPerStrip; }
};
constexpr RawPage kDeflatePage{16, 8, 4, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL};
constexpr RawPage kLzwPage{64, 32, 16, COMPRESSION_LZW, PREDICTOR_NONE};

// `bytes` of a pattern as a zlib stream; `level` 0 writes stored blocks,
// the others (for so few bytes) a block of fixed Huffman codes.
std::vector<std::uint8_t> compressed(std::size_t bytes, int level = 6) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 4));
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, bytes));
    out.resize(libdeflate_zlib_compress(c, data.data(), bytes, out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void writeRawPage(const std::filesystem::path& path, const RawPage& page,
                  const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(first.data()),
                                static_cast<tmsize_t>(first.size())),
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

// Whether the direct read takes strip 1 of the page at `path`. Then both
// strips decoded in order with it on another handle (strip 0 directly, so
// libtiff takes over a handle that has read a block already) must succeed
// or fail as with libtiff alone, and a strip that succeeds must be libtiff's
// byte for byte (what a failed strip leaves in the buffer is never shown).
bool expectLibtiffsStrips(const std::filesystem::path& path, std::size_t stripBytes) {
    const auto probing = open(path), fast = open(path), plain = open(path);
    EXPECT_TRUE(probing->tif && fast->tif && plain->tif);
    if (!probing->tif || !fast->tif || !plain->tif) return false;
    const std::unique_ptr<DirectBlocks> probe = directBlocksFor(probing->tif.get());
    const std::unique_ptr<DirectBlocks> direct = directBlocksFor(fast->tif.get());
    EXPECT_TRUE(probe && direct);
    if (!probe || !direct) return false;
    std::vector<std::uint8_t> probed(stripBytes);
    const bool served = probe->read(probing->tif.get(), false, 1, probed.data(), probed.size());
    for (std::uint32_t strip = 0; strip < 2; ++strip) {
        const Block want = decodeWith(plain->tif.get(), strip, nullptr);
        const Block got = decodeWith(fast->tif.get(), strip, direct.get());
        EXPECT_EQ(got.ok, want.ok) << "strip " << strip;
        if (want.ok) {
            EXPECT_EQ(got.bytes, want.bytes) << "strip " << strip;
        }
        if (strip == 1 && served) {
            EXPECT_TRUE(want.ok);
            EXPECT_EQ(probed, want.bytes);
        }
    }
    return served;
}

struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> stored;
    bool served;
};

std::vector<StreamCase> streamCases() {
    const std::size_t strip = kDeflatePage.stripBytes();
    const std::vector<std::uint8_t> exact = compressed(strip);
    auto cut = exact;
    cut.resize(cut.size() - 3);
    auto badSum = exact;
    badSum.back() ^= 0x40;
    auto badHeader = exact;
    badHeader[0] = 0x79;  // a window over 32 KiB
    auto trailing = exact;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    auto garbage = exact;
    for (std::size_t i = 2; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 91);
    // The header asks for a preset dictionary (its check bits kept sound),
    // whose identifier zlib reads first: a stream no TIFF reader can inflate.
    auto dictionary = exact;
    dictionary[1] = static_cast<std::uint8_t>((dictionary[1] | 0x20) & 0xE0);
    dictionary[1] = static_cast<std::uint8_t>(
        dictionary[1] + (31 - (dictionary[0] * 256 + dictionary[1]) % 31) % 31);
    dictionary.insert(dictionary.begin() + 2, {0, 0, 0, 1});
    return {
        {"clean", exact, true},
        {"stored_blocks", compressed(strip, 0), true},
        {"preset_dictionary", dictionary, false},
        {"trailing_bytes", trailing, true},
        {"more_rows_than_the_strip", compressed(strip + 40), false},
        {"fewer_rows_than_the_strip", compressed(strip - 20), false},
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
    writeRawPage(path, kDeflatePage, compressed(kDeflatePage.stripBytes()), c.stored);
    EXPECT_EQ(expectLibtiffsStrips(path, kDeflatePage.stripBytes()), c.served);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeflateStreams, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The strips of kLzwPage as libtiff's own encoder writes them.
std::vector<std::vector<std::uint8_t>> lzwStrips(const std::filesystem::path& path) {
    FixturePage page;
    page.width = kLzwPage.width;
    page.height = kLzwPage.height;
    page.rowsPerStrip = kLzwPage.rowsPerStrip;
    page.compression = kLzwPage.compression;
    // Runs and noise: long strings and short ones, the code width growing.
    page.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        return (x + y) % 5 == 0 ? noisy(x, y, c) & 0xFF : (x / 9 + y) & 0xFF;
    };
    std::vector<std::vector<std::uint8_t>> strips;
    if (!test::writeFixtureTiff(path, {page})) return strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    for (std::uint32_t i = 0; tif && i < TIFFNumberOfStrips(tif); ++i) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, i)));
        TIFFReadRawStrip(tif, i, raw.data(), static_cast<tmsize_t>(raw.size()));
        strips.push_back(std::move(raw));
    }
    if (tif) TIFFClose(tif);
    return strips;
}

// Codes packed into bytes, most significant bit first with the width growing
// one code early (as written today), or least significant bit first with the
// width growing on time (the old-style streams).
std::vector<std::uint8_t> packCodes(const std::vector<unsigned>& codes, bool today) {
    std::vector<std::uint8_t> out;
    std::uint64_t acc = 0;
    unsigned held = 0, bits = 9, next = 258;
    bool afterClear = false;
    for (unsigned code : codes) {
        acc = today ? (acc << bits) | code : acc | (std::uint64_t{code} << held);
        held += bits;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(today ? acc >> held : acc));
            if (!today) acc >>= 8;
        }
        if (code == 256) {
            bits = 9;
            next = 258;
            afterClear = true;
        } else if (afterClear) {
            afterClear = false;  // the first code after a Clear adds no entry
        } else if (code != 257) {
            ++next;
            if (next >= (1u << bits) - (today ? 1 : 0) && bits < 12) ++bits;
        }
    }
    if (held > 0) out.push_back(static_cast<std::uint8_t>(today ? acc << (8 - held) : acc));
    return out;
}

// Clear, `literals` single-byte codes, then the end code (none when 0 is given).
std::vector<unsigned> literalCodes(std::size_t literals, unsigned end = 257) {
    std::vector<unsigned> codes{256};
    for (std::size_t i = 0; i < literals; ++i) codes.push_back((i * 37 + 11) & 0xFF);
    if (end) codes.push_back(end);
    return codes;
}

TEST(LzwStreams, HandMadeStreamsAreLibtiffs) {
    const std::size_t strip = kLzwPage.stripBytes();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stored;
        bool served;
    };
    std::vector<unsigned> beyondTable = literalCodes(10, 0);
    beyondTable.push_back(300);  // the table holds 267 codes
    std::vector<unsigned> clearTwice = literalCodes(10, 0);
    clearTwice.insert(clearTwice.end(), {256, 256});
    std::vector<unsigned> noClear = literalCodes(strip, 0);
    noClear.erase(noClear.begin());
    const Case cases[] = {
        {"literals", packCodes(literalCodes(strip), true), true},
        {"no_end_code", packCodes(literalCodes(strip, 0), true), true},
        {"ends_early", packCodes(literalCodes(strip / 2), true), false},
        {"old_style", packCodes(literalCodes(strip), false), false},
        {"code_beyond_the_table", packCodes(beyondTable, true), false},
        {"clear_after_clear", packCodes(clearTwice, true), false},
        {"no_clear_first", packCodes(noClear, true), false},
    };
    test::TempDir dir;
    const auto strips = lzwStrips(dir / "encoded.tif");
    ASSERT_EQ(strips.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tif");
        writeRawPage(path, kLzwPage, strips[0], c.stored);
        EXPECT_EQ(expectLibtiffsStrips(path, strip), c.served);
    }
}

// Every cut of a stream, and a bit flipped in each of its bytes: whatever
// the direct read takes must be what libtiff gives, and whatever it does not
// must come out of libtiff as it always did.
TEST(LzwStreams, EveryCutAndFlippedBitIsLibtiffs) {
    test::TempDir dir;
    const auto strips = lzwStrips(dir / "encoded.tif");
    ASSERT_EQ(strips.size(), 2u);
    const std::vector<std::uint8_t>& clean = strips[1];
    const auto path = dir / "variant.tif";
    writeRawPage(path, kLzwPage, strips[0], clean);
    ASSERT_TRUE(expectLibtiffsStrips(path, kLzwPage.stripBytes())) << "the clean strip";
    int served = 0, left = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        for (bool cut : {true, false}) {
            std::vector<std::uint8_t> variant = clean;
            if (cut)
                variant.resize(i);
            else
                variant[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
            SCOPED_TRACE((cut ? "cut at " : "bit flipped in byte ") + std::to_string(i));
            writeRawPage(path, kLzwPage, strips[0], variant);
            (expectLibtiffsStrips(path, kLzwPage.stripBytes()) ? served : left)++;
            if (HasFailure()) return;
        }
    }
    // Both kinds occur: flips late in the stream still decode cleanly.
    EXPECT_GT(served, 0);
    EXPECT_GT(left, 0);
}

// Every strip and tile of every page of every corpus file, good and broken,
// read with and without the direct reads on two handles in the same order.
TEST(CorpusBlocks, EveryBlockIsLibtiffsOwn) {
    VFTV_REQUIRE_CORPUS(corpus);
    constexpr std::uint64_t kLargestBlock = std::uint64_t{64} << 20;  // skip absurd headers
    int servedPages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".tif" && ext != ".tiff" && ext != ".TIF" && ext != ".TIFF") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto fast = open(entry.path()), plain = open(entry.path());
        if (!fast->tif || !plain->tif) continue;
        for (tdir_t page = 0; page < 64; ++page) {
            if (!TIFFSetDirectory(fast->tif.get(), page) || !TIFFSetDirectory(plain->tif.get(), page))
                break;
            SCOPED_TRACE("page " + std::to_string(page));
            TIFF* tif = fast->tif.get();
            const std::unique_ptr<DirectBlocks> direct = directBlocksFor(tif);
            if (!direct) continue;
            ++servedPages;
            const bool tiled = TIFFIsTiled(tif);
            const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            const std::uint64_t largest = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
            if (largest == 0 || largest > kLargestBlock) continue;
            for (std::uint32_t i = 0; i < blocks && i < 4096; ++i) {
                const Block want = decodeWith(plain->tif.get(), i, nullptr);
                const Block got = decodeWith(tif, i, direct.get());
                ASSERT_EQ(got.ok, want.ok) << "block " << i;
                if (want.ok) {
                    ASSERT_EQ(got.bytes, want.bytes) << "block " << i;
                }
            }
        }
    }
    EXPECT_GT(servedPages, 0) << "no Deflate or LZW page in the corpus";
}

// The vector loops (64, 32 and 16 bytes, as far as this processor has them)
// against the plain one, for every row length up to several 64-byte vectors
// (so every tail), each pixel size they serve and a few they do not; and
// each summed from one buffer into another against summed in place, its
// source left as it was.
TEST(HorizontalPredictor, VectorLoopsEqualPlainLoopForEveryRowLength) {
    struct Kind {
        unsigned bits, stride;
    };
    const Kind kinds[] = {{8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {16, 1},
                          {16, 2}, {16, 3}, {16, 4}, {16, 5}};
    for (const Kind& k : kinds) {
        const unsigned pixelBytes = k.stride * k.bits / 8;
        for (unsigned pixels = 1; pixels <= 200 / pixelBytes + 2; ++pixels) {
            const std::size_t rowBytes = std::size_t{pixels} * pixelBytes;
            const std::size_t rows = 3;
            std::vector<std::uint8_t> in(rowBytes * rows);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<std::uint8_t>(noisy(static_cast<std::uint32_t>(i), pixels, 0));
            auto plain = in;
            undoHorizontalDifferencing(plain.data(), rowBytes, rows, k.bits, k.stride,
                                       SumLoop::Plain);
            for (const SumLoop loop :
                 {SumLoop::Widest, SumLoop::Vector32, SumLoop::Vector16, SumLoop::Plain}) {
                const std::string what = std::to_string(k.bits) + "-bit, stride " +
                                         std::to_string(k.stride) + ", " + std::to_string(pixels) +
                                         " pixels, loop " + std::to_string(static_cast<int>(loop));
                auto inPlace = in;
                undoHorizontalDifferencing(inPlace.data(), rowBytes, rows, k.bits, k.stride, loop);
                ASSERT_EQ(inPlace, plain) << what;
                const auto source = in;
                std::vector<std::uint8_t> apart(in.size(), 0xA5);
                undoHorizontalDifferencing(source.data(), apart.data(), rowBytes, rows, k.bits,
                                           k.stride, loop);
                ASSERT_EQ(apart, plain) << what << ", apart";
                ASSERT_EQ(source, in);
            }
        }
    }
}

}  // namespace
}  // namespace vftv::imaging::decode
