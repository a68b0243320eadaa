// Bombs and absurd headers: each file is opened as the program opens it, then
// taken along the whole way of a file, in a child bounded in time and memory.
// It is refused with the program's message, or shown.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "fuzz/file_journey.h"
#include "tests/fuzz/bounded_child.h"
#include "tests/common/tiff_fixtures.h"
#include "tests/fuzz/raw_tiff.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/view_texts.h"

namespace {

namespace fs = std::filesystem;
using vftv::test::RawTiff;

#ifdef __SANITIZE_ADDRESS__
// Code instrumented by the address sanitizer runs several times slower, hence the longer limit.
constexpr unsigned kSecondsPerFile = 120;
#else
constexpr unsigned kSecondsPerFile = 40;
#endif

// The tags of a one-strip page, to which each case adds or changes some.
std::vector<RawTiff::Entry> stripPage(std::uint32_t w, std::uint32_t h, std::uint32_t offset,
                                      std::uint32_t byteCount, std::uint32_t compression = 1,
                                      std::uint32_t photometric = 1, std::uint32_t bits = 8,
                                      std::uint32_t samples = 1) {
    // BitsPerSample holds one value per sample: three samples of 8 bits give 8, 8, 8.
    std::vector<std::uint32_t> bps(samples, bits);
    // RowsPerStrip equals the height, so the page is one strip and needs just one offset and one
    // byte count. byteCount is taken as given, which lets a case claim more data than it has. The
    // tags stand in ascending order, as TIFF requires, and the ColorMap that the palette cases
    // append keeps that order.
    return {RawTiff::longs(TIFFTAG_IMAGEWIDTH, {w}),
            RawTiff::longs(TIFFTAG_IMAGELENGTH, {h}),
            RawTiff::shorts(TIFFTAG_BITSPERSAMPLE, bps),
            RawTiff::shorts(TIFFTAG_COMPRESSION, {compression}),
            RawTiff::shorts(TIFFTAG_PHOTOMETRIC, {photometric}),
            RawTiff::longs(TIFFTAG_STRIPOFFSETS, {offset}),
            RawTiff::shorts(TIFFTAG_SAMPLESPERPIXEL, {samples}),
            RawTiff::longs(TIFFTAG_ROWSPERSTRIP, {h}),
            RawTiff::longs(TIFFTAG_STRIPBYTECOUNTS, {byteCount})};
}

std::string deflated(const std::string& raw) {
    // compressBound gives the worst case; compress2 then sets size to the length really used, and
    // the string is cut to it.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    out.resize(size);
    return out;
}

// A JPEG of w x h made by ImageMagick.
std::string jpegOf(const fs::path& dir, int w, int h) {
    // The 2x2 sampling matches what TIFF assumes for a YCbCr page without a subsampling tag, and
    // stripPage writes none. If convert makes no file, the result is an empty string.
    const fs::path out = dir / "part.jpg";
    vftv::test::runCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                           " gradient:red-blue -sampling-factor 2x2 " +
                           vftv::test::shellQuote(out.string()));
    return vftv::test::readText(out);
}

enum class Expect { Refused, Shown };

// make is a function so that the bytes are built when the case runs; the list of cases itself is
// built when gtest registers the tests. Its dir is a place for helper files such as the JPEG.
struct BombCase {
    const char* name;
    std::function<std::string(const fs::path& dir)> make;  // the file's bytes
    Expect expect;
};
// gtest finds this by its name and prints the case's name in messages instead of the raw bytes of
// the struct.
void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

