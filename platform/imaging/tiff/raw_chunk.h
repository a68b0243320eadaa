#pragma once

#include <cstdint>
#include <vector>

typedef struct tiff TIFF;

namespace vftv::imaging {

// Strip or tile `index` of the current directory of `in` as stored, into
// `data` (empty for one the file leaves out). False when it cannot be read
// whole, or claims more bytes than the file holds.
bool readRawChunk(TIFF* in, std::uint32_t index, std::vector<std::uint8_t>& data);

}  // namespace vftv::imaging
