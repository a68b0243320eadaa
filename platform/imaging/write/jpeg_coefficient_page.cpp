/*
 * Turns or mirrors a JPEG-compressed TIFF page without decoding it to pixels, by rearranging its
 * DCT coefficient blocks. readCoefficientPage checks the tags, sizes one plane per component from
 * the first strip or tile, and copies the blocks of each chunk to their place in the page.
 * turnsLosslessly tells whether a given turn can be made on whole blocks, and has to hold before
 * the result is used. TurnedCoefficients then works out the turned frame and a coefficient map
 * once, and fill() produces runs of output blocks from the planes on demand.
 */
#include "jpeg_coefficient_page.h"

#include <tiffio.h>

#include <algorithm>
#include <new>

#include "platform/imaging/render/raster.h"
#include "platform/imaging/tiff/raw_chunk.h"

namespace vftv::imaging {
namespace {

std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
    // The sum is made in 64 bits so that it cannot wrap for sizes near the 32-bit limit; `b` must
    // not be zero.
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

// The page's planes sized for its MCU grid, zeroed.
bool allocatePlanes(CoefficientPage& page) {
    // A page of 100 x 50 pixels with 16 x 16 MCUs has 7 across and 4 down; a component with h = v
    // = 2 then gets 14 x 8 blocks and one with h = v = 1 gets 7 x 4, padding included.
    const std::uint32_t mcusAcross = ceilDiv(page.width, page.mcuWidth());
    const std::uint32_t mcusDown = ceilDiv(page.height, page.mcuHeight());
    // Held to the bound of a decoded page: a larger one goes the way of the
    // pixels, which has its own.
    std::uint64_t bytes = 0;
    for (const JpegComponent& k : page.frame.components)
        bytes += std::uint64_t{mcusAcross} * static_cast<std::uint32_t>(k.h) * mcusDown *
                 static_cast<std::uint32_t>(k.v) * sizeof(CoefficientBlock);
    if (bytes > kMaxRasterBytes) return false;
    try {
        page.planes.resize(page.frame.components.size());
        for (std::size_t c = 0; c < page.planes.size(); ++c) {
            CoefficientPlane& p = page.planes[c];
            p.across = mcusAcross * static_cast<std::uint32_t>(page.frame.components[c].h);
            p.down = mcusDown * static_cast<std::uint32_t>(page.frame.components[c].v);
            p.blocks.assign(std::size_t{p.across} * p.down, CoefficientBlock{});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Where the strips or tiles of the page lie, in pixels.
struct Chunking {
    bool tiled = false;
    std::uint32_t width = 0, height = 0;  // of one tile; of one strip, its rows
    std::uint32_t across = 1;             // tiles in a row
};

bool readChunking(TIFF* in, const CoefficientPage& page, Chunking& k) {
    k.tiled = TIFFIsTiled(in) != 0;
    if (k.tiled) {
        if (TIFFGetField(in, TIFFTAG_TILEWIDTH, &k.width) != 1 ||
            TIFFGetField(in, TIFFTAG_TILELENGTH, &k.height) != 1 || k.width == 0 || k.height == 0)
            return false;
        k.across = ceilDiv(page.width, k.width);
        // The count must fit the grid exactly, since each tile's position is later worked out from
        // its index alone.
        return TIFFNumberOfTiles(in) == k.across * ceilDiv(page.height, k.height);
    }
    k.width = page.width;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &k.height);
    // Without the tag libtiff gives the largest 32-bit value, which this turns into one strip as
    // high as the page.
    k.height = std::min(k.height, page.height);
    return k.height > 0 && TIFFNumberOfStrips(in) == ceilDiv(page.height, k.height);
}

}  // namespace

bool readCoefficientPage(TIFF* in, CoefficientPage& page) {
    std::uint16_t compression = 0, bits = 0, spp = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    // With separate planes a chunk would hold one component, while the code below expects all of
    // them in each chunk.
    if (compression != COMPRESSION_JPEG || bits != 8 || (spp > 1 && planar != PLANARCONFIG_CONTIG))
        return false;
    page = CoefficientPage{};
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &page.width) != 1 ||
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &page.height) != 1 || page.width == 0 ||
        page.height == 0)
        return false;
    std::uint32_t tablesSize = 0;
    const std::uint8_t* tablesData = nullptr;
    if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesSize, &tablesData) != 1) tablesSize = 0;
    const std::span<const std::uint8_t> tables(tablesData, tablesData ? tablesSize : 0);

    Chunking k;
    std::vector<std::uint8_t> data;
    JpegFrame frame;
    bool ready = false;                // the planes are allocated for the first chunk's frame
    std::uint32_t mcuX = 0, mcuY = 0;  // where the chunk being read lies, in MCUs
    // The first chunk's frame must be the size the tags give it before the
    // page's blocks are allocated from the tags.
    const auto setUp = [&](std::uint32_t w, std::uint32_t h) {
        // Set first, because allocatePlanes sizes the planes from this frame.
        page.frame = frame;
        // Chunks must start on MCU edges for their blocks to fit the page's grid: with MCUs 16
        // rows high, a second strip after 24 rows would start in the middle of one. A chunk as
        // high as the page has none below it, so its height is free.
        return frame.components.size() == spp && (spp > 1 || frame.maxH() * frame.maxV() == 1) &&
               readChunking(in, page, k) && (!k.tiled || k.width % page.mcuWidth() == 0) &&
               (k.height % page.mcuHeight() == 0 || k.height == page.height) &&
               w == (k.tiled ? k.width : page.width) &&
               h == (k.tiled ? k.height : std::min(k.height, page.height)) && allocatePlanes(page);
    };
    const auto sink = [&](int c, std::uint32_t blockRow, const CoefficientBlock* row,
                          std::uint32_t blocks) {
        if (!ready || !(frame == page.frame)) return;  // refused below
        CoefficientPlane& p = page.planes[static_cast<std::size_t>(c)];
        const JpegComponent& comp = page.frame.components[static_cast<std::size_t>(c)];
        // In a strip that starts at MCU row 3, block row 1 of a component with v = 2 lands in
        // plane row 3 * 2 + 1 = 7.
        const std::uint32_t y = mcuY * static_cast<std::uint32_t>(comp.v) + blockRow;
        const std::uint32_t x = mcuX * static_cast<std::uint32_t>(comp.h);
        if (y >= p.down || x >= p.across) return;  // a tile's padding past the page
        // A tile can start inside the page and end past it, so the run is cut at the plane's right
        // edge.
        std::copy_n(row, std::min(blocks, p.across - x), p.row(y) + x);
    };

    const std::uint32_t count = TIFFIsTiled(in) ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!readRawChunk(in, i, data) || data.empty()) return false;
        if (i == 0) {
            // The frame comes before the blocks: read it alone first.
            std::uint32_t w = 0, h = 0;
            if (!readJpegFrame(tables, data, frame, w, h) || !setUp(w, h)) return false;
            ready = true;
        }
        // With 3 tiles of 256 x 256 across, tile 7 is in column 1 of row 2, so x0 = 256 and y0 =
        // 512.
        const std::uint32_t x0 = k.tiled ? (i % k.across) * k.width : 0;
        const std::uint32_t y0 = (k.tiled ? i / k.across : i) * k.height;
        mcuX = x0 / page.mcuWidth();
        mcuY = y0 / page.mcuHeight();
        const std::uint32_t wantW = k.tiled ? k.width : page.width;
        // Tiles are full size even at the page's edge, but the last strip holds just the rows
        // left: 100 rows in strips of 32 leave it 4.
        const std::uint32_t wantH = k.tiled ? k.height : std::min(k.height, page.height - y0);
        std::uint32_t w = 0, h = 0;
        if (!readJpegCoefficients(tables, data, frame, w, h, sink) || !(frame == page.frame) ||
            w != wantW || h != wantH)
            return false;
    }
    return count > 0;
}

