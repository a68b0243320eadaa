#pragma once

#include <tiffio.h>

#include <cstdint>

namespace vftv::imaging {

// A Compression tag value of one of libtiff's fax codecs (CCITT RLE, RLEW,
// G3, G4): rows coded one after the other, a strip that breaks off partway
// called good.
inline bool isFaxCompression(std::uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

}  // namespace vftv::imaging
