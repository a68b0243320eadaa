/*
 * Works out how a page lies once turned as viewed, and sets the size, orientation, resolution and
 * position tags to match. describePage runs setTurnedGeometry after copyPageTags, so it replaces
 * values copied unturned.
 */
#include "turned_geometry.h"

#include <tiffio.h>

namespace vftv::imaging {
namespace {

// Sets `tag` on `out` to `in`'s value of `from`, or removes it where `in` has none.
void moveFloatTag(TIFF* in, std::uint32_t from, TIFF* out, std::uint32_t tag) {
    float v = 0;
    if (TIFFGetField(in, from, &v) == 1)
        TIFFSetField(out, tag, static_cast<double>(v));
    else
        TIFFUnsetField(out, tag);
}

}  // namespace

Dihedral viewedTurn(TIFF* in, int angle) {
    // A page without the tag counts as top-left, so only the requested turn applies.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(in, TIFFTAG_ORIENTATION, &orientation);
    return Dihedral::compose(Dihedral::fromOrientation(orientation), Dihedral::clockwise(angle));
}

bool setTurnedGeometry(TIFF* in, TIFF* out, bool swap, std::uint32_t width, std::uint32_t height) {
    std::uint16_t orientation = 0;
    bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(out, TIFFTAG_IMAGELENGTH, height) == 1;
    if (TIFFGetField(in, TIFFTAG_ORIENTATION, &orientation) == 1)
        ok = ok && TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    if (swap) {
        // Both values are read from `in`, because the first call already overwrites the x value on
        // `out`: 300 x 200 dpi becomes 200 x 300.
        moveFloatTag(in, TIFFTAG_YRESOLUTION, out, TIFFTAG_XRESOLUTION);
        moveFloatTag(in, TIFFTAG_XRESOLUTION, out, TIFFTAG_YRESOLUTION);
        moveFloatTag(in, TIFFTAG_YPOSITION, out, TIFFTAG_XPOSITION);
        moveFloatTag(in, TIFFTAG_XPOSITION, out, TIFFTAG_YPOSITION);
    }
    return ok;
}

}  // namespace vftv::imaging
