#include "turned_page.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/imaging/decode/page_samples.h"
#include "platform/imaging/tiff/memory_tiff.h"
#include "jpeg_turned_page.h"
#include "sample_turn.h"
#include "tag_copy.h"
#include "turned_geometry.h"

namespace vftv::imaging {
namespace {

constexpr int kJpegQuality = 95;

struct SourcePage {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    std::uint32_t rowsPerStrip = 0;
};

SourcePage readSource(TIFF* in) {
    SourcePage s;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &s.spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &s.planar);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &s.photometric);
    s.tiled = TIFFIsTiled(in) != 0;
    if (!s.tiled) TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    return s;
}

// The general lossless codecs, for samples of any kind. Their strips stand
// alone, with no tables kept in the directory: another handle encodes them
// as the file's own would.
bool generalLossless(std::uint16_t c) {
    switch (c) {
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_LZMA:
        case COMPRESSION_ZSTD:
            return true;
        default:
            return false;
    }
}

// Whether libtiff can write this page with the codec it came with.
bool canEncode(std::uint16_t c, const SourcePage& s) {
    if (!TIFFIsCODECConfigured(c)) return false;
    if (c == COMPRESSION_NONE || generalLossless(c)) return true;
    switch (c) {
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return s.bits == 1 && s.spp == 1;
        case COMPRESSION_JPEG:
            return s.bits == 8;
        case COMPRESSION_WEBP:
            return s.bits == 8 && s.planar == PLANARCONFIG_CONTIG && (s.spp == 3 || s.spp == 4);
        case COMPRESSION_SGILOG:
            return s.photometric == PHOTOMETRIC_LOGL;
        default:
            return false;  // OJPEG, NeXT, ThunderScan, PixarLog, JBIG, LERC, JPEG 2000, ...
    }
}

std::uint16_t losslessFallback() {
    return TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE
                                                            : COMPRESSION_LZW;
}

// Rows per strip of the turned page: one strip stays one strip, the same
// rows on a half turn, else strips of about the same number of bytes.
std::uint32_t rowsPerStrip(TIFF* out, const SourcePage& s, const PageSamples& turned,
                           std::size_t sourceRowBytes, bool swapped) {
    if (s.rowsPerStrip >= s.height) return turned.height;
    if (!swapped) return s.rowsPerStrip;
    const std::uint64_t bytes = std::uint64_t{s.rowsPerStrip} * sourceRowBytes;
    const std::uint64_t rows =
        std::max<std::uint64_t>(1, bytes / std::max<std::size_t>(1, turned.rowBytes));
    return std::min(TIFFDefaultStripSize(out, static_cast<std::uint32_t>(
                                                  std::min<std::uint64_t>(rows, turned.height))),
                    turned.height);
}

// libtiff byte-swaps samples on their way to a byte-swapped file before the
// codec sees them, but the SGI LogLuv codec reads them as native numbers and
// undoes no swap (its decoder does): for it the swap is taken back first.
void preSwabForLogLuv(TIFF* out, std::uint8_t* data, std::size_t bytes) {
    std::uint16_t compression = COMPRESSION_NONE, bits = 0;
    TIFFGetFieldDefaulted(out, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(out, TIFFTAG_BITSPERSAMPLE, &bits);
    if ((compression != COMPRESSION_SGILOG && compression != COMPRESSION_SGILOG24) ||
        !TIFFIsByteSwapped(out))
        return;
    if (bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(data), bytes / 2);
    if (bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(data), bytes / 4);
}

// How the turned page is to be written, for each handle that encodes it.
struct PageSetup {
    TIFF* in;
    const SourcePage& s;
    const Dihedral& d;
    const SampleConversion& conversion;
    std::uint16_t compression;
    std::size_t sourceRowBytes;
};

// Sets the tags of the turned page on `out`: those of the source, its new
// size and layout, and what its codec needs.
bool describePage(const PageSetup& p, TIFF* out, const PageSamples& turned) {
    TIFF* in = p.in;
    const SourcePage& s = p.s;
    const Dihedral& d = p.d;
    TagCopyOptions options;
    options.rawData = false;
    options.compression = p.compression;
    if (!copyPageTags(in, out, options)) return false;

    bool ok = setTurnedGeometry(in, out, d.swap, turned.width, turned.height);
    if (p.conversion.ycbcrExpanded)
        ok = ok && TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 1, 1) == 1;
    if (p.compression == COMPRESSION_JPEG) {
        ok = ok && TIFFSetField(out, TIFFTAG_JPEGQUALITY, kJpegQuality) == 1;
        if (p.conversion.jpegYCbCrAsRgb)
            ok = ok && TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
    } else if (p.conversion.jpegYCbCrAsRgb) {
        // Decoded to RGB and not going back into JPEG: say what the samples are.
        ok = ok && TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1;
    }
    if (p.compression == COMPRESSION_WEBP)
        ok = ok && TIFFSetField(out, TIFFTAG_WEBP_LOSSLESS, 1) == 1;
    if (!s.tiled)
        ok = ok && TIFFSetField(out, TIFFTAG_ROWSPERSTRIP,
                                rowsPerStrip(out, s, turned, p.sourceRowBytes, d.swap)) == 1;
    return ok;
}

