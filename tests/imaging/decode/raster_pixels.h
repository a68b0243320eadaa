/*
 * Flattens a raster of either layout, one grey byte or one 32-bit word per pixel, into tightly
 * packed RGB triples, so that test images compare byte for byte.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/imaging/render/raster.h"
#include "tests/common/test_support.h"

namespace vftv::test {

// A decoded raster as 8-bit RGB, for comparison with ImageMagick.
inline RgbImage rasterToRgb(const imaging::Raster& r) {
    RgbImage img;
    img.width = r.width;
    img.height = r.height;
    img.rgb.resize(static_cast<std::size_t>(r.width) * r.height * 3);
    std::uint8_t* out = img.rgb.data();
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* row = r.row(y);
        for (int x = 0; x < r.width; ++x, out += 3) {
            if (r.format == imaging::RasterFormat::Gray8) {
                out[0] = out[1] = out[2] = row[x];
            } else {
                std::uint32_t px;
                // Copied rather than cast, which avoids alignment and aliasing trouble.
                std::memcpy(&px, row + std::size_t(x) * 4, 4);
                // Red sits in bits 16 to 23: 0x00102030 gives 0x10, 0x20, 0x30. The top byte is
                // dropped.
                out[0] = static_cast<std::uint8_t>(px >> 16);
                out[1] = static_cast<std::uint8_t>(px >> 8);
                out[2] = static_cast<std::uint8_t>(px);
            }
        }
    }
    return img;
}

}  // namespace vftv::test
