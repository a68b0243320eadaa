#include "page_samples.h"

#include <sys/mman.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/imaging/render/prefault.h"
#include "platform/imaging/render/raster.h"
#include "platform/imaging/tiff/tiff_twin.h"

namespace vftv::imaging {

void MappedFree::operator()(std::uint8_t* p) const {
    if (p) munmap(p, bytes);
}

bool PageSamples::allocate(std::uint32_t w, std::uint32_t h, std::uint16_t planeCount,
                           std::uint32_t pixelBits) {
    if (w == 0 || h == 0 || planeCount == 0 || pixelBits == 0) return false;
    const std::uint64_t row = (std::uint64_t{w} * pixelBits + 7) / 8;
    const std::uint64_t total = row * h * planeCount;
    if (row == 0 || total / h / planeCount != row || total > kMaxRasterBytes) return false;
    // Mapped afresh: the pages come zeroed (rows are not always written to
    // their last byte). Faulted in ahead, on huge pages when they are many,
    // instead of once every 4 KiB, which for a colour scan cost more than
    // turning it.
    const auto bytes = static_cast<std::size_t>(total);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    prefault(p, bytes);
    data = std::unique_ptr<std::uint8_t[], MappedFree>(static_cast<std::uint8_t*>(p),
                                                       MappedFree{bytes});
    width = w;
    height = h;
    planes = planeCount;
    bitsPerPixel = pixelBits;
    rowBytes = static_cast<std::size_t>(row);
    return true;
}

namespace {

// Below this many bytes of samples a second decoding thread costs more to
// set up than it saves.
constexpr std::uint64_t kParallelDecodeBytes = std::uint64_t{4} << 20;

// The page's sample layout, read once.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t hsub = 1, vsub = 1;  // YCbCr subsampling still packed in the data
    bool tiled = false;
    std::uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
};

// Restores the JPEG colour mode of a handle that other code decodes from too.
class JpegColorModeGuard {
  public:
    explicit JpegColorModeGuard(TIFF* tif) : tif_(tif) {
        TIFFGetField(tif_, TIFFTAG_JPEGCOLORMODE, &saved_);
    }
    ~JpegColorModeGuard() { TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, saved_); }

  private:
    TIFF* tif_;
    int saved_ = JPEGCOLORMODE_RAW;
};

// Expands a decoded chunk (strip or tile) of subsampled YCbCr, `w` x `h`
// pixels, into three bytes a pixel; each block's Cb and Cr repeat over it.
void expandYCbCr(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint16_t hs,
                 std::uint16_t vs, std::uint8_t* dst) {
    const std::uint32_t blocksAcross = (w + hs - 1) / hs;
    const std::uint32_t blockRows = (h + vs - 1) / vs;
    const std::size_t blockBytes = std::size_t{hs} * vs + 2;
    for (std::uint32_t by = 0; by < blockRows; ++by)
        for (std::uint32_t bx = 0; bx < blocksAcross; ++bx) {
            const std::uint8_t* b = src + (std::size_t{by} * blocksAcross + bx) * blockBytes;
            const std::uint8_t cb = b[std::size_t{hs} * vs];
            const std::uint8_t cr = b[std::size_t{hs} * vs + 1];
            for (std::uint16_t j = 0; j < vs; ++j)
                for (std::uint16_t i = 0; i < hs; ++i) {
                    const std::uint32_t x = bx * hs + i, y = by * vs + j;
                    if (x >= w || y >= h) continue;
                    std::uint8_t* p = dst + (std::size_t{y} * w + x) * 3;
                    p[0] = b[j * hs + i];
                    p[1] = cb;
                    p[2] = cr;
                }
        }
}

