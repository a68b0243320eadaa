#pragma once

#include <cstdint>
#include <string>

#include "status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

// What the viewer needs to know of one directory (page) before decoding it,
// read once from its tags.
struct PageInfo {
    std::uint32_t storedWidth = 0;   // ImageWidth tag
    std::uint32_t storedHeight = 0;  // ImageLength tag
    std::uint16_t orientation = 1;   // Orientation tag, 1..8 (1 when missing or invalid)
    // The page as it is to be viewed: Orientation 5..8 swap the axes.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double xDpi = 96.0;  // horizontal resolution of the page as viewed, dots per inch
    double yDpi = 96.0;  // vertical, likewise; equal to xDpi where the file gives none
    std::uint16_t compression = 1;   // Compression tag (1, none, when missing)
};

// The name libtiff gives a Compression tag value, or "Unknown (N)".
std::string compressionName(std::uint16_t compression);

// Reads the tags of the current directory of `tif`. Fails on a directory
// without a usable width and height.
Status readPageInfo(TIFF* tif, PageInfo& info);

}  // namespace vftv::imaging
