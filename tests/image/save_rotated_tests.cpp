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
    // The pattern differs along the two axes, for instance 7 at (1, 0) but 1 at (0, 1), so a page
    // turned the wrong way or mirrored does not match by chance.
    p.sample = [](std::uint32_t x, std::uint32_t y, std::uint16_t) {
        return (x * 7 + y * y) & 0xff;
    };
    return p;
}

struct Dims {
    std::uint32_t w = 0, h = 0;
};

// Returns one entry per page in file order, or an empty list when the file cannot be opened, so
// callers should check the count before they index.
std::vector<Dims> pageDims(const fs::path& file) {
    std::vector<Dims> dims;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return dims;
    // TIFFOpen has already read the first directory, hence the test at the end; TIFFReadDirectory
    // returns 0 after the last one.
    do {
        Dims d;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.h);
        dims.push_back(d);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return dims;
}

// Page `k` of `out` shows page `k` of `src` turned by `angle` (0: as it was).
void expectPageTurned(const fs::path& src, const fs::path& out, int k, int angle) {
    // The expected picture comes from ImageMagick turning the source page, so it does not rest on
    // the code under test. The sizes are asserted before the pixels are compared, and the pixels
    // must match exactly.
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
        // The lambda keeps its own copy of the list, because it is called after the constructor's
        // parameter is gone. Overrides do not nest: the destructor passes an empty function, not
        // the list that was set before.
        vftv::imaging::setImageEncodersForTesting([list] { return list; });
    }
    ~EncoderListOverride() { vftv::imaging::setImageEncodersForTesting({}); }
};

// Each test calls load() first, then sets angles on the image, then save(). The image is declared
// after the window it points to and is therefore destroyed before it.
class SaveRotatedTest : public ::testing::Test {
  protected:
    // A failed assertion in here leaves only this helper; the test body would still go on.
    void load(const std::vector<FixturePage>& pages) {
        ASSERT_TRUE(vftv::test::writeFixtureTiff(src(), pages));
        ASSERT_TRUE(image.Load(src().string()));
        fs::create_directory(folder());
    }
    fs::path src() const { return dir / "src.tif"; }
    fs::path out() const { return dir / "src.tif.tmp"; }
    fs::path folder() const { return dir / "pages"; }
    bool save() { return SaveRotated(folder().string(), image, out().string()); }
    // Reads the decoder's current frame under the image mutex. An image must be loaded, as
    // m_pImage is used without a null check.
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
    // The 40 x 24 page comes out as 24 x 40.
    EXPECT_EQ(dims[0].w, 24u);
    EXPECT_EQ(dims[0].h, 40u);
    expectPageTurned(src(), out(), 0, 90);
    EXPECT_TRUE(fs::exists(folder() / "0.tif"));  // left for the caller
}

TEST_F(SaveRotatedTest, OnlyThePageWithAStoredAngleIsTurned) {
    load({page(30, 20, COMPRESSION_NONE), page(31, 21, COMPRESSION_PACKBITS),
          page(32, 22, COMPRESSION_ADOBE_DEFLATE)});
    // One entry per page. Page 0 is on display with a live angle of 0, which agrees with its
    // entry. The pages differ in size, so a mixed-up order fails on the sizes already.
    image.m_arrPageAngles = {0, 180, 0};
    ASSERT_TRUE(save());
    ASSERT_EQ(pageDims(out()).size(), 3u);
    for (int k = 0; k < 3; ++k) expectPageTurned(src(), out(), k, k == 1 ? 180 : 0);
    for (const char* f : {"0.tif", "1.tif", "2.tif"}) EXPECT_TRUE(fs::exists(folder() / f)) << f;
}