// Copies `rows` rows of a decoded chunk whose rows are `srcRowBytes` apart
// into the page at column `x0`, row `y0` of `plane`; `pixels` pixels a row.
void placeRows(PageSamples& page, std::uint16_t plane, const std::uint8_t* src,
               std::size_t srcRowBytes, std::uint32_t x0, std::uint32_t y0, std::uint32_t pixels,
               std::uint32_t rows) {
    // Chunk origins lie on whole bytes: tile widths are multiples of 16.
    const std::size_t offset = static_cast<std::size_t>(std::uint64_t{x0} * page.bitsPerPixel / 8);
    const std::size_t bytes = std::min<std::size_t>(
        std::min<std::size_t>(srcRowBytes, (std::uint64_t{pixels} * page.bitsPerPixel + 7) / 8),
        page.rowBytes - offset);
    for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(page.row(plane, y0 + r) + offset, src + r * srcRowBytes, bytes);
}

bool readLayout(TIFF* tif, Layout& l) {
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) != 1 || l.width == 0 || l.height == 0)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    if (l.bits == 0 || l.bits > 64 || l.spp == 0) return false;
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth) != 1 ||
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength) != 1 || l.tileWidth == 0 ||
            l.tileLength == 0)
            return false;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
        l.rowsPerStrip = std::clamp<std::uint32_t>(l.rowsPerStrip, 1, l.height);
    }
    return true;
}

}  // namespace

