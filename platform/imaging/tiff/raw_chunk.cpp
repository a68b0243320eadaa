#include "raw_chunk.h"

#include <tiffio.h>

#include <limits>
#include <new>

namespace vftv::imaging {

bool readRawChunk(TIFF* in, std::uint32_t index, std::vector<std::uint8_t>& data) {
    const std::uint64_t size = TIFFGetStrileByteCount(in, index);
    if (size == 0) {
        data.clear();
        return true;
    }
    // A byte count larger than the file is a broken directory, not a reason
    // to allocate gigabytes.
    const toff_t fileSize = TIFFGetSizeProc(in)(TIFFClientdata(in));
    if (size > fileSize || size > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
        return false;
    try {
        // Grown only by what it lacks, so that the buffer of one block after
        // another is not cleared each time before it is read over.
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto n = static_cast<tmsize_t>(size);
    const tmsize_t got = TIFFIsTiled(in) ? TIFFReadRawTile(in, index, data.data(), n)
                                         : TIFFReadRawStrip(in, index, data.data(), n);
    return got == n;
}

}  // namespace vftv::imaging