// The data goes in before the directory, because the offset addData returns is needed for the
// tags. Names end up in test names, so they must be unique and hold only letters, digits and
// underscores.
std::vector<BombCase> bombCases() {
    return {
        {"TenGigapixelsInEightBytes",
         [](const fs::path&) {
             RawTiff t;
             // The header claims 100000 x 100000 one-byte pixels, 10 billion bytes, over 8 bytes
             // of data.
             const auto data = t.addData(std::string(8, '\x80'));
             t.addDirectory(stripPage(100000, 100000, data, 8));
             return t.bytes();
         },
         Expect::Shown},
        {"DeflateStripInflatingToGigabytes",
         [](const fs::path&) {
             RawTiff t;
             // 64 MiB of zeros deflate to a tiny blob. At 100000 bytes a row they fill about 671
             // of the 100000 rows claimed, and the stream ends there.
             const std::string blob = deflated(std::string(std::size_t{64} << 20, '\0'));
             const auto data = t.addData(blob);
             t.addDirectory(stripPage(100000, 100000, data, static_cast<std::uint32_t>(blob.size()),
                                      COMPRESSION_ADOBE_DEFLATE));
             return t.bytes();
         },
         Expect::Shown},
        {"StripByteCountOfFourGigabytes",
         [](const fs::path&) {
             RawTiff t;
             const auto data = t.addData(std::string(64, '\x40'));
             // The byte count is 256 short of 4 GiB, while only 64 bytes of data were added.
             t.addDirectory(stripPage(4000, 4000, data, 0xFFFFFF00u, COMPRESSION_ADOBE_DEFLATE));
             return t.bytes();
         },
         Expect::Shown},
        {"TileOfFourGigabytes",
         [](const fs::path&) {
             RawTiff t;
             const auto data = t.addData(std::string(64, '\x40'));
             // A single tile covers the page. Decoded it would take 65536 x 65536 x 3 bytes, 12
             // GiB, and its pixel count alone, 2^32, no longer fits in 32 bits.
             t.addDirectory({RawTiff::longs(TIFFTAG_IMAGEWIDTH, {65536}),
                             RawTiff::longs(TIFFTAG_IMAGELENGTH, {65536}),
                             RawTiff::shorts(TIFFTAG_BITSPERSAMPLE, {8, 8, 8}),
                             RawTiff::shorts(TIFFTAG_COMPRESSION, {COMPRESSION_LZW}),
                             RawTiff::shorts(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_RGB}),
                             RawTiff::shorts(TIFFTAG_SAMPLESPERPIXEL, {3}),
                             RawTiff::longs(TIFFTAG_TILEWIDTH, {65536}),
                             RawTiff::longs(TIFFTAG_TILELENGTH, {65536}),
                             RawTiff::longs(TIFFTAG_TILEOFFSETS, {data}),
                             RawTiff::longs(TIFFTAG_TILEBYTECOUNTS, {0xFFFFFF00u})});
             return t.bytes();
         },
         Expect::Shown},
        {"JpegLargerThanThePage",
         [](const fs::path& dir) {
             RawTiff t;
             // The JPEG holds 4096 times as many pixels as the 16 x 16 page, so its own header and
             // the TIFF tags disagree about the size.
             const std::string jpeg = jpegOf(dir, 1024, 1024);
             const auto data = t.addData(jpeg);
             t.addDirectory(stripPage(16, 16, data, static_cast<std::uint32_t>(jpeg.size()),
                                      COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3));
             return t.bytes();
         },
         Expect::Shown},
        {"JpegSmallerThanThePage",
         [](const fs::path& dir) {
             RawTiff t;
             // The opposite mismatch: 256 pixels of JPEG for a page of 900 million, which at three
             // bytes each would exceed kChildMemoryKiB if held whole.
             const std::string jpeg = jpegOf(dir, 16, 16);
             const auto data = t.addData(jpeg);
             t.addDirectory(stripPage(30000, 30000, data, static_cast<std::uint32_t>(jpeg.size()),
                                      COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3));
             return t.bytes();
         },
         Expect::Shown},
        {"TwoMillionPagesInAChain",
         [](const fs::path&) {
             RawTiff t;
             const auto data = t.addData(std::string(64, '\x40'));
             std::uint32_t last = t.addDirectory(stripPage(8, 8, data, 64));
             for (int i = 0; i < 2000000; ++i) {
                 // Each new directory is empty and is linked from the one before, so only the
                 // first page of the chain can be shown.
                 const std::uint32_t next = t.addDirectory({});
                 t.link(last, next);
                 last = next;
             }
             return t.bytes();
         },
         Expect::Shown},
        {"FirstDirectoryWithoutTags",
         [](const fs::path&) {
             RawTiff t;
             // Without tags there is no width or height to go by. This is the one case that has to
             // be refused; in the chain above, empty directories follow a good first page.
             t.addDirectory({});
             return t.bytes();
         },
         Expect::Refused},
        {"DirectoryLoop",
         [](const fs::path&) {
             RawTiff t;
             const auto data = t.addData(std::string(64, '\x40'));
             const auto first = t.addDirectory(stripPage(8, 8, data, 64));
             // Both pages use the same 64 bytes, as 8 x 8 and as 4 x 16. The links then lead from
             // one to the other and back, so following them never meets an end.
             const auto second = t.addDirectory(stripPage(4, 16, data, 64));
             t.link(first, second);
             t.link(second, first);
             return t.bytes();
         },
         Expect::Shown},
        {"DirectoryPointingAtItself",
         [](const fs::path&) {
             RawTiff t;
             const auto data = t.addData(std::string(64, '\x40'));
             const auto first = t.addDirectory(stripPage(8, 8, data, 64));
             // The shortest loop: the next directory of the page is the page itself.
             t.link(first, first);
             return t.bytes();
         },
         Expect::Shown},
        {"PaletteIndexesPastAShortPalette",
         [](const fs::path&) {
             // 8-bit indexes up to 255 with a colour map of 16 entries
            // (libtiff fills the entries the file lacks).
             RawTiff t;
             std::string pixels(64, '\0');
             // Indexes run 3, 7, 11 up to 255; the first four lie within the 16 entries and the
             // other 60 past them.
             for (int i = 0; i < 64; ++i) pixels[i] = static_cast<char>(i * 4 + 3);
             const auto data = t.addData(pixels);
             auto tags = stripPage(8, 8, data, 64, COMPRESSION_NONE, PHOTOMETRIC_PALETTE);
             tags.push_back(RawTiff::shorts(TIFFTAG_COLORMAP, std::vector<std::uint32_t>(48, 0x8000)));
             t.addDirectory(tags);
             return t.bytes();
         },
         Expect::Shown},
        {"SixteenBitPaletteIndexes",
         [](const fs::path&) {
             RawTiff t;
             // 64 pixels of two bytes each, all 0xFFFF, which is index 65535, the last entry of
             // the full-size colour map below.
             std::string pixels(128, '\xff');
             const auto data = t.addData(pixels);
             auto tags = stripPage(8, 8, data, 128, COMPRESSION_NONE, PHOTOMETRIC_PALETTE, 16);
             tags.push_back(
                 RawTiff::shorts(TIFFTAG_COLORMAP, std::vector<std::uint32_t>(3 * 65536, 0x4000)));
             t.addDirectory(tags);
             return t.bytes();
         },
         Expect::Shown},
    };
}