// JPEG can crop a partial MCU only at the right and bottom. Mirroring would bring its padding to
// the left or top, so with MCUs 16 wide a page of 96 pixels can be flipped in x and one of 100
// cannot.
bool turnsLosslessly(const CoefficientPage& page, const Dihedral& d) {
    // flipX and flipY name the source's axes, whichever way it is turned.
    if (d.flipX && page.width % page.mcuWidth() != 0) return false;
    if (d.flipY && page.height % page.mcuHeight() != 0) return false;
    // A swap also needs equal factors in both directions: h = v = 2 passes, h = 2 with v = 1 is
    // refused.
    if (d.swap)
        for (const JpegComponent& c : page.frame.components)
            if (c.h != c.v) return false;
    return true;
}

JpegFrame turnedFrame(const JpegFrame& frame, const Dihedral& d) {
    JpegFrame f = frame;
    // Mirroring changes only signs and block order, so the frame stays as it is.
    if (!d.swap) return f;
    for (std::size_t i = 0; i < f.components.size(); ++i) {
        JpegComponent& c = f.components[i];
        std::swap(c.h, c.v);
        // The table is transposed like the blocks, so each coefficient keeps its own quantization
        // step: output entry 1 comes from source entry 8.
        for (std::size_t r = 0; r < 8; ++r)
            for (std::size_t col = 0; col < 8; ++col)
                c.quant[r * 8 + col] = frame.components[i].quant[col * 8 + r];
    }
    return f;
}