// Below this many bytes of samples a second encoder costs more to set up
// than it saves.
constexpr std::uint64_t kParallelEncodeBytes = std::uint64_t{4} << 20;

// Strips [first, last) of `page` encoded on `tif`: `rps` rows each,
// `perPlane` strips a plane.
bool encodeStrips(TIFF* tif, PageSamples& page, std::uint32_t rps, std::uint32_t perPlane,
                  std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t i = first; i < last; ++i) {
        const auto p = static_cast<std::uint16_t>(i / perPlane);
        const std::uint32_t s = i % perPlane;
        const std::uint32_t rows = std::min(rps, page.height - s * rps);
        const tmsize_t size = static_cast<tmsize_t>(std::size_t{rows} * page.rowBytes);
        // libtiff may byte-swap the buffer in place; the page is not read again.
        preSwabForLogLuv(tif, page.row(p, s * rps), static_cast<std::size_t>(size));
        if (TIFFWriteEncodedStrip(tif, i, page.row(p, s * rps), size) != size) return false;
    }
    return true;
}

// A second encoder set up as `out` is, when the page is worth sharing out
// between two threads; else null.
std::unique_ptr<MemoryTiff> secondEncoder(const PageSetup& setup, TIFF* out,
                                          const PageSamples& page, std::uint32_t rps) {
    const std::uint64_t bytes = std::uint64_t{page.rowBytes} * page.height * page.planes;
    if (bytes < kParallelEncodeBytes || rps >= page.height || !generalLossless(setup.compression) ||
        std::thread::hardware_concurrency() < 2)
        return nullptr;
    auto second = MemoryTiff::create(out);
    std::uint32_t secondRps = 0;
    if (!second || !describePage(setup, second->tif(), page) ||
        TIFFGetField(second->tif(), TIFFTAG_ROWSPERSTRIP, &secondRps) != 1 || secondRps != rps ||
        TIFFScanlineSize64(second->tif()) != page.rowBytes)
        return nullptr;
    return second;
}

bool writeStrips(const PageSetup& setup, TIFF* out, PageSamples& page) {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(out, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, page.height);
    if (static_cast<std::uint64_t>(TIFFScanlineSize(out)) != page.rowBytes) return false;
    const std::uint32_t perPlane = (page.height + rps - 1) / rps;
    const std::uint32_t total = perPlane * page.planes;
    // Encoding is most of the time a large page takes: the second half of
    // its strips is encoded into memory on another thread, then copied in.
    const std::unique_ptr<MemoryTiff> second = secondEncoder(setup, out, page, rps);
    if (!second) return encodeStrips(out, page, rps, perPlane, 0, total);
    const std::uint32_t half = total / 2;
    bool secondOk = false;
    try {
        std::thread helper(
            [&] { secondOk = encodeStrips(second->tif(), page, rps, perPlane, half, total); });
        const bool firstOk = encodeStrips(out, page, rps, perPlane, 0, half);
        helper.join();
        if (!firstOk || !secondOk) return false;
    } catch (const std::system_error&) {
        return encodeStrips(out, page, rps, perPlane, 0, total);  // no thread
    }
    for (std::uint32_t i = half; i < total; ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!second->strip(i, data, size) ||
            TIFFWriteRawStrip(out, i, const_cast<std::uint8_t*>(data),
                              static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size))
            return false;
    }
    return true;
}

