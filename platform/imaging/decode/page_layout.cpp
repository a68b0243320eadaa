/*
 * Turns the tags of a TIFF handle's current directory into one checked PageLayout. Size, sample
 * and compression tags are read first, because the photometric guess depends on them; the
 * photometric then sets the number of colour channels, and both of these decide how the alpha
 * sample is found. Strips and tiles are reduced to the same block width and height. Work goes on
 * in a local layout, so the caller's copy changes only when the whole read succeeds.
 */
#include "page_layout.h"

#include <algorithm>

namespace vftv::imaging::decode {
namespace {

bool isCcitt(std::uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// A page without Photometric tag: three or more samples are taken as RGB, a
// fax page as MinIsWhite (the fax convention), anything else as MinIsBlack.
std::uint16_t guessPhotometric(const PageLayout& l) {
    if (l.samplesPerPixel >= 3) return PHOTOMETRIC_RGB;
    return isCcitt(l.compression) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

// An unknown photometric counts as three channels, so readPageLayout refuses such a page if it has
// only one or two samples.
std::uint16_t colorChannelsOf(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_MASK:
        case PHOTOMETRIC_LOGL:
            return 1;
        case PHOTOMETRIC_SEPARATED:
            return 4;
        default:  // RGB, YCbCr, the Lab kinds, LogLuv and anything unknown
            return 3;
    }
}

// The sample right after the colour ones is alpha when ExtraSamples says so.
// Without the tag, a fourth sample of an RGB page is unassociated alpha:
// panorama tools write such pages, and common readers take them so.
Alpha readAlpha(TIFF* tif, const PageLayout& l) {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) != 1 || !types) {
        const bool rgbPlusOne = l.photometric == PHOTOMETRIC_RGB && l.samplesPerPixel == 4;
        return rgbPlusOne ? Alpha::Unassociated : Alpha::None;
    }
    if (l.samplesPerPixel <= l.colorChannels || count == 0 || count > l.samplesPerPixel)
        return Alpha::None;
    // ExtraSamples describes the last `count` samples, so the entry for the sample after the
    // colour ones has to be worked out. RGB with 5 samples and 2 entries gives firstExtra 3 and
    // index 0; with 4 samples and 2 entries, firstExtra is 2 and index 1. CMYK with 6 samples and
    // 1 entry gives index -1: the tag says nothing of sample 4, so there is no alpha.
    const int firstExtra = l.samplesPerPixel - count;
    const int index = l.colorChannels - firstExtra;
    if (index < 0 || index >= count) return Alpha::None;
    switch (types[index]) {
        case EXTRASAMPLE_ASSOCALPHA:
            return Alpha::Associated;
        case EXTRASAMPLE_UNASSALPHA:
            return Alpha::Unassociated;
        default:  // unspecified data is not alpha
            return Alpha::None;
    }
}

}  // namespace

bool readPageLayout(TIFF* tif, PageLayout& layout) {
    PageLayout l;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) != 1 || l.width == 0 || l.height == 0)
        return false;
    // A missing or out-of-range orientation does not fail the page; it is taken as top-left, which
    // keeps the field within 1..8.
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &l.orientation) != 1 ||
        l.orientation < ORIENTATION_TOPLEFT || l.orientation > ORIENTATION_LEFTBOT)
        l.orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    if (l.bitsPerSample == 0 || l.samplesPerPixel == 0) return false;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) != 1)
        l.photometric = guessPhotometric(l);

    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // With one sample per pixel both planar settings store the same data, so such a page counts as
    // contiguous.
    l.separatePlanes = planar == PLANARCONFIG_SEPARATE && l.samplesPerPixel > 1;

    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.blockWidth) != 1 ||
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.blockHeight) != 1 || l.blockWidth == 0 ||
            l.blockHeight == 0)
            return false;
    } else {
        std::uint32_t rowsPerStrip = l.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        l.blockWidth = l.width;
        // A strip height beyond the page, such as libtiff's default of 2^32-1, becomes the page
        // height: one strip. Zero becomes 1, so block loops can step by it.
        l.blockHeight = std::clamp<std::uint32_t>(rowsPerStrip, 1, l.height);
    }

    l.colorChannels = colorChannelsOf(l.photometric);
    // Past this check the colour samples all exist, so readAlpha looks only for what follows them.
    if (l.samplesPerPixel < l.colorChannels) return false;
    l.alpha = readAlpha(tif, l);

    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g || !b) return false;
        l.colormap[0] = r;
        l.colormap[1] = g;
        l.colormap[2] = b;
    }
    if (l.photometric == PHOTOMETRIC_CIELAB) {
        float* white = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &white) == 1 && white) {
            l.whitePoint[0] = white[0];
            l.whitePoint[1] = white[1];
        }
    }
    layout = l;
    return true;
}

}  // namespace vftv::imaging::decode
