// The rotated write-back of the image object: which pages turn, the encoder
// lookup, failures, and the page on display afterwards.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>
#include <fstream>

#include <csignal>
#include <functional>

#include "image/mvImage.h"
#include "image/rotated_writeback.h"
#include "platform/imaging/write/encoders.h"
#include "platform/testing/test_window.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vftv::imaging::Clsid;
using vftv::imaging::EncoderInfo;
using vftv::test::FixturePage;
using vftv::test::TempDir;

FixturePage page(std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
    FixturePage p;
    p.width = w;
    p.height = h;
    p.compression = compression;
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) {
        return (x * 7 + y * y) & 0xff;
    };
    return p;
}

FixturePage faxPage(std::uint32_t w, std::uint32_t h) {
    FixturePage p = page(w, h, COMPRESSION_CCITTFAX4);
    p.bitsPerSample = 1;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) { return (x / 3 + y) % 2; };
    return p;
}

struct Dims {
    std::uint32_t w = 0, h = 0;
};

std::vector<Dims> pageDims(const fs::path& file) {
    std::vector<Dims> dims;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return dims;
    do {
        Dims d;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.h);
        dims.push_back(d);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return dims;
}

// Page `k` of `file` as stored: its tags (any file offsets aside) and the
// bytes of its strips, as tiffdump-like text.
std::string storedPage(const fs::path& file, int k) {
    std::string text;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return text;
    if (TIFFSetDirectory(t, static_cast<tdir_t>(k))) {
        for (std::uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
            std::uint32_t v = 0;
            TIFFGetField(t, tag, &v);
            text += std::to_string(tag) + "=" + std::to_string(v) + ";";
        }
        for (std::uint32_t tag :
             {TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC, TIFFTAG_BITSPERSAMPLE}) {
            std::uint16_t v = 0;
            TIFFGetField(t, tag, &v);
            text += std::to_string(tag) + "=" + std::to_string(v) + ";";
        }
        std::vector<char> buf;
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            buf.resize(static_cast<std::size_t>(TIFFRawStripSize(t, s)));
            const tmsize_t n =
                TIFFReadRawStrip(t, s, buf.data(), static_cast<tmsize_t>(buf.size()));
            text += '|';
            if (n > 0) text.append(buf.data(), static_cast<std::size_t>(n));
        }
    }
    TIFFClose(t);
    return text;
}

// Page `k` of `out` shows page `k` of `src` turned by `angle` (0: as it was).
void expectPageTurned(const fs::path& src, const fs::path& out, int k, int angle) {
    SCOPED_TRACE("page " + std::to_string(k));
    const auto want = vftv::test::imageMagickPage(src, k, "-rotate " + std::to_string(angle));
    const auto got = vftv::test::imageMagickPage(out, k);
    ASSERT_TRUE(want && got);
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    EXPECT_EQ(vftv::test::compare(*got, *want).max, 0);
}

// Puts back the built-in encoder list when the test ends.
struct EncoderListOverride {
    explicit EncoderListOverride(std::vector<EncoderInfo> list) {
        vftv::imaging::setImageEncodersForTesting([list] { return list; });
    }
    ~EncoderListOverride() { vftv::imaging::setImageEncodersForTesting({}); }
};

class SaveRotatedTest : public ::testing::Test {
  protected:
    void load(const std::vector<FixturePage>& pages) {
        ASSERT_TRUE(vftv::test::writeFixtureTiff(src(), pages));
        ASSERT_TRUE(image.Load(src().string()));
        fs::create_directory(folder());
    }
    fs::path src() const { return dir / "src.tif"; }
    fs::path out() const { return dir / "src.tif.tmp"; }
    fs::path folder() const { return dir / "pages"; }
    bool save() { return SaveRotated(folder().string(), image, out().string()); }
    std::uint32_t activePage() {
        std::lock_guard lock(image.ImageMutex());
        return image.m_pImage->activeFrame();
    }

    TempDir dir;
    vftv::testing::TestWindow window;
    mvImage image{&window};
};

TEST_F(SaveRotatedTest, OnePageAtQuarterTurnHasItsSidesSwapped) {
    load({page(40, 24, COMPRESSION_LZW)});
    image.m_nAngle = 90;
    ASSERT_TRUE(save());
    const auto dims = pageDims(out());
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_EQ(dims[0].w, 24u);
    EXPECT_EQ(dims[0].h, 40u);
    expectPageTurned(src(), out(), 0, 90);
}

TEST_F(SaveRotatedTest, OnlyThePageWithAStoredAngleIsTurned) {
    load({page(30, 20, COMPRESSION_NONE), page(31, 21, COMPRESSION_PACKBITS),
          page(32, 22, COMPRESSION_ADOBE_DEFLATE)});
    image.m_arrPageAngles = {0, 180, 0};
    ASSERT_TRUE(save());
    ASSERT_EQ(pageDims(out()).size(), 3u);
    for (int k = 0; k < 3; ++k) expectPageTurned(src(), out(), k, k == 1 ? 180 : 0);
    // Every page went straight from the loaded file into the output.
    EXPECT_TRUE(fs::is_empty(folder()));
}

// The pages nobody turned are the same bytes in the output as in the file:
// the same strips and the same tags, whatever page before them was turned.
TEST_F(SaveRotatedTest, UntouchedPagesKeepTheirStoredBytes) {
    load({page(30, 20, COMPRESSION_LZW), faxPage(31, 21), faxPage(32, 22),
          page(33, 23, COMPRESSION_ADOBE_DEFLATE)});
    image.m_arrPageAngles = {0, 90, 0, 270};
    ASSERT_TRUE(save());
    ASSERT_EQ(pageDims(out()).size(), 4u);
    for (int k : {0, 2}) {
        SCOPED_TRACE("page " + std::to_string(k));
        EXPECT_EQ(storedPage(out(), k), storedPage(src(), k));
    }
    expectPageTurned(src(), out(), 1, 90);
    expectPageTurned(src(), out(), 3, 270);
}

