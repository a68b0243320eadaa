#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/imaging/status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// Unmaps what PageSamples::allocate mapped.
struct MappedFree {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* p) const;
};

// A page's samples as the file stores them, decoded but not converted: a
// 1-bit page stays 1 bit a pixel, 16-bit stays 16-bit, palette indices stay
// indices, CMYK stays CMYK, alpha stays, separate planes stay separate. Rows
// are packed MSB-first and padded to whole bytes, as libtiff delivers them.
struct PageSamples {
    std::uint32_t width = 0;         // stored width (Orientation not applied)
    std::uint32_t height = 0;        // stored height
    std::uint16_t planes = 1;        // 1 for contiguous samples, else one plane per sample
    std::uint32_t bitsPerPixel = 0;  // of one pixel within one plane
    std::size_t rowBytes = 0;        // one row of one plane
    std::unique_ptr<std::uint8_t[], MappedFree> data;  // planes x height x rowBytes

    std::uint8_t* row(std::uint16_t plane, std::uint32_t y) {
        return data.get() + (static_cast<std::size_t>(plane) * height + y) * rowBytes;
    }
    const std::uint8_t* row(std::uint16_t plane, std::uint32_t y) const {
        return data.get() + (static_cast<std::size_t>(plane) * height + y) * rowBytes;
    }
    // Sizes the buffer for width x height; false when it would pass the
    // memory cap or memory is short.
    bool allocate(std::uint32_t w, std::uint32_t h, std::uint16_t planeCount,
                  std::uint32_t pixelBits);
};

// How the samples read differ from the stored ones.
struct SampleConversion {
    // A JPEG page stored as YCbCr, read as RGB (libjpeg converts): written
    // back as YCbCr JPEG with the same subsampling.
    bool jpegYCbCrAsRgb = false;
    // Subsampled YCbCr (not JPEG) expanded to one Cb and Cr per pixel, each
    // chroma sample repeated over its block: written back with 1x1 subsampling.
    bool ycbcrExpanded = false;
};

// Decodes every strip or tile of the current directory of `tif`. Fails when
// any of them cannot be decoded (a written page must be the whole page), when
// the page is too large for memory, or its layout cannot be read.
Status readPageSamples(TIFF* tif, PageSamples& out, SampleConversion& conversion);

}  // namespace vftv::imaging
