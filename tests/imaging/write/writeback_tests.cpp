// Pages written into a new file, turned or untouched: pixels against
// ImageMagick's own rotation, compressed data and tags against the source.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/imaging/decode/page_samples.h"
#include "platform/imaging/page_image.h"
#include "platform/imaging/write/jpeg_turned_page.h"
#include "platform/imaging/write/sample_turn.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"
#include "tests/imaging/write/rewrite_support.h"

namespace {

namespace fs = std::filesystem;
using vftv::imaging::PageImage;
using vftv::imaging::PageSamples;
using vftv::imaging::SampleConversion;
using vftv::imaging::Status;
using vftv::test::FixturePage;
using vftv::test::TempDir;
using vftv::test::Tiff;
using vftv::test::openPage;
using vftv::test::rewrite;
using vftv::test::expectPageUnchanged;

// What one directory says about its page, with the starting values left standing where libtiff
// finds no tag to report.
struct Fields {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, spp = 0, photometric = 0, compression = 0, planar = 0, orientation = 1;
    float xres = 0, yres = 0;
};

// The Defaulted calls fill in the TIFF default for an absent tag. Size, photometric and resolution
// are asked for plainly, so a missing resolution reads as 0 and two pages without one compare
// equal.
Fields fieldsOf(TIFF* tif) {
    Fields f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yres);
    return f;
}

// Pixels of page `page` of `out` against ImageMagick's rotation of the source page.
void expectPixelsTurned(const fs::path& src, const fs::path& out, int page, int angle,
                        double meanTolerance, int maxTolerance) {
    const auto want = vftv::test::imageMagickPage(src, page, "-rotate " + std::to_string(angle));
    const auto got = vftv::test::imageMagickPage(out, page);
    // A failed ASSERT leaves only this function; the calling test carries on with its later
    // checks.
    ASSERT_TRUE(want && got) << "ImageMagick could not read the page";
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    const auto d = vftv::test::compare(*got, *want);
    EXPECT_LE(d.mean, meanTolerance);
    EXPECT_LE(d.max, maxTolerance);
}

// ---- fixture pages of every kind -------------------------------------------------------

struct Kind {
    // Becomes part of the test's name through caseName, so it may hold only letters, digits and
    // underscores and must differ between kinds.
    const char* name;
    FixturePage page;
    // Chooses the pixel tolerance: small differences are allowed when set, none at all otherwise.
    bool lossy = false;
};

// Gives each fixture page the same tags and test pattern; callers then change only what their kind
// is about.
FixturePage base(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t spp,
                 std::uint16_t photometric, std::uint16_t compression) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.bitsPerSample = bits;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.compression = compression;
    // The two resolutions differ so that a quarter turn which forgets to exchange them is noticed.
    p.xResolution = 300;
    p.yResolution = 150;
    p.description = "scanned page";
    p.software = "fixture writer";
    p.artist = "tester";
    p.iccProfile = std::vector<std::uint8_t>(200, 0x5a);
    // Asymmetric content: a turn or a mirror shows.
    p.sample = [bits](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
        // Shifting a 64-bit value by 64 is undefined, so that depth gets its mask separately.
        const std::uint64_t max = bits >= 64 ? ~0ull : (1ull << bits) - 1;
        // On row 0 the remainders for x = 0 to 3 are 0, 3, 6 and 2, giving the bits 1, 0, 0, 1.
        if (bits == 1) return ((x * 3 + y * y + c) % 7 < 3) ? 1 : 0;
        // The factor spreads values over the depth: it is 1 at 4 bits, 2 at 8 and 262 at 16.
        // Channel 0 at (1, 0) is therefore 5, 74 and 9694, and the mask wraps larger products.
        return ((x * 37 + y * 11 + c * 71 + x * y) * (max / 251 + 1)) & max;
    };
    return p;
}

