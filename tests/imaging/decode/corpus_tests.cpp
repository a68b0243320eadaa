// Every page of every corpus file: the good ones decode and look as
// ImageMagick shows them; the bad ones neither crash nor hang.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "tests/common/test_support.h"
#include "tests/imaging/decode/raster_pixels.h"

namespace vftv::imaging {
namespace {

using test::RgbImage;

// Runs the corpus files named in a manifest through the decoder as two parameterized suites, one
// for the "good" group and one for the "bad". Good pages are decoded to a raster, turned into
// 8-bit RGB and compared with a reference picture, within a tolerance chosen from the page's tags.
// The reference is ImageMagick's reading unless an exception table names another source for that
// file and page, or none. Bad files need only return from opening and decoding, with a raster that
// fits the status. One libtiff handle walks the pages of a file, so the helpers that take it read
// whichever directory is current, and the page must be selected first.
struct ManifestEntry {
    std::string file;  // empty: the corpus is missing
    std::string group;
    // For a good file this is both the frame count expected of the image and the number of pages
    // the test walks, so a wrong count in the manifest fails the test.
    int pages = 0;
    std::string verdict;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type. A
// failing case is then shown by its file name instead of a dump of bytes.
void PrintTo(const ManifestEntry& e, std::ostream* os) {
    *os << e.file;
}

// Reads the tab-separated manifest and keeps the rows whose second column equals the group. It
// runs while gtest registers the tests, before a test body can report anything.
std::vector<ManifestEntry> readManifest(const std::string& group) {
    std::vector<ManifestEntry> entries;
    const auto dir = test::corpusDir();
    if (dir) {
        std::ifstream in(*dir / "MANIFEST.tsv");
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::vector<std::string> cols;
            std::stringstream ss(line);
            // A trailing empty column yields no element here: a row that ends in a tab after its
            // tenth column gives ten entries, and the length check below drops it.
            for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
            // The length is tested first because columns up to index 10 are read. Blank and short
            // lines are passed over.
            if (cols.size() < 11 || cols[1] != group) continue;
            // The page count column must start with a number, since std::stoi throws on other
            // text.
            entries.push_back({cols[0], cols[1], std::stoi(cols[7]), cols[10]});
        }
    }
    if (entries.empty()) entries.push_back({});  // one instance that skips and says why
    return entries;
}

// gtest accepts only letters, digits and underscores in these names, so "pillow-8bit.s.tif"
// becomes "pillow_8bit_s_tif". Names must also be unique within a suite: two files that differ
// only in punctuation would clash.
std::string testName(const testing::TestParamInfo<ManifestEntry>& info) {
    if (info.param.file.empty()) return "corpus_missing";
    std::string name;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // above 127 can be.
    for (char c : info.param.file) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

// How closely our page must match its reference, by the kind of page.
struct Tolerance {
    // Limit on the largest difference between our page and the reference, in 8-bit levels. It
    // catches a few badly wrong pixels that the mean would hide.
    int maxDiff;
    // Limit on the mean difference. It catches a small shift over the whole page that stays within
    // maxDiff.
    double meanDiff;
    const char* kind;
};

// Lossless 8-bit or bilevel grey and RGB: both decode through libtiff, so every
// pixel is the same.
constexpr Tolerance kExact{0, 0.0, "lossless 8-bit or bilevel"};
// Samples or colormap entries reduced to 8 bits, alpha composited, CMYK
// converted: ImageMagick truncates to 8 bits where we round (one level), and
// CMYK's ink product adds a second rounding.
constexpr Tolerance kRounded{2, 1.0, "reduced to 8 bits"};
// Lossy codecs (JPEG, WebP) and YCbCr or CIELab conversion: a few levels.
constexpr Tolerance kConverted{8, 1.5, "lossy codec or colour conversion"};

// Picks the tolerance from the tags of the current directory, loosest cause first. An 8-bit RGB
// page in JPEG has plain samples but must get kConverted, so the codec is tested before the sample
// layout. A 16-bit grey page falls through both tests to kRounded.
Tolerance toleranceFor(TIFF* tif) {
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, format = SAMPLEFORMAT_UINT,
                  photometric = PHOTOMETRIC_MINISBLACK, extraCount = 0;
    // Points into memory that libtiff owns for the current directory. It must not be freed, nor
    // used after the directory changes.
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // Without the tag the call leaves the variable alone, so a page that gives no Photometric is
    // treated as MinIsBlack here.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG ||
        compression == COMPRESSION_WEBP || photometric == PHOTOMETRIC_YCBCR ||
        photometric == PHOTOMETRIC_CIELAB)
        return kConverted;
    // The count is checked first: without the tag it stays 0 and the pointer stays null. An extra
    // sample of unspecified meaning does not count as alpha, so such a page can still be held to
    // an exact match.
    const bool alpha = extraCount > 0 && extraTypes[0] != EXTRASAMPLE_UNSPECIFIED;
    // Palette and CMYK pages are not plain even at 8 bits, because their colours are reduced or
    // converted on the way to RGB. They end in kRounded.
    const bool plain = photometric == PHOTOMETRIC_MINISBLACK ||
                       photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_RGB;
    if ((bits == 1 || bits == 8) && format == SAMPLEFORMAT_UINT && plain && !alpha) return kExact;
    return kRounded;
}

// Pages that ImageMagick 6 cannot read, or reads wrongly for a known reason,
// and what they are compared with instead.
enum class Reference {
    MagickArgs,        // ImageMagick's page read with `detail` as extra arguments
    MagickTwin,        // ImageMagick's page 0 of `detail`: the same picture stored another way
    MagickSignFlip,    // ImageMagick shows signed samples as if unsigned: compare with our
                       // output's top bit flipped (our signed samples are offset by half)
    MagickFloatRange,  // ImageMagick clamps floats to 0..1: tell it the page's range
    LibtiffRgba,       // libtiff's RGBA reader of the whole page (orientation 1 pages only)
    None,              // no reference reads it as it is: the page must decode, that is all
};

// One page whose reference is not ImageMagick's plain reading. A row changes what the page is
// compared with, not how closely: the tolerance still comes from the page's own tags.
struct MagickException {
    // Compared whole with the manifest's file column, so it must be spelled exactly as there.
    const char* file;
    int page;  // -1: every page
    Reference reference;
    // Its meaning follows `reference`: extra arguments for MagickArgs, the other file's name for
    // MagickTwin. The remaining kinds have it empty.
    const char* detail;
    // Printed when a comparison fails or is left out, so it should explain the choice to someone
    // reading only the test log.
    const char* reason;
};

constexpr const char* kNoMinIsWhite =
    "ImageMagick 6 ignores MinIsWhite at depths other than 1, 8 and 16";
constexpr const char* kUnsignedView =
    "ImageMagick 6 shows signed 8-, 32-bit and RGB samples as unsigned";
constexpr const char* kBits24 = "ImageMagick 6 misreads 24-bit samples";
constexpr const char* kOldJpeg = "ImageMagick 6 shows old-style JPEG YCbCr samples as RGB";
constexpr const char* kFloatClamp =
    "float samples outside 0..1: scaled by the page's minimum and maximum, ImageMagick clamps";
constexpr const char* kNotAlpha =
    "an extra sample of unspecified meaning is no alpha; ImageMagick takes it as alpha";

// Searched from the top, and the first row that fits wins, so a row with page -1 would hide later
// rows for the same file. Pages without a row are compared with ImageMagick's plain reading.
constexpr MagickException kMagickExceptions[] = {
    {"image-tiff-seq-1c-10b-miniswhite-6d739fa2.tiff", 0, Reference::MagickArgs, "-negate",
     kNoMinIsWhite},
    {"image-tiff-seq-1c-12b-miniswhite-47c39b31.tiff", 0, Reference::MagickTwin,
     "image-tiff-seq-1c-12b-47c39b31.tiff", kNoMinIsWhite},
    {"image-tiff-seq-1c-14b-miniswhite-e883657f.tiff", 0, Reference::MagickArgs, "-negate",
     kNoMinIsWhite},
    {"image-tiff-seq-1c-3b-miniswhite-ef237c07.tiff", 0, Reference::MagickTwin,
     "image-tiff-seq-1c-3b-ef237c07.tiff", kNoMinIsWhite},
    {"image-tiff-seq-1c-5b-miniswhite-73098d17.tiff", 0, Reference::MagickTwin,
     "image-tiff-seq-1c-5b-73098d17.tiff", kNoMinIsWhite},
    {"image-tiff-seq-1c-6b-miniswhite-79cafbb6.tiff", 0, Reference::MagickArgs, "-negate",
     kNoMinIsWhite},
    {"image-tiff-seq-1c-7b-miniswhite-9c61ba70.tiff", 0, Reference::MagickTwin,
     "image-tiff-seq-1c-7b-9c61ba70.tiff", kNoMinIsWhite},
    {"image-tiff-miniswhite-1c-12b.tiff", 0, Reference::MagickArgs, "-negate", kNoMinIsWhite},
    {"image-tiff-miniswhite-1c-6b.tiff", 0, Reference::MagickArgs, "-negate", kNoMinIsWhite},
    {"pillow-hopper4I.tif", 0, Reference::MagickArgs, "-negate", kNoMinIsWhite},
    {"pillow-hopper4IR.tif", 0, Reference::MagickArgs, "-negate", kNoMinIsWhite},

    {"image-tiff-int8.tif", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"image-tiff-int16_rgb.tif", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"image-tiff-seq-1c-i32-99fddec2.tiff", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"image-tiff-seq-1c-i8-f8446bbe.tiff", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"image-tiff-tiled-oversize-gray-i8.tif", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"pillow-8bit.s.tif", 0, Reference::MagickSignFlip, "", kUnsignedView},
    {"twelvemonkeys-signed-integral-8bit.tif", 0, Reference::MagickSignFlip, "", kUnsignedView},

    {"image-tiff-flower-minisblack-24.tif", 0, Reference::MagickTwin,
     "image-tiff-flower-minisblack-16.tif", kBits24},
    {"image-tiff-flower-rgb-contig-24.tif", 0, Reference::MagickTwin,
     "image-tiff-flower-rgb-planar-16.tif", kBits24},
    {"image-tiff-seq-1c-24b-072a9dc9.tiff", 0, Reference::None, "", kBits24},
    {"image-tiff-seq-1c-24b-miniswhite-072a9dc9.tiff", 0, Reference::None, "", kBits24},
    {"image-tiff-seq-3c-24b-contig-27b9f8ce.tiff", 0, Reference::None, "", kBits24},

    {"image-tiff-smallliz.tif", 0, Reference::LibtiffRgba, "", kOldJpeg},
    {"libtiff-ojpeg_chewey_subsamp21_multi_strip.tiff", 0, Reference::LibtiffRgba, "", kOldJpeg},
    {"libtiff-ojpeg_zackthecat_subsamp22_single_strip.tiff", 0, Reference::LibtiffRgba, "",
     kOldJpeg},
    {"pillow-old-style-jpeg-compression.tif", 0, Reference::LibtiffRgba, "", kOldJpeg},
    {"pillow-old-style-jpeg-compression-no-samplesperpixel.tif", 0, Reference::LibtiffRgba, "",
     kOldJpeg},
    {"twelvemonkeys-old-style-jpeg-inconsistent-metadata.tif", 0, Reference::LibtiffRgba, "",
     kOldJpeg},
    {"twelvemonkeys-old-style-jpeg-multiple-strips.tif", 0, Reference::LibtiffRgba, "", kOldJpeg},
    {"twelvemonkeys-old-style-jpeg-no-jpeginterchangeformatlength.tif", 0, Reference::LibtiffRgba,
     "", kOldJpeg},
    {"twelvemonkeys-WangJPEG.tif", 0, Reference::LibtiffRgba, "", kOldJpeg},
    {"libtiff-ojpeg_single_strip_no_rowsperstrip.tiff", 0, Reference::LibtiffRgba, "",
     "ImageMagick 6 rejects the directory (tags out of order)"},
    {"image-tiff-ycbcr-cat.tif", 0, Reference::LibtiffRgba, "",
     "ImageMagick 6 scrambles subsampled YCbCr that is not JPEG"},
    {"image-tiff-off_l16.tif", 0, Reference::LibtiffRgba, "",
     "LogL: ImageMagick maps the luminance with its own scale"},

    {"image-tiff-caspian.tif", 0, Reference::MagickFloatRange, "", kFloatClamp},
    {"twelvemonkeys-floatingpoint-64bit.tif", 0, Reference::MagickFloatRange, "", kFloatClamp},
    {"twelvemonkeys-geotiff.tif", 0, Reference::MagickFloatRange, "", kFloatClamp},
    {"twelvemonkeys-flower-rgb-planar-32.tif", 0, Reference::None, "",
     "float RGB with associated alpha outside 0..1: ImageMagick 6 scales the alpha by the range "
     "too and divides the colour by it"},
    {"pillow-10ct_32bit_128.tiff", 0, Reference::None, "",
     "float page without Photometric: ImageMagick 6 rejects it and libtiff's RGBA reader "
     "refuses 32-bit samples"},

    {"image-tiff-extra_bits_gray_8b.tiff", 0, Reference::MagickArgs, "-alpha off", kNotAlpha},
    {"image-tiff-extra_bits_rgb_8b.tiff", 0, Reference::MagickArgs, "-alpha off", kNotAlpha},
    {"twelvemonkeys-indexed-unspecified-extrasamples.tif", 0, Reference::MagickArgs, "-alpha off",
     kNotAlpha},
    {"image-tiff-geo-5b.tif", 0, Reference::None, "",
     "signed grey with four unspecified extra samples: ImageMagick 6 shows them as grey and "
     "alpha"},
    {"image-tiff-seq-3c-i16-f7fcf423.tiff", 0, Reference::None, "",
     "grey page with two undeclared extra samples: ImageMagick 6 takes them as alpha"},
    {"commons-imaging-clusterfuzz-testcase-minimized-ImagingTiffFuzzer-5965016805539840.tiff", 0,
     Reference::None, "",
     "grey, alpha and two unspecified samples: ImageMagick 6 takes the last one as alpha"},

    {"libtiff-minisblack-2c-8b-alpha.tiff", 0, Reference::LibtiffRgba, "",
     "ImageMagick 6 drops the alpha plane of a grey page with separate planes"},
    {"twelvemonkeys-lzw-rgba-4444.tif", 1, Reference::None, "",
     "2-bit grey with a separate alpha plane: ImageMagick 6 drops the alpha plane and libtiff's "
     "RGBA reader cannot read it"},
    {"image-tiff-cmyk-4c-8b.tiff", 0, Reference::MagickArgs, "-colorspace sRGB",
     "ImageMagick 6 drops the black ink when it flattens CMYK with alpha; converting to sRGB "
     "first keeps it"},
    {"pillow-tiff_tiled_cmyk_jpeg.tif", 0, Reference::LibtiffRgba, "",
     "ImageMagick 6 cannot read tiled CMYK JPEG"},
    {"twelvemonkeys-ColorCheckerCalculator.tif", 0, Reference::None, "",
     "CIELab: the page's white (D50 unless given) is adapted to sRGB's D65; ImageMagick 6 "
     "takes L*a*b* as relative to D65, so saturated colours differ"},
    {"twelvemonkeys-lab-a-8.tiff", 0, Reference::None, "",
     "CIELab with alpha: as above, and libtiff's RGBA reader refuses it"},

    {"image-tiff-big_g4.tif", 0, Reference::LibtiffRgba, "",
     "1 x 65537 pixels: beyond ImageMagick's policy limit on a side"},
    {"image-tiff-gradient-1c-64b.tiff", 0, Reference::None, "",
     "64-bit integer samples: ImageMagick 6 and libtiff's RGBA reader refuse them"},
    {"twelvemonkeys-emptyexiftag.tif", -1, Reference::LibtiffRgba, "",
     "ImageMagick 6 rejects the directory (tags out of order)"},
    {"twelvemonkeys-guessPhotometric-group4.tif", 0, Reference::LibtiffRgba, "",
     "fax page without Photometric: ImageMagick 6 rejects it; read as MinIsWhite like libtiff"},
    {"twelvemonkeys-flower-rgb-contig-08.tif", 0, Reference::MagickTwin,
     "image-tiff-flower-rgb-planar-08.tif",
     "RGB page without Photometric: ImageMagick 6 rejects it and libtiff's RGBA reader takes it "
     "as grey"},
};

// Returns a pointer into the static table, or null for a page with no exception. For
// "twelvemonkeys-lzw-rgba-4444.tif" page 1 finds its row while page 0 gets null; for
// "twelvemonkeys-emptyexiftag.tif" the -1 matches whatever page is asked for.
const MagickException* magickException(const std::string& file, int page) {
    for (const auto& e : kMagickExceptions)
        if (file == e.file && (e.page < 0 || e.page == page)) return &e;
    return nullptr;
}

// libtiff's RGBA reader of the current directory of a fresh handle, over white.
std::optional<RgbImage> libtiffRgbaPage(const std::filesystem::path& file, int page) {
    // Declared before the handle so that it is destroyed after it.
    TiffMessages messages;
    TiffPtr tif = openTiff(file.string(), "r", messages);
    // A file that does not open and a page that is not there both give an empty result, which the
    // caller reports as an unreadable reference.
    if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // Widened before the multiplication: 65536 x 65536 in 32 bits would wrap to 0 and leave no
    // room for the pixels.
    std::vector<std::uint32_t> abgr(std::size_t(w) * h);
    // Top-left puts the first row of the picture first, where libtiff's plain RGBA call starts at
    // the bottom. The final 0 asks it to carry on after a decoding error instead of stopping.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, abgr.data(), ORIENTATION_TOPLEFT, 0))
        return std::nullopt;
    RgbImage img;
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.rgb.resize(abgr.size() * 3);
    for (std::size_t i = 0; i < abgr.size(); ++i) {
        const std::uint32_t a = TIFFGetA(abgr[i]);  // colour comes premultiplied
        const std::uint32_t c[3] = {TIFFGetR(abgr[i]), TIFFGetG(abgr[i]), TIFFGetB(abgr[i])};
        // White shows through by 255 - a. With a = 128 and a premultiplied colour of 64 the result
        // is 64 + 255 - 128 = 191; a fully transparent pixel gives 255. Adding before subtracting
        // keeps the unsigned sum from going below zero, and the minimum holds a colour larger than
        // its alpha to 255.
        for (int k = 0; k < 3; ++k)
            img.rgb[i * 3 + k] = std::uint8_t(std::min(255u, c[k] + 255 - a));
    }
    return img;
}

// Smallest and largest finite colour sample of a 32- or 64-bit float page.
std::pair<double, double> floatColourRange(TIFF* tif) {
    std::uint16_t bits = 32, spp = 1, planar = PLANARCONFIG_CONTIG, extras = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &types);
    // Extra samples are left out of the range: four samples with one declared extra leave three
    // colours, at indexes 0 to 2.
    const int colours = spp - extras;
    // Starting from the opposite infinities lets the first finite sample set both ends.
    double low = INFINITY, high = -INFINITY;
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    // One buffer serves all the blocks. It has the size of a full block, and a shorter last strip
    // fills just part of it.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(size));
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // Returns the number of bytes decoded, or -1 on failure. The samples arrive in the
        // machine's own byte order, so they can be read as floats directly.
        const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, b, buf.data(), size)
                                 : TIFFReadEncodedStrip(tif, b, buf.data(), size);
        // Separate planes are stored one after another, so the block number gives the plane. With
        // 12 strips and 4 samples there are 3 strips a plane, and strip 9 is in plane 3, beyond
        // three colours. Interleaved pages divide by 1 and come out as plane 0.
        const std::uint32_t plane = b / (blocks / (planar == PLANARCONFIG_SEPARATE ? spp : 1));
        if (planar == PLANARCONFIG_SEPARATE && plane >= static_cast<std::uint32_t>(colours))
            continue;
        // A block that failed to decode counts as no samples, so the range comes from the blocks
        // that could be read.
        const std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n) / (bits / 8);
        for (std::size_t i = 0; i < count; ++i) {
            // Interleaved samples repeat with a period of spp, and a block starts on a whole
            // pixel. With 4 samples of which 3 are colours, indexes 3, 7, 11 and so on are passed
            // over.
            if (planar == PLANARCONFIG_CONTIG && static_cast<int>(i % spp) >= colours) continue;
            double v;
            if (bits == 64) {
                std::memcpy(&v, buf.data() + i * 8, 8);
            } else {
                float f;
                // Copied rather than read through a cast pointer, which would break the language's
                // aliasing rules for a byte buffer.
                std::memcpy(&f, buf.data() + i * 4, 4);
                v = f;
            }
            // A single infinity would become the end of the range and leave no usable scale for
            // the page.
            if (!std::isfinite(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    return {low, high};
}

// The reference picture for a page and how to turn our output to match it.
struct ReferencePage {
    // Empty when the reference could not be read and also when there is none. The two cases are
    // told apart by the exception's kind, not here.
    std::optional<RgbImage> image;
    // Applies to our output, not to the reference picture, which is kept as it was read.
    bool flipTopBit = false;
};

// Fetches the picture that the exception calls for, or ImageMagick's plain reading when `ex` is
// null. `tif` must already be on `page`, because the float range is measured from its current
// directory; the other kinds read the file by its path.
ReferencePage referenceFor(const std::filesystem::path& corpus, const std::string& file, int page,
                           TIFF* tif, const MagickException* ex) {
    const auto path = corpus / file;
    ReferencePage ref;
    if (!ex) {
        ref.image = test::imageMagickPage(path, page);
        return ref;
    }
    switch (ex->reference) {
        case Reference::MagickArgs:
            ref.image = test::imageMagickPage(path, page, ex->detail);
            break;
        case Reference::MagickTwin:
            ref.image = test::imageMagickPage(corpus / ex->detail, 0);
            break;
        case Reference::MagickSignFlip:
            ref.image = test::imageMagickPage(path, page);
            ref.flipTopBit = true;
            break;
        case Reference::MagickFloatRange: {
            // Scans the stored samples of the page, so that ImageMagick can be given the page's
            // own minimum and maximum.
            const auto [low, high] = floatColourRange(tif);
            std::ostringstream range;
            // Seventeen significant digits are enough for a double to survive the trip through
            // text. The default of six would hand ImageMagick a slightly different range and shift
            // the levels.
            range.precision(17);
            range << "-define quantum:minimum=" << low << " -define quantum:maximum=" << high;
            ref.image = test::imageMagickPage(path, page, ex->detail, range.str());
            break;
        }
        case Reference::LibtiffRgba:
            ref.image = libtiffRgbaPage(path, page);
            break;
        // Leaves the image empty, so the caller must deal with this kind before it insists on a
        // reference.
        case Reference::None:
            break;
    }
    return ref;
}

// What a raw reader of the handle relies on.
struct StoredLayout {
    tdir_t directory = 0;
    // Format is the SampleFormat tag. A decoder that asks a codec for another form of its data can
    // change these values on the open handle although the file stays the same.
    std::uint16_t bits = 0, samples = 0, format = 0;
    // Sizes in bytes as libtiff works them out now. They show a codec setting left behind, such as
    // JPEG's colour mode, which can change them while the stored tags look untouched.
    tmsize_t scanline = 0, block = 0;
    // Compares the members in turn, so an added one is included by itself. It must still be filled
    // in storedLayout, and printed below for a failure to show it.
    bool operator==(const StoredLayout&) const = default;
};
void PrintTo(const StoredLayout& l, std::ostream* os) {
    *os << "directory " << l.directory << ", " << l.bits << " bits x " << l.samples << ", format "
        << l.format << ", scanline " << l.scanline << ", block " << l.block;
}

// Takes a snapshot of the handle's current directory. The good-file test takes one on either side
// of decodePage and requires them to be equal.
StoredLayout storedLayout(TIFF* tif) {
    StoredLayout l;
    l.directory = TIFFCurrentDirectory(tif);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    l.scanline = TIFFScanlineSize(tif);
    // Asks for the size that suits the page's organisation, the same choice a reader of raw blocks
    // has to make.
    l.block = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
    return l;
}

class GoodCorpusFile : public testing::TestWithParam<ManifestEntry> {};

// Opens the file twice: through DecodedImage for loading and the page count, and through a bare
// handle for the page-by-page decode. Assertions stop the file at the first page that cannot be
// judged, while differences in the picture are recorded and the walk goes on to the next page.
TEST_P(GoodCorpusFile, EveryPageDecodesAndMatchesImageMagick) {
    VFTV_REQUIRE_CORPUS(corpus);
    const ManifestEntry& e = GetParam();
    const auto path = corpus / e.file;

    std::unique_ptr<DecodedImage> image;
    ASSERT_EQ(DecodedImage::loadFromFile(path.string(), image), Status::Ok);
    EXPECT_EQ(image->frameCount(kFrameDimensionPage), static_cast<std::uint32_t>(e.pages));

    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    ASSERT_TRUE(tif);
    for (int page = 0; page < e.pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        ASSERT_TRUE(TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)));
        PageInfo info;
        ASSERT_EQ(readPageInfo(tif.get(), info), Status::Ok);
        // Read before decoding, while the handle still holds the tags just as the directory gave
        // them.
        const Tolerance tol = toleranceFor(tif.get());
        // Must come before decodePage, or there would be nothing unaltered to compare the handle
        // with afterwards.
        const StoredLayout before = storedLayout(tif.get());
        Raster raster;
        ASSERT_EQ(decodePage(tif.get(), info, raster), Status::Ok) << messages.lastError;
        EXPECT_EQ(storedLayout(tif.get()), before)
            << "decoding must leave the directory as stored for whoever reads it next";
        // The sizes are settled before the pictures are compared, so a wrong shape is reported as
        // such and not as a difference in pixels.
        ASSERT_EQ(raster.width, static_cast<int>(info.width));
        ASSERT_EQ(raster.height, static_cast<int>(info.height));

        const MagickException* ex = magickException(e.file, page);
        // libtiffRgbaPage asks for a top-left result and leaves turning by the Orientation tag out
        // of account, so the two pictures would not line up for a turned page.
        if (ex && ex->reference == Reference::LibtiffRgba) {
            ASSERT_EQ(info.orientation, 1) << "libtiff's reader would not orient it";
        }
        const ReferencePage ref = referenceFor(corpus, e.file, page, tif.get(), ex);
        // Comes before the check on ref.image, which is empty for this kind on purpose. Decoding,
        // the unchanged layout and the size have been checked by now; only the comparison is left
        // out.
        if (ex && ex->reference == Reference::None) {
            std::cout << "  page " << page << " decodes; not compared: " << ex->reason << "\n";
            continue;
        }
        ASSERT_TRUE(ref.image) << (ex ? "the reference cannot read the page"
                                      : "ImageMagick cannot read the page; list it as an "
                                        "exception with the reason");
        RgbImage ours = test::rasterToRgb(raster);
        // Our signed samples are offset by half and ImageMagick's are not. A stored 0 is 128 in
        // ours and 0 in its picture, and 128 ^ 0x80 = 0; a stored -1 is 127 in ours and 255 there,
        // and 127 ^ 0x80 = 255.
        if (ref.flipTopBit)
            for (auto& v : ours.rgb) v ^= 0x80;
        const test::Difference d = test::compare(ours, *ref.image);
        const std::string why =
            ex ? std::string("; compared with another reference: ") + ex->reason : std::string();
        // Both limits are checked even if the first fails, and each message carries the other
        // measure. A large maximum with a tiny mean points to a few pixels, a large mean to the
        // whole page.
        EXPECT_LE(d.max, tol.maxDiff) << tol.kind << ", mean difference " << d.mean << why;
        EXPECT_LE(d.mean, tol.meanDiff) << tol.kind << ", largest difference " << d.max << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GoodCorpusFile, testing::ValuesIn(readManifest("good")), testName);

// Broken, truncated and hostile files: opening and decoding every page that
// libtiff lists returns, whatever it returns. Each step is bounded by design:
// the page walk ends at libtiff's loop detection, decoding visits every
// strip or tile once and the raster is capped by kMaxRasterBytes.
class BadCorpusFile : public testing::TestWithParam<ManifestEntry> {};

// A crash or a hang is the main failure looked for. Where a call does return, the test also checks
// that its status and its output agree, and files that libtiff will not open end the test early
// without failing it.
TEST_P(BadCorpusFile, OpeningAndDecodingEveryPageReturns) {
    VFTV_REQUIRE_CORPUS(corpus);
    const auto path = corpus / GetParam().file;

    std::unique_ptr<DecodedImage> image;
    const Status loaded = DecodedImage::loadFromFile(path.string(), image);
    if (loaded == Status::Ok) {
        // An image that loads must have a page to show.
        EXPECT_GE(image->frameCount(kFrameDimensionPage), 1u);
    } else {
        // A failed load must leave the caller's pointer null, so there is no half-built image to
        // use by mistake.
        EXPECT_EQ(image, nullptr);
    }

    TiffMessages messages;
    TiffPtr tif = openTiff(path.string(), "r", messages);
    if (!tif) return;
    // Starts at 1 because opening the file has already read the first directory; the loop counts
    // those that follow.
    tdir_t pages = 1;
    while (TIFFReadDirectory(tif.get())) ++pages;
    for (tdir_t page = 0; page < pages; ++page) {
        // A directory that was listed may still fail when it is selected again. The later pages
        // are tried all the same.
        if (!TIFFSetDirectory(tif.get(), page)) continue;
        PageInfo info;
        if (readPageInfo(tif.get(), info) != Status::Ok) continue;
        Raster raster;
        if (decodePage(tif.get(), info, raster) == Status::Ok) {
            // Even for a damaged file, success promises a raster of the size the page information
            // gave.
            EXPECT_EQ(raster.width, static_cast<int>(info.width));
            EXPECT_EQ(raster.height, static_cast<int>(info.height));
        } else {
            // A failed decode must hand back no raster, so that partly written pixels cannot be
            // taken for a page.
            EXPECT_TRUE(raster.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadCorpusFile, testing::ValuesIn(readManifest("bad")), testName);

}  // namespace
}  // namespace vftv::imaging
