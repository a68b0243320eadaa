#include "direct_blocks.h"

#include <isa-l/igzip_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "horizontal_predictor.h"
#include "lzw_decoder.h"
#include "platform/imaging/tiff/raw_chunk.h"

namespace vftv::imaging::decode {
namespace {

// Deflate blocks up to this size are inflated into a buffer of their own,
// larger ones (a page stored as one strip) straight into the caller's: a
// second copy of those would double the memory the page takes.
constexpr std::size_t kInflatedApartBytes = std::size_t{4} << 20;

// LZW blocks read directly that a handle keeps in mind (handOverToLibtiff).
constexpr std::size_t kServedKept = std::size_t{1} << 16;

// libtiff reads no more than this of a strip whose byte count is far above
// what its rows can need (it trims such a count); a block past it is left to
// libtiff so that both read the same bytes.
bool storedSizeTrusted(std::uint64_t stored, std::size_t want) {
    constexpr std::uint64_t kLarge = std::uint64_t{1} << 20;
    return stored <= kLarge || stored <= std::uint64_t{want} * 10 + 4096;
}

}  // namespace

DirectBlocks::DirectBlocks(TIFF* tif) {
    std::uint16_t compression = 0, fillOrder = 0, predictor = 0, bits = 0, spp = 0, planar = 0,
                  photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool deflate =
        compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    if (!deflate && compression != COMPRESSION_LZW) return;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return;
    // libtiff reverses the bits of each stored byte for the other fill order,
    // swaps samples wider than a byte in a file of the other byte order, and
    // sizes subsampled YCbCr rows its own way: those pages stay with it.
    if (fillOrder != FILLORDER_MSB2LSB || photometric == PHOTOMETRIC_YCBCR || spp == 0) return;
    const bool swapped = TIFFIsByteSwapped(tif) != 0;
    if (predictor == PREDICTOR_HORIZONTAL) {
        if (!(bits == 8 || (bits == 16 && !swapped))) return;
        predictor_ = true;
    } else if (predictor != PREDICTOR_NONE || (bits > 8 && swapped)) {
        return;
    }
    bits_ = bits;
    stride_ = planar == PLANARCONFIG_CONTIG ? spp : 1;
    rowBytes_ = TIFFIsTiled(tif) ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    const std::uint64_t pixelBytes = std::uint64_t{stride_} * bits / 8;
    if (rowBytes_ == 0 || (predictor_ && rowBytes_ % pixelBytes != 0)) return;
    if (deflate) {
        inflate_.reset(new (std::nothrow) inflate_state);
        if (inflate_) codec_ = Codec::Deflate;
    } else {
        codec_ = Codec::Lzw;
    }
}

DirectBlocks::~DirectBlocks() = default;

bool DirectBlocks::read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf,
                        std::size_t want) {
    if (codec_ == Codec::None) return false;
    if (!readDirectly(tif, tiled, index, buf, want)) {
        if (codec_ == Codec::Lzw) handOverToLibtiff(tif, tiled);
        return false;
    }
    if (codec_ == Codec::Lzw) {
        // A handle that reads regions of a page for a long session reads
        // blocks again and again: only the recent ones are kept. Each clean
        // block fills libtiff's table as far as its codes reach, and most
        // reach its end, so those leave it as the whole history would.
        if (served_.size() >= kServedKept)
            served_.erase(served_.begin(), served_.begin() + kServedKept / 2);
        served_.push_back(index);
    }
    return true;
}

bool DirectBlocks::readDirectly(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf,
                                std::size_t want) {
    if (want == 0 || want % rowBytes_ != 0) return false;
    // The whole block, as libtiff sizes it (the last strip may be shorter).
    std::uint64_t whole;
    if (tiled) {
        whole = TIFFTileSize64(tif);
    } else {
        std::uint32_t rowsPerStrip = 0, height = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (rowsPerStrip == 0 || height == 0) return false;
        const std::uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
        const std::uint64_t top = std::uint64_t{index % stripsPerPlane} * rowsPerStrip;
        if (top >= height) return false;
        whole = TIFFVStripSize64(tif, static_cast<std::uint32_t>(
                                          std::min<std::uint64_t>(rowsPerStrip, height - top)));
    }
    if (whole != want || !storedSizeTrusted(TIFFGetStrileByteCount(tif, index), want) ||
        !readRawChunk(tif, index, stored_) || stored_.empty())
        return false;
    const std::uint8_t* decoded = decode(buf, want);
    if (!decoded) return false;
    if (predictor_)
        undoHorizontalDifferencing(decoded, buf, rowBytes_, want / rowBytes_, bits_, stride_);
    else if (decoded != buf)
        std::memcpy(buf, decoded, want);
    return true;
}

void DirectBlocks::handOverToLibtiff(TIFF* tif, bool tiled) {
    codec_ = Codec::None;
    const std::uint64_t size = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    std::vector<std::uint8_t> scratch;
    try {
        scratch.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return;  // the blocks were read once already; short of memory, not again
    }
    const auto n = static_cast<tmsize_t>(scratch.size());
    for (std::uint32_t index : served_) {
        if (tiled)
            TIFFReadEncodedTile(tif, index, scratch.data(), n);
        else
            TIFFReadEncodedStrip(tif, index, scratch.data(), n);
    }
    served_.clear();
    served_.shrink_to_fit();
}

const std::uint8_t* DirectBlocks::decode(std::uint8_t* buf, std::size_t want) {
    if (codec_ == Codec::Lzw)
        return decodeLzw(stored_.data(), stored_.size(), buf, want) ? buf : nullptr;
    // A zlib stream that ends with a sound checksum after exactly `want`
    // bytes (bytes after its end are ignored, as zlib does); libtiff judges
    // the rest. Inflated apart where it can be: libtiff calls some broken
    // streams good (one longer than the block) and leaves the bytes it did
    // not reach as they were, so `buf` should still be as it was when a
    // block goes to libtiff. (In a block inflated in place, those last few
    // bytes are the stream's own.) ISA-L counts in 32 bits.
    if (stored_.size() > UINT32_MAX || want > UINT32_MAX) return nullptr;
    std::uint8_t* out = buf;
    if (want <= kInflatedApartBytes) {
        try {
            if (inflated_.size() < want) inflated_.resize(want);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        out = inflated_.data();
    }
    inflate_state& s = *inflate_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = stored_.data();
    s.avail_in = static_cast<std::uint32_t>(stored_.size());
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(want);
    const bool clean = isal_inflate_stateless(&s) == ISAL_DECOMP_OK && s.avail_out == 0 &&
                       s.block_state == ISAL_BLOCK_FINISH;
    return clean ? out : nullptr;
}

}  // namespace vftv::imaging::decode