// Builds one page for each storage layout under test, varying compression, depth, channels,
// predictor, strips, tiles, planes and orientation. The sides are small and unequal, so exchanged
// width and height cannot pass unnoticed.
std::vector<Kind> kinds() {
    std::vector<Kind> k;
    {
        FixturePage p = base(61, 37, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
        p.xResolution = 204;
        p.yResolution = 98;
        k.push_back({"G4Fax204x98", p});
    }
    {
        FixturePage p = base(45, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3);
        // Bits are stored lowest first within each byte; the test later expects the turned page to
        // keep this tag.
        p.fillOrder = FILLORDER_LSB2MSB;
        k.push_back({"FillOrderLsbFirst", p});
    }
    {
        FixturePage p = base(50, 33, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        p.predictor = PREDICTOR_HORIZONTAL;
        // 33 rows make five strips, the last holding only 5 rows.
        p.rowsPerStrip = 7;
        k.push_back({"Grey8LzwPredictor", p});
    }
    {
        FixturePage p = base(27, 19, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS);
        // The map holds 16 values for the first colour, then 16 for the second and 16 for the
        // third, 48 in all. The mask keeps each within 16 bits: entry 15 of the last colour is
        // 308325, stored as 46181.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i)
                p.colormap.push_back(static_cast<std::uint16_t>((i * (c + 3) * 4111) & 0xffff));
        k.push_back({"Palette4", p});
    }
    {
        FixturePage p = base(48, 32, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
        p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint64_t {
            // The largest values are 235, 217 and 156, so no channel wraps past 255 and makes a
            // sharp edge.
            return c == 0 ? x * 5 : c == 1 ? y * 7 : (x + y) * 2;  // smooth: JPEG keeps it close
        };
        k.push_back({"RgbJpegYCbCr", p, true});
    }
    {
        FixturePage p = base(33, 21, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
        // Three of the four samples are colour; the fourth has to be declared as alpha not
        // multiplied into them.
        p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        k.push_back({"Rgba8Deflate", p});
    }
    k.push_back({"Cmyk8Lzw", base(29, 17, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW)});
    {
        FixturePage p = base(31, 23, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
        p.predictor = PREDICTOR_HORIZONTAL;
        k.push_back({"Grey16Deflate", p});
    }
    {
        FixturePage p = base(26, 15, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE);
        p.planar = PLANARCONFIG_SEPARATE;
        // 15 rows make four strips in each plane, twelve in all, and the last strip of each plane
        // has 3 rows.
        p.rowsPerStrip = 4;
        k.push_back({"PlanarRgb", p});
    }
    {
        FixturePage p = base(40, 24, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        // A 40 by 24 page needs three tiles across and two down; the right column and the bottom
        // row are each half filled.
        p.tileWidth = 16;
        p.tileLength = 16;
        k.push_back({"TiledRgb", p});
    }
    {
        FixturePage p = base(30, 18, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE);
        // This is orientation value 6, which is viewed with its axes exchanged, so a further 90
        // degree turn brings the stored size back to 30 by 18.
        p.orientation = ORIENTATION_RIGHTTOP;
        k.push_back({"Orientation6", p});
    }
    return k;
}

// A second page that is never turned, so that every output mixes both paths.
FixturePage companion() {
    FixturePage p = base(20, 12, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
    p.description = "companion";
    return p;
}

// One kind of page at one angle, the parameter of a single test.
struct WriteCase {
    Kind kind;
    int angle;
};

// GoogleTest finds this by argument lookup; without it, failure messages would show the parameter
// as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.kind.name << " at " << c.angle;
}

// Gives names such as Palette4_90, which can be used in a test filter.
std::string caseName(const ::testing::TestParamInfo<WriteCase>& info) {
    return std::string(info.param.kind.name) + "_" + std::to_string(info.param.angle);
}

// Eleven kinds at four angles make 44 cases; angle 0 puts the kind's own page through the
// untouched path.
std::vector<WriteCase> writeCases() {
    std::vector<WriteCase> cases;
    for (const Kind& k : kinds())
        for (int angle : {0, 90, 180, 270}) cases.push_back({k, angle});
    return cases;
}

class FixtureWriteBack : public ::testing::TestWithParam<WriteCase> {};

// Writes a two-page file, rewrites it with only page 0 in the angle map, and then checks page 1
// for identity and page 0 for pixels and tags.
TEST_P(FixtureWriteBack, TurnedPageMatchesRotationAndUntouchedPagesStayIdentical) {
    const WriteCase& c = GetParam();
    if (!vftv::test::haveTool("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    const fs::path src = dir / "src.tif", out = dir / "out.tif";
    ASSERT_TRUE(vftv::test::writeFixtureTiff(src, {c.kind.page, companion()}));
    ASSERT_EQ(rewrite(src, out, {{0, c.angle}}), Status::Ok);

    expectPageUnchanged(src, out, 1);
    // An untouched page must match in its raw data, and the checks below describe only turned
    // pages, so the case ends here.
    if (c.angle == 0) {
        expectPageUnchanged(src, out, 0);
        return;
    }
    if (c.kind.lossy)
        expectPixelsTurned(src, out, 0, c.angle, 2.0, 48);
    else
        expectPixelsTurned(src, out, 0, c.angle, 0, 0);

    // Both handles stay open to the end of the test because the strings and profiles fetched below
    // point into memory they own.
    Tiff a = openPage(src, 0), b = openPage(out, 0);
    ASSERT_TRUE(a && b);
    const Fields s = fieldsOf(a.get()), o = fieldsOf(b.get());
    // The page as viewed (Orientation 5..8 swap its axes), then turned.
    const bool viewSwapped = s.orientation >= 5;
    // The inequality works as an exclusive or: a page viewed with swapped axes and turned a
    // quarter has its sides swapped twice. Orientation 1 at 90 swaps, orientation 6 at 90 does
    // not, orientation 6 at 180 does.
    const bool swapped = viewSwapped != (c.angle != 180);
    EXPECT_EQ(o.width, swapped ? s.height : s.width);
    EXPECT_EQ(o.height, swapped ? s.width : s.height);
    // Resolution belongs to an axis and moves with it: 300 by 150 becomes 150 by 300 after a
    // quarter turn of an upright page.
    EXPECT_EQ(o.xres, swapped ? s.yres : s.xres);
    EXPECT_EQ(o.yres, swapped ? s.xres : s.yres);
    // The source's orientation is already worked into the turned pixels; keeping the old tag would
    // make viewers apply it a second time.
    EXPECT_EQ(o.orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(o.bits, s.bits);
    EXPECT_EQ(o.spp, s.spp);
    EXPECT_EQ(o.photometric, s.photometric);
    EXPECT_EQ(o.compression, s.compression);
    EXPECT_EQ(o.planar, s.planar);
    EXPECT_EQ(TIFFIsTiled(b.get()), TIFFIsTiled(a.get()));
    for (std::uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_ARTIST}) {
        const char *sv = nullptr, *ov = nullptr;
        ASSERT_TRUE(TIFFGetField(a.get(), tag, &sv) && TIFFGetField(b.get(), tag, &ov)) << tag;
        EXPECT_STREQ(sv, ov);
    }
    std::uint32_t sn = 0, on = 0;
    const void *sp = nullptr, *op = nullptr;
    ASSERT_TRUE(TIFFGetField(a.get(), TIFFTAG_ICCPROFILE, &sn, &sp));
    ASSERT_TRUE(TIFFGetField(b.get(), TIFFTAG_ICCPROFILE, &on, &op));
    // The lengths must agree before memcmp, or it could read past the shorter profile.
    ASSERT_EQ(sn, on);
    EXPECT_EQ(std::memcmp(sp, op, sn), 0);
    std::uint16_t sfill = 0, ofill = 0;
    // Comparing the return values as well tells an absent tag from a present one; when both are
    // absent, both variables stay 0.
    EXPECT_EQ(TIFFGetField(a.get(), TIFFTAG_FILLORDER, &sfill),
              TIFFGetField(b.get(), TIFFTAG_FILLORDER, &ofill));
    EXPECT_EQ(sfill, ofill);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FixtureWriteBack, ::testing::ValuesIn(writeCases()), caseName);

// Pages large enough for their strips to be decoded and encoded on two
// threads (the second half encoded into memory and copied in raw): every
// sample of the written page is the source's, turned.
TEST(WriteBackLargePage, StripsEncodedOnTwoThreadsKeepEverySample) {
    // Each case holds over four million bytes of samples, and between them they cover interleaved
    // and separate planes, 8 and 16 bits, and both byte orders.
    struct {
        const char* name;
        std::uint32_t width, height;
        std::uint16_t bits, spp, compression, predictor, planar;
        bool bigEndian;
    } cases[] = {
        {"RGB, LZW with predictor", 1111, 1301, 8, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL,
         PLANARCONFIG_CONTIG, false},
        {"grey 16-bit, Deflate, big-endian", 1500, 1501, 16, 1, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, true},
        {"RGB planes, PackBits", 1111, 1301, 8, 3, COMPRESSION_PACKBITS, 0, PLANARCONFIG_SEPARATE,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path src = dir / "src.tif", out = dir / "out.tif";
        FixturePage p = base(c.width, c.height, c.bits, c.spp,
                             c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK, c.compression);
        p.predictor = c.predictor;
        p.planar = c.planar;
        // 1301 rows give 55 strips with 5 rows in the last, and 1501 rows give 63 with 13 in the
        // last.
        p.rowsPerStrip = 24;
        ASSERT_TRUE(vftv::test::writeFixtureTiff(src, {p}, false, c.bigEndian));
        ASSERT_EQ(rewrite(src, out, {{0, 90}}), Status::Ok);

        // Read back and checked against the fixture's own samples: result
        // pixel (x, y) of a clockwise quarter turn is source (y, H - 1 - x).
        PageSamples after;
        SampleConversion conversion;
        Tiff b = openPage(out, 0);
        ASSERT_TRUE(b);
        // The output has to keep the byte order of the source file.
        EXPECT_EQ(TIFFIsBigEndian(b.get()), c.bigEndian ? 1 : 0);
        ASSERT_EQ(vftv::imaging::readPageSamples(b.get(), after, conversion), Status::Ok);
        ASSERT_EQ(after.width, c.height);
        ASSERT_EQ(after.height, c.width);
        const bool separate = c.planar == PLANARCONFIG_SEPARATE;
        for (std::uint32_t y = 0; y < after.height; ++y)
            for (std::uint32_t x = 0; x < after.width; ++x)
                for (std::uint16_t ch = 0; ch < c.spp; ++ch) {
                    // Separate planes hold one channel each, indexed by x alone. Interleaved rows
                    // mix the channels: x = 2, channel 1 of 3 is sample 7.
                    const std::uint8_t* row = after.row(separate ? ch : 0, y);
                    const std::size_t i = separate ? x : std::size_t{x} * c.spp + ch;
                    std::uint64_t got = row[i];
                    if (c.bits == 16) {
                        std::uint16_t v;
                        // The row is a byte pointer, so the two bytes are copied out instead of
                        // being read through a cast. The value is taken in the machine's own
                        // order, for the big-endian file too.
                        std::memcpy(&v, row + 2 * i, 2);
                        got = v;
                    }
                    // In the 1111 by 1301 case, result pixel (0, 0) must equal source pixel (0,
                    // 1300).
                    ASSERT_EQ(got, p.sample(y, c.height - 1 - x, ch))
                        << "at " << x << ", " << y << " channel " << ch;
                }
    }
}

// ---- failures ----------------------------------------------------------------------

// A page whose compressed data is garbage: copying it untouched is fine, turning it is not.
TEST(WriteBackFailure, PageThatCannotBeDecodedFailsTheTurnedSave) {
    TempDir dir;
    const fs::path src = dir / "src.tif";
    FixturePage p = base(40, 40, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    ASSERT_TRUE(vftv::test::writeFixtureTiff(src, {p}));
    {
        Tiff t = openPage(src, 0);
        ASSERT_TRUE(t);
        // libtiff tells where the first strip's data lies, and the handle is closed before the
        // file is changed underneath it.
        const std::uint64_t off = TIFFGetStrileOffset(t.get(), 0);
        const std::uint64_t n = TIFFGetStrileByteCount(t.get(), 0);
        t.reset();
        // Opening for both reading and writing keeps the existing contents; output mode alone
        // would empty the file.
        std::fstream f(src, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(off));
        // Exactly as many bytes are replaced as were there, so the directory and its offsets still
        // hold and only decoding fails.
        f << std::string(n, '\x5a');
    }
    // The empty map leaves every page unturned, so the damaged bytes can be carried over without
    // being decoded.
    EXPECT_EQ(rewrite(src, dir / "same.tif", {}), Status::Ok);
    EXPECT_NE(rewrite(src, dir / "turned.tif", {{0, 90}}), Status::Ok);
}

// A full disk halfway through the output: the save reports it.
TEST(WriteBackFailure, WriteFailingHalfwayFailsTheSave) {
    TempDir dir;
    const fs::path src = dir / "src.tif";
    // Each page has 40000 bytes of uncompressed samples, so half the source's size is reached
    // about two pages into the output.
    std::vector<FixturePage> pages(4,
                                   base(200, 200, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE));
    ASSERT_TRUE(vftv::test::writeFixtureTiff(src, pages));
    const auto srcSize = fs::file_size(src);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With it ignored,
    // the write fails with an error that the save can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    limited.rlim_cur = srcSize / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit applies to the whole process, so both results are only stored here and checked
    // after it is lifted, when a failure report can be written freely.
    const Status untouched = rewrite(src, dir / "a.tif", {});
    const Status turned = rewrite(src, dir / "b.tif", {{3, 90}});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(untouched, Status::Ok);
    EXPECT_NE(turned, Status::Ok);
}

// An output that cannot be created must surface as a failed Status, and the save must not make the
// folder itself.
TEST(WriteBackFailure, OutputInMissingFolderFails) {
    TempDir dir;
    const fs::path src = dir / "src.tif";
    ASSERT_TRUE(vftv::test::writeFixtureTiff(src, {companion()}));
    EXPECT_NE(rewrite(src, dir / "missing" / "out.tif", {}), Status::Ok);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- the corpus ----------------------------------------------------------------------

struct CorpusFile {
    // Path relative to the corpus folder; it also supplies the test's name.
    std::string name;
    int pages;
    // Searched for its "comp:" marks to decide whether the file's pages are compared with a
    // tolerance.
    std::string kinds;
};

// Runs while tests are being registered, before any test body, so a missing folder or manifest
// gives an empty list instead of a failure.
std::vector<CorpusFile> corpusFiles() {
    std::vector<CorpusFile> files;
    const auto dir = vftv::test::corpusDir();
    if (!dir) return files;
    std::ifstream in(*dir / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::istringstream ls(line);
        for (std::string c; std::getline(ls, c, '\t');) col.push_back(c);
        // Rows need ten columns and the word good in the second. getline yields no field after a
        // trailing tab, so a row with an empty tenth column is passed over too.
        if (col.size() < 10 || col[1] != "good") continue;
        // atoi gives 0 for text that is not a number, which the next test drops.
        const int pages = std::atoi(col[7].c_str());
        // With at least two pages, turning one always leaves another to be compared as untouched.
        if (pages > 1) files.push_back({col[0], pages, col[9]});
    }
    return files;
}

void PrintTo(const CorpusFile& f, std::ostream* os) {
    *os << f.name;
}

class CorpusWriteBack : public ::testing::TestWithParam<CorpusFile> {};

// Test names may hold only letters, digits and underscores, so "a-b.tif" becomes "a_b_tif". Names
// that differ only in punctuation would become equal, and GoogleTest refuses duplicates.
std::string corpusName(const ::testing::TestParamInfo<CorpusFile>& info) {
    std::string n;
    // isalnum is undefined for negative values, which a plain char beyond ASCII can have.
    for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

// A JPEG page whose turn would move its partial edge MCUs is encoded again
// with its own quantisation tables, coarser than quality 95: it strays
// further from the decoded original.
bool ownTables(const fs::path& file, std::uint32_t page, int angle) {
    // A page that cannot be opened counts as not using its own tables.
    Tiff t = openPage(file, static_cast<tdir_t>(page));
    return t && vftv::imaging::jpegTurnRoute(t.get(), angle) ==
                    vftv::imaging::JpegTurnRoute::OwnTables;
}

// Lossy pages are re-encoded: JPEG at quality 95 (or with their own tables,
// above; a JPEG page turned by its coefficients strays only by libjpeg's
// rounding), checked against ImageMagick's rotation of the decoded original
// within a mean of 2 levels (single pixels on sharp colour edges move
// further: the chroma blocks fall on other pixels after a turn). Everything
// else is exact.
TEST_P(CorpusWriteBack, TurnedPageMatchesRotationOthersUnchanged) {
    VFTV_REQUIRE_CORPUS(corpus);
    if (!vftv::test::haveTool("/usr/bin/convert") || !vftv::test::haveTool("/usr/bin/tiffinfo"))
        GTEST_SKIP() << "no ImageMagick or tiffinfo";
    const CorpusFile& f = GetParam();
    const fs::path src = corpus / f.name;
    TempDir dir;
    std::uint32_t count = 0;
    {
        // The page count comes from the loader itself, not from the manifest, and the image is
        // released before any rewriting starts.
        std::unique_ptr<PageImage> probe;
        ASSERT_EQ(PageImage::loadFromFile(src.string(), probe), Status::Ok);
        count = probe->frameCount();
    }
    // With no pages, count - 1 below would wrap round to 4294967295.
    ASSERT_GE(count, 1u);
    // The first page is written by saveToFile and the last by saveAdd, so both ways of writing a
    // turned page are covered. The set merges them if there is only one.
    std::set<std::uint32_t> turnedPages{0, count - 1};
    // The marks describe the whole file: one JPEG page gives the tolerance to every page turned in
    // it. The search for "comp:JPEG" does not find "comp:OJPEG", hence two searches.
    const bool lossy = f.kinds.find("comp:JPEG") != std::string::npos ||
                       f.kinds.find("comp:OJPEG") != std::string::npos;
    for (std::uint32_t k : turnedPages) {
        // A page ImageMagick cannot decode is checked for structure only.
        const bool comparable = vftv::test::imageMagickPage(src, static_cast<int>(k)).has_value();
        for (int angle : {90, 180, 270}) {
            SCOPED_TRACE("page " + std::to_string(k) + " at " + std::to_string(angle));
            const fs::path out =
                dir / ("out" + std::to_string(k) + "_" + std::to_string(angle) + ".tif");
            ASSERT_EQ(rewrite(src, out, {{k, angle}}), Status::Ok);

            // A second program reads the result. Its output is searched as well as its exit code,
            // since either can show a problem, and at most 2000 characters are quoted.
            const auto info = vftv::test::runCommand(
                "/usr/bin/tiffinfo " + vftv::test::shellQuote(out.string()), true);
            EXPECT_EQ(info.exitCode, 0);
            EXPECT_EQ(info.out.find("Error"), std::string::npos) << info.out.substr(0, 2000);
            {
                Tiff t = openPage(out, 0);
                ASSERT_TRUE(t);
                // No page may be lost or added, whichever one was turned.
                EXPECT_EQ(TIFFNumberOfDirectories(t.get()), count);
                Tiff a = openPage(src, static_cast<tdir_t>(k)),
                     b = openPage(out, static_cast<tdir_t>(k));
                ASSERT_TRUE(a && b);
                const Fields s = fieldsOf(a.get()), o = fieldsOf(b.get());
                // As in the fixture test, a swapped view and a quarter turn cancel out.
                const bool swapped = (s.orientation >= 5) != (angle != 180);
                EXPECT_EQ(o.width, swapped ? s.height : s.width);
                EXPECT_EQ(o.height, swapped ? s.width : s.height);
            }
            // Width and height swap on quarter turns: the comparison checks the size first.
            if (comparable) {
                // This comes before the general lossy case because such pages are JPEG too and
                // would otherwise be held to the tighter limits.
                if (ownTables(src, k, angle))
                    expectPixelsTurned(src, out, static_cast<int>(k), angle, 4.0, 128);
                else if (lossy)
                    expectPixelsTurned(src, out, static_cast<int>(k), angle, 2.0, 96);
                else
                    expectPixelsTurned(src, out, static_cast<int>(k), angle, 0, 0);
            }
            // Every page but the turned one is compared after each rewrite, so a turn that
            // disturbs its neighbours is caught.
            for (std::uint32_t i = 0; i < count; ++i)
                if (i != k) expectPageUnchanged(src, out, static_cast<tdir_t>(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusWriteBack, ::testing::ValuesIn(corpusFiles()), corpusName);
// Without a corpus the list is empty and no test is made from it; GoogleTest would report that as
// a failure unless allowed here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusWriteBack);

}  // namespace