Status readPageSamples(TIFF* tif, PageSamples& out, SampleConversion& conversion) {
    conversion = {};
    Layout l;
    if (!readLayout(tif, l)) return Status::UnknownImageFormat;

    std::optional<JpegColorModeGuard> guard;
    if (l.compression == COMPRESSION_JPEG) guard.emplace(tif);
    const bool contig = l.planar != PLANARCONFIG_SEPARATE || l.spp == 1;
    if (l.photometric == PHOTOMETRIC_YCBCR && contig) {
        if (l.compression == COMPRESSION_JPEG) {
            // libjpeg does the colour conversion and the chroma upsampling.
            if (TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1)
                return Status::GenericError;
            conversion.jpegYCbCrAsRgb = true;
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &l.hsub, &l.vsub);
            if (l.hsub == 0 || l.vsub == 0 || l.hsub > 4 || l.vsub > 4) return Status::GenericError;
            if (l.hsub != 1 || l.vsub != 1) {
                if (l.bits != 8 || l.spp != 3) return Status::NotImplemented;
                conversion.ycbcrExpanded = true;
            }
        }
    }

    const std::uint16_t planes = contig ? 1 : l.spp;
    const std::uint32_t pixelBits = contig ? std::uint32_t{l.bits} * l.spp : l.bits;
    if (!out.allocate(l.width, l.height, planes, pixelBits)) return Status::OutOfMemory;

    const tmsize_t chunkSize = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (chunkSize <= 0 || static_cast<std::uint64_t>(chunkSize) > kMaxRasterBytes)
        return Status::GenericError;
    // What each decoding thread needs for itself: a decoded chunk, and its
    // subsampled YCbCr expanded.
    struct Buffers {
        std::vector<std::uint8_t> chunk, expanded;
        bool allocate(const Layout& l, tmsize_t chunkSize, bool expand) {
            try {
                chunk.resize(static_cast<std::size_t>(chunkSize));
                if (expand) {
                    const std::uint32_t cw = l.tiled ? l.tileWidth : l.width;
                    const std::uint32_t ch = l.tiled ? l.tileLength : l.rowsPerStrip;
                    expanded.resize(std::size_t{cw} * ch * 3);
                }
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        }
    };
    Buffers own;
    if (!own.allocate(l, chunkSize, conversion.ycbcrExpanded)) return Status::OutOfMemory;

    // One decoded chunk (w x h pixels at x0, y0 of `plane`) into the page.
    auto place = [&](Buffers& b, std::uint16_t plane, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t cw, std::uint32_t ch, std::uint32_t validW, std::uint32_t validH,
                     std::size_t srcRowBytes) {
        if (conversion.ycbcrExpanded) {
            expandYCbCr(b.chunk.data(), cw, ch, l.hsub, l.vsub, b.expanded.data());
            placeRows(out, plane, b.expanded.data(), std::size_t{cw} * 3, x0, y0, validW, validH);
        } else {
            placeRows(out, plane, b.chunk.data(), srcRowBytes, x0, y0, validW, validH);
        }
    };

    if (l.tiled) {
        const tmsize_t tileRow = TIFFTileRowSize(tif);
        if (tileRow <= 0) return Status::GenericError;
        for (std::uint16_t p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < l.height; y += l.tileLength)
                for (std::uint32_t x = 0; x < l.width; x += l.tileWidth) {
                    const std::uint32_t tile = TIFFComputeTile(tif, x, y, 0, p);
                    if (TIFFReadEncodedTile(tif, tile, own.chunk.data(), chunkSize) < 0)
                        return Status::GenericError;
                    place(own, p, x, y, l.tileWidth, l.tileLength,
                          std::min(l.tileWidth, l.width - x), std::min(l.tileLength, l.height - y),
                          static_cast<std::size_t>(tileRow));
                }
        return Status::Ok;
    }

    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0) return Status::GenericError;
    const std::uint32_t stripsPerPlane = (l.height + l.rowsPerStrip - 1) / l.rowsPerStrip;
    // Strips [first, last) with handle `t`, counted across the planes.
    auto decodeStrips = [&](TIFF* t, Buffers& b, std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) {
            const auto p = static_cast<std::uint16_t>(i / stripsPerPlane);
            const std::uint32_t y = i % stripsPerPlane * l.rowsPerStrip;
            const std::uint32_t rows = std::min(l.rowsPerStrip, l.height - y);
            const tmsize_t got = TIFFReadEncodedStrip(t, i, b.chunk.data(), chunkSize);
            if (got < 0) return false;
            const std::uint64_t needed =
                conversion.ycbcrExpanded
                    ? std::uint64_t{(rows + l.vsub - 1u) / l.vsub} *
                          ((l.width + l.hsub - 1u) / l.hsub) * (l.hsub * l.vsub + 2u)
                    : std::uint64_t{rows} * static_cast<std::uint64_t>(scanline);
            if (static_cast<std::uint64_t>(got) < needed) return false;
            place(b, p, 0, y, l.width, rows, l.width, rows, static_cast<std::size_t>(scanline));
        }
        return true;
    };
    const std::uint32_t total = stripsPerPlane * planes;
    // A large page is decoded by two threads, each with a handle of its own
    // on the file (tiff_twin.h) and its own half of the strips.
    const std::uint64_t bytes = std::uint64_t{out.rowBytes} * out.height * out.planes;
    if (total >= 2 && bytes >= kParallelDecodeBytes && std::thread::hardware_concurrency() >= 2) {
        TiffMessages twinMessages;
        const TiffPtr twin = openTwin(tif, twinMessages);
        std::optional<JpegColorModeGuard> twinGuard;
        if (twin && l.compression == COMPRESSION_JPEG) twinGuard.emplace(twin.get());
        Buffers second;
        if (twin && second.allocate(l, chunkSize, conversion.ycbcrExpanded) &&
            (!conversion.jpegYCbCrAsRgb ||
             TIFFSetField(twin.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1)) {
            const std::uint32_t half = total / 2;
            bool secondOk = false;
            try {
                std::thread helper(
                    [&] { secondOk = decodeStrips(twin.get(), second, half, total); });
                const bool firstOk = decodeStrips(tif, own, 0, half);
                helper.join();
                return firstOk && secondOk ? Status::Ok : Status::GenericError;
            } catch (const std::system_error&) {
                // No thread: all of it here.
            }
        }
    }
    return decodeStrips(tif, own, 0, total) ? Status::Ok : Status::GenericError;
}

}  // namespace vftv::imaging