bool writeTiles(TIFF* out, const PageSamples& page) {
    std::uint32_t tw = 0, tl = 0;
    if (TIFFGetField(out, TIFFTAG_TILEWIDTH, &tw) != 1 ||
        TIFFGetField(out, TIFFTAG_TILELENGTH, &tl) != 1 || tw == 0 || tl == 0)
        return false;
    const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(out));
    const tmsize_t tileSize = TIFFTileSize(out);
    if (tileRow != (std::uint64_t{tw} * page.bitsPerPixel + 7) / 8 ||
        static_cast<std::uint64_t>(tileSize) != std::uint64_t{tileRow} * tl)
        return false;
    std::vector<std::uint8_t> tile;
    try {
        tile.resize(static_cast<std::size_t>(tileSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::uint16_t p = 0; p < page.planes; ++p)
        for (std::uint32_t y = 0; y < page.height; y += tl)
            for (std::uint32_t x = 0; x < page.width; x += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                // Tile origins lie on whole bytes: tile widths are multiples of 16.
                const std::size_t offset = std::uint64_t{x} * page.bitsPerPixel / 8;
                const std::size_t bytes = std::min(tileRow, page.rowBytes - offset);
                const std::uint32_t rows = std::min(tl, page.height - y);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(tile.data() + r * tileRow, page.row(p, y + r) + offset, bytes);
                preSwabForLogLuv(out, tile.data(), tile.size());
                if (TIFFWriteEncodedTile(out, TIFFComputeTile(out, x, y, 0, p), tile.data(),
                                         tileSize) != tileSize)
                    return false;
            }
    return true;
}

}  // namespace

Status writeTurnedPage(TIFF* in, TIFF* out, int angle) {
    const SourcePage s = readSource(in);
    // libtiff's LogLuv codecs do not give back the samples they were handed
    // (their 16-bit and raw forms do not round-trip), and no other codec
    // keeps such a page readable: the page is not rewritten rather than
    // rewritten wrong.
    if (s.photometric == PHOTOMETRIC_LOGLUV) return Status::NotImplemented;
    const Dihedral d = viewedTurn(in, angle);
    // A JPEG page is turned by its DCT coefficients where that loses nothing;
    // where it would change the page's size, it is encoded with its own
    // quantisation tables below.
    JpegTurnPlan jpeg;
    if (s.compression == COMPRESSION_JPEG) {
        jpeg = planJpegTurn(in, d);
        if (jpeg.route == JpegTurnRoute::Coefficients) return writeJpegCoefficientTurn(jpeg, in, out);
    }

    PageSamples stored;
    SampleConversion conversion;
    if (const Status st = readPageSamples(in, stored, conversion); st != Status::Ok) return st;
    const std::size_t sourceRowBytes = stored.rowBytes;

    PageSamples turned;
    if (d.identity()) {
        turned = std::move(stored);
    } else {
        if (const Status st = applyDihedral(stored, d, turned); st != Status::Ok) return st;
        stored = PageSamples{};
    }
    if (fitsOwnTables(jpeg, turned, conversion.jpegYCbCrAsRgb))
        return writeJpegOwnTablesTurn(jpeg, in, out, turned, conversion.jpegYCbCrAsRgb);

    const std::uint16_t compression =
        canEncode(s.compression, s) ? s.compression : losslessFallback();
    const PageSetup setup{in, s, d, conversion, compression, sourceRowBytes};
    if (!describePage(setup, out, turned)) return Status::GenericError;
    const bool ok = s.tiled ? writeTiles(out, turned) : writeStrips(setup, out, turned);
    if (!ok || TIFFWriteDirectory(out) != 1) return Status::GenericError;
    return Status::Ok;
}

}  // namespace vftv::imaging