// Page 0 on display, decoded, while the file is rewritten: it stays the
// active page, and the drawing of it needs no decode again.
TEST_F(SaveRotatedTest, PageOnDisplayStaysDecoded) {
    load({page(30, 20, COMPRESSION_LZW), page(30, 20, COMPRESSION_LZW)});
    {
        std::lock_guard lock(image.ImageMutex());
        ASSERT_EQ(image.m_pImage->prepareActivePage(), vftv::imaging::Status::Ok);
    }
    image.m_arrPageAngles = {0, 90};
    ASSERT_TRUE(save());
    std::lock_guard lock(image.ImageMutex());
    EXPECT_EQ(image.m_pImage->activeFrame(), 0u);
    EXPECT_TRUE(image.m_pImage->activePagePrepared());
}

TEST_F(SaveRotatedTest, PageOnDisplayIsWrittenWithItsLiveAngle) {
    load({page(30, 20, COMPRESSION_NONE), page(34, 18, COMPRESSION_LZW)});
    image.SelectPage(1);
    ASSERT_EQ(image.m_nCurPage, 1);
    image.m_nAngle = 270;
    ASSERT_EQ(image.m_arrPageAngles[1], 0);
    ASSERT_TRUE(save());
    EXPECT_EQ(image.m_arrPageAngles[1], 270);
    expectPageTurned(src(), out(), 0, 0);
    expectPageTurned(src(), out(), 1, 270);
    EXPECT_EQ(activePage(), 1u);
}

struct EncoderCase {
    const char* name;
    std::vector<std::string> mimeTypes;
    int expectIndex;
};

void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderLookup : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderLookup, FirstExactTiffEntryOrNoneAndNoFileWithout) {
    const EncoderCase& c = GetParam();
    std::vector<EncoderInfo> list;
    for (std::size_t i = 0; i < c.mimeTypes.size(); ++i) {
        EncoderInfo e;
        e.clsid.bytes.fill(static_cast<std::uint8_t>(0x10 + i));
        e.mimeType = c.mimeTypes[i];
        list.push_back(e);
    }
    EncoderListOverride override(list);

    Clsid clsid;
    clsid.bytes.fill(0xee);
    ASSERT_EQ(GetTiffEncoderClsid(clsid), c.expectIndex);
    Clsid expected;
    expected.bytes.fill(c.expectIndex < 0 ? 0xee : static_cast<std::uint8_t>(0x10 + c.expectIndex));
    EXPECT_EQ(clsid, expected);

    TempDir dir;
    ASSERT_TRUE(vftv::test::writeFixtureTiff(dir / "a.tif", {page(20, 10, COMPRESSION_NONE)}));
    vftv::testing::TestWindow window;
    mvImage image(&window);
    ASSERT_TRUE(image.Load((dir / "a.tif").string()));
    image.m_nAngle = 90;
    fs::create_directory(dir / "pages");
    const bool saved = SaveRotated((dir / "pages").string(), image, (dir / "a.tif.tmp").string());
    EXPECT_EQ(saved, c.expectIndex >= 0);
    EXPECT_EQ(fs::exists(dir / "a.tif.tmp"), c.expectIndex >= 0);
    if (c.expectIndex < 0) {
        EXPECT_TRUE(fs::is_empty(dir / "pages"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, EncoderLookup,
    ::testing::Values(EncoderCase{"Empty", {}, -1},
                      EncoderCase{"NoTiff", {"image/bmp", "image/png"}, -1},
                      EncoderCase{"CapitalsOnly", {"image/bmp", "IMAGE/TIFF"}, -1},
                      EncoderCase{"TiffSecond", {"image/png", "image/tiff", "image/tiff"}, 1},
                      EncoderCase{"TiffFirst", {"image/tiff"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveRotatedTest, MissingOutputFolderFailsAndKeepsThePageOnDisplay) {
    load({page(30, 20, COMPRESSION_NONE), page(30, 20, COMPRESSION_NONE)});
    image.SelectPage(1);
    image.m_nAngle = 90;
    EXPECT_FALSE(SaveRotated(folder().string(), image, (dir / "nowhere" / "x.tif").string()));
    EXPECT_EQ(activePage(), 1u);
}

// Someone who may write the file's folder plants a link under the output's name:
// the write must not land in the file the link points to.
TEST_F(SaveRotatedTest, LinkPlantedAsTheOutputIsNotFollowed) {
    load({page(30, 20, COMPRESSION_NONE)});
    image.m_nAngle = 90;
    const fs::path victim = dir / "victim.txt";
    { std::ofstream(victim) << "keep me"; }
    fs::create_symlink(victim, out());
    EXPECT_FALSE(save());
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(SaveRotatedTest, ReadOnlyOutputFolderFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    load({page(30, 20, COMPRESSION_NONE)});
    image.m_nAngle = 180;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool saved = save();
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_FALSE(saved);
}

// The disk fills up while the output is written (half of it fits).
TEST_F(SaveRotatedTest, WriteFailingHalfwayFailsAndKeepsThePageOnDisplay) {
    load(std::vector<FixturePage>(4, page(150, 150, COMPRESSION_NONE)));
    image.SelectPage(2);
    image.m_arrPageAngles = {90, 0, 0, 0};
    const auto size = fs::file_size(src());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = size / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = save();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(activePage(), 2u);
}

}  // namespace