TEST_F(SaveRotatedTest, PageOnDisplayIsWrittenWithItsLiveAngle) {
    load({page(30, 20, COMPRESSION_NONE), page(34, 18, COMPRESSION_LZW)});
    image.SelectPage(1);
    ASSERT_EQ(image.m_nCurPage, 1);
    image.m_nAngle = 270;
    // The turn exists only in m_nAngle up to here, so the 270 found in the list afterwards was
    // stored by the save itself.
    ASSERT_EQ(image.m_arrPageAngles[1], 0);
    ASSERT_TRUE(save());
    EXPECT_EQ(image.m_arrPageAngles[1], 270);
    expectPageTurned(src(), out(), 0, 0);
    expectPageTurned(src(), out(), 1, 270);
    // Writing goes through both pages, yet the frame on display must be selected again at the end.
    EXPECT_EQ(activePage(), 1u);
}

// The MIME types stand in list order; expectIndex is the position that must be found, or -1 for
// none.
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
        // Each entry's id is filled with 0x10 plus its index, so the id tells which entry was
        // picked: index 1 gives bytes of 0x11.
        e.clsid.bytes.fill(static_cast<std::uint8_t>(0x10 + i));
        e.mimeType = c.mimeTypes[i];
        list.push_back(e);
    }
    EncoderListOverride override(list);

    Clsid clsid;
    // No list entry uses 0xee, so finding it again proves that a failed lookup leaves the caller's
    // id untouched.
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
        // Without an encoder not even the one-page files may be left behind.
        EXPECT_TRUE(fs::is_empty(dir / "pages"));
    }
}

// CapitalsOnly shows that the match is case-sensitive, and TiffSecond that the first of two equal
// entries wins.
INSTANTIATE_TEST_SUITE_P(
    Lists, EncoderLookup,
    ::testing::Values(EncoderCase{"Empty", {}, -1},
                      EncoderCase{"NoTiff", {"image/bmp", "image/png"}, -1},
                      EncoderCase{"CapitalsOnly", {"image/bmp", "IMAGE/TIFF"}, -1},
                      EncoderCase{"TiffSecond", {"image/png", "image/tiff", "image/tiff"}, 1},
                      EncoderCase{"TiffFirst", {"image/tiff"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveRotatedTest, MissingFoldersFailAndKeepThePageOnDisplay) {
    load({page(30, 20, COMPRESSION_NONE), page(30, 20, COMPRESSION_NONE)});
    image.SelectPage(1);
    image.m_nAngle = 90;
    // Here the folder for the one-page files is missing; in the second call that folder exists and
    // the output's own folder is missing. Both failures must leave page 1 selected.
    EXPECT_FALSE(SaveRotated((dir / "nowhere").string(), image, out().string()));
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(activePage(), 1u);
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
    // The save must fail outright; replacing the link with a real file would not pass either.
    EXPECT_FALSE(save());
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(SaveRotatedTest, ReadOnlyFolderFails) {
    // Root is not bound by the permission bits, so the save would succeed and the test would say
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    load({page(30, 20, COMPRESSION_NONE)});
    image.m_nAngle = 180;
    // This replaces the permissions: the folder can still be entered and listed, but no file can
    // be created in it.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(save());
}

// The disk fills up after the one-page files are written, while the output is
// assembled (each one-page file fits under the limit, the whole file does not).
TEST_F(SaveRotatedTest, WriteFailingHalfwayFailsAndKeepsThePageOnDisplay) {
    // Four equal, uncompressed pages make each about a quarter of the file. With the limit at half
    // of it, a one-page file fits, but the assembled output runs out partway.
    load(std::vector<FixturePage>(4, page(150, 150, COMPRESSION_NONE)));
    image.SelectPage(2);
    image.m_arrPageAngles = {90, 0, 0, 0};
    const auto size = fs::file_size(src());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write beyond the limit return
    // an error that the save can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights.
    limited.rlim_cur = size / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = save();
    // The limit holds for the whole process, so it is lifted before any check that might write
    // output.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::exists(folder() / "3.tif"));  // the split went through
    EXPECT_EQ(activePage(), 2u);
}

}  // namespace
