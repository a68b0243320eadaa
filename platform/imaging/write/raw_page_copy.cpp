/*
 * Copies a page undecoded: tags first, then each compressed strip or tile under its old index,
 * then the directory.
 */
#include "raw_page_copy.h"

#include <tiffio.h>

#include <vector>

#include "platform/imaging/tiff/raw_chunk.h"
#include "tag_copy.h"

namespace vftv::imaging {

bool canCopyRaw(TIFF* in, TIFF* out) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    return compression != COMPRESSION_OJPEG && TIFFIsBigEndian(in) == TIFFIsBigEndian(out);
}

bool copyPageRaw(TIFF* in, TIFF* out) {
    // The tags go first because libtiff derives from them whether `out` is tiled and how many
    // chunks it has. This check and the one on the count stop a copy whose layout differs, where
    // the same index would mean another part of the page.
    if (!copyPageTags(in, out, TagCopyOptions{}) || TIFFIsTiled(in) != TIFFIsTiled(out))
        return false;
    const bool tiled = TIFFIsTiled(in) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    if (count != (tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out))) return false;

    std::vector<std::uint8_t> buf;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!readRawChunk(in, i, buf)) return false;
        if (buf.empty()) continue;  // a strip the file leaves out stays left out
        const auto n = static_cast<tmsize_t>(buf.size());
        const tmsize_t put = tiled ? TIFFWriteRawTile(out, i, buf.data(), n)
                                   : TIFFWriteRawStrip(out, i, buf.data(), n);
        if (put != n) return false;
    }
    return TIFFWriteDirectory(out) == 1;
}

}  // namespace vftv::imaging