class Bomb : public vftv::test::ViewerTest, public ::testing::WithParamInterface<BombCase> {};

// Bits of the child's exit code: 0 means neither was seen and 3 means both. The test accepts
// exactly 1 or exactly 2, so a file both refused and loaded fails.
enum ChildBits { kShown = 1, kMessage = 2 };

TEST_P(Bomb, IsRefusedWithTheMessageOrShownInBoundedTimeAndMemory) {
    const BombCase& c = GetParam();
    const fs::path path = dir / "bomb.tif";
    // Written before the fork, so making the file does not count against the child's time limit.
    vftv::test::writeText(path, c.make(dir.path()));
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);
    // What the child changes in memory, ui included, is lost to the parent, so its findings come
    // back only as the exit code.
    const vftv::test::ChildEnd end = vftv::test::runInChild(
        [&] {
            open(path);
            int bits = 0;
            for (const auto& m : ui.messages)
                if (m.text == vftv::viewer::kCouldNotLoadText) bits |= kMessage;
            // The file is loaded a second time, apart from the open above: kMessage comes from the
            // viewer's messages, kShown from this journey.
            if (vftv::fuzz::runFileJourney(path.string(), scratch.string(), 0x1b).loaded)
                bits |= kShown;
            return bits;
        },
        kSecondsPerFile);
    // A child ended by a signal has no exit code to judge, so the test stops here with the reason.
    ASSERT_TRUE(end.exited) << end.describe();
    EXPECT_LE(end.peakRssKiB, vftv::test::kChildMemoryKiB);
    std::printf("%s: %s, peak %ld MiB\n", c.name,
                end.exitCode == kShown ? "shown" : end.exitCode == kMessage ? "refused" : "?",
                end.peakRssKiB / 1024);
    EXPECT_EQ(end.exitCode, c.expect == Expect::Shown ? kShown : kMessage);
}

// Another program rewrites the file while it is loaded, shown and written
// back: cut short, put back whole, grown with garbage, again and again.
TEST(FileChangingWhileRead, NeitherCrashesNorHangs) {
    vftv::test::TempDir dir;
    const fs::path path = dir / "changing.tif";
    vftv::test::FixturePage p;
    p.width = 300;
    p.height = 200;
    p.samplesPerPixel = 3;
    p.photometric = PHOTOMETRIC_RGB;
    p.compression = COMPRESSION_LZW;
    // 200 rows in strips of 16 make 13 strips a page, so a cut can fall in many different places.
    p.rowsPerStrip = 16;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(path, {p, p, p}));
    // The rewriter restores the file from this copy in memory, not from the file it keeps
    // changing.
    const std::string whole = vftv::test::readText(path);
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);
    constexpr int kJourneys = 20;
    const vftv::test::ChildEnd end = vftv::test::runInChild(
        [&] {
            std::atomic<bool> stop{false};
            std::thread rewriter([&] {
                // The fixed seed repeats the same sizes on every run, though how they meet the
                // reads still depends on timing.
                std::mt19937 random(7);
                std::uniform_int_distribution<std::size_t> cut(0, whole.size());
                while (!stop) {
                    std::error_code ec;
                    // Cuts the file to anything from 0 bytes to its full length; the error code
                    // keeps a failure from throwing out of the thread, which would end the
                    // process.
                    fs::resize_file(path, cut(random), ec);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    // Puts the whole file back with up to its own length of garbage behind it. The
                    // pauses leave each state in place for a moment so the reader can meet it.
                    vftv::test::writeText(path, whole + std::string(cut(random), '\x5a'));
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
            int loaded = 0;
            for (int i = 0; i < kJourneys; ++i)
                loaded += vftv::fuzz::runFileJourney(path.string(), scratch.string(), i).loaded;
            // The thread runs until stop is set, so this has to come before join or the child
            // would hang until its time limit.
            stop = true;
            rewriter.join();
            std::printf("file changing while read: %d journeys, %d loaded\n", kJourneys, loaded);
            // How many journeys loaded depends on timing, so the count is only printed; the test
            // asks just that the child gets this far within its limits.
            return 0;
        },
        kSecondsPerFile);
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.describe();
    EXPECT_LE(end.peakRssKiB, vftv::test::kChildMemoryKiB);
}

INSTANTIATE_TEST_SUITE_P(Cases, Bomb, ::testing::ValuesIn(bombCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
