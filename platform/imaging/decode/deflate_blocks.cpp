#include "deflate_blocks.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>

#include "horizontal_predictor.h"
#include "platform/imaging/tiff/raw_chunk.h"

namespace vftv::imaging::decode {
namespace {

// libtiff reads no more than this of a strip whose byte count is far above
// what its rows can need (it trims such a count); a block past it is left to
// libtiff so that both read the same bytes.
bool storedSizeTrusted(std::uint64_t stored, std::size_t want) {
    constexpr std::uint64_t kLarge = std::uint64_t{1} << 20;
    return stored <= kLarge || stored <= std::uint64_t{want} * 10 + 4096;
}

}  // namespace

DeflateBlocks::DeflateBlocks(TIFF* tif) {
    std::uint16_t compression = 0, fillOrder = 0, predictor = 0, bits = 0, spp = 0, planar = 0,
                  photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) return;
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
    decompressor_ = libdeflate_alloc_decompressor();
}

DeflateBlocks::~DeflateBlocks() {
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

bool DeflateBlocks::read(TIFF* tif, bool tiled, std::uint32_t index, std::uint8_t* buf,
                         std::size_t want) {
    if (!decompressor_ || want == 0 || want % rowBytes_ != 0) return false;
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
    if (whole != want) return false;
    if (!storedSizeTrusted(TIFFGetStrileByteCount(tif, index), want)) return false;
    if (!readRawChunk(tif, index, stored_) || stored_.empty()) return false;
    const libdeflate_result r = libdeflate_zlib_decompress(decompressor_, stored_.data(),
                                                           stored_.size(), buf, want, nullptr);
    if (r != LIBDEFLATE_SUCCESS) return false;
    if (predictor_) undoHorizontalDifferencing(buf, rowBytes_, want / rowBytes_, bits_, stride_);
    return true;
}

}  // namespace vftv::imaging::decode