TurnedCoefficients::TurnedCoefficients(const CoefficientPage& page, const Dihedral& d)
    : page_(page),
      d_(d),
      frame_(turnedFrame(page.frame, d)),
      width_(d.swap ? page.height : page.width),
      height_(d.swap ? page.width : page.height) {
    // Output coefficient (vertical frequency b, horizontal a); a mirrored
    // axis negates its odd frequencies.
    for (int b = 0; b < 8; ++b)
        for (int a = 0; a < 8; ++a) {
            // With swap and flipX, output entry 8 (b = 1, a = 0) has sourceH = 1 and sourceV = 0:
            // it takes source entry 1, negated. When both axes are mirrored and both frequencies
            // are odd, the two signs cancel.
            const int sourceH = d.swap ? b : a, sourceV = d.swap ? a : b;
            const bool negate = ((d.flipX && sourceH % 2) != 0) != ((d.flipY && sourceV % 2) != 0);
            from_[static_cast<std::size_t>(b * 8 + a)] =
                static_cast<std::uint8_t>(sourceV * 8 + sourceH);
            sign_[static_cast<std::size_t>(b * 8 + a)] = negate ? -1 : 1;
        }
}

void TurnedCoefficients::fill(int c, std::uint32_t blockRow, std::uint32_t firstBlock,
                              CoefficientBlock* out, std::uint32_t blocks) const {
    const CoefficientPlane& src = page_.planes[static_cast<std::size_t>(c)];
    const std::uint32_t across = d_.swap ? src.down : src.across;
    const std::uint32_t down = d_.swap ? src.across : src.down;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint32_t x = firstBlock + i;
        // A run may reach past the turned plane; those blocks come out as zeros and the source is
        // not read.
        if (x >= across || blockRow >= down) {
            out[i] = CoefficientBlock{};
            continue;
        }
        // The swap is undone first, then the flips, which count in source blocks. In a source 6
        // across and 4 down, with swap and flipX, output block 1 of row 2 gives u = 2, v = 1, so
        // sx = 6 - 1 - 2 = 3 and sy = 1.
        const std::uint32_t u = d_.swap ? blockRow : x, v = d_.swap ? x : blockRow;
        const std::uint32_t sx = d_.flipX ? src.across - 1 - u : u;
        const std::uint32_t sy = d_.flipY ? src.down - 1 - v : v;
        const CoefficientBlock& from = src.row(sy)[sx];
        CoefficientBlock& to = out[i];
        for (std::size_t k = 0; k < 64; ++k)
            to[k] = static_cast<std::int16_t>(sign_[k] * from[from_[k]]);
    }
}

}  // namespace vftv::imaging
