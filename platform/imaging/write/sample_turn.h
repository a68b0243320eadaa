#pragma once

#include <cstdint>

#include "platform/imaging/decode/page_samples.h"
#include "platform/imaging/status.h"

namespace vftv::imaging {

// One of the eight ways of laying a rectangle onto itself by quarter turns
// and mirrors, as a map from a pixel (x, y) of the result to the source pixel
// it shows: (u, v) = swap ? (y, x) : (x, y), then source x = flipX ? W-1-u : u
// and source y = flipY ? H-1-v : v, W x H being the source size. A result
// with swap set is H x W.
struct Dihedral {
    bool swap = false;
    bool flipX = false;
    bool flipY = false;

    // From the stored pixels to the page as viewed, for TIFF Orientation 1..8
    // (any other value: as stored).
    static Dihedral fromOrientation(std::uint16_t orientation);
    // The page turned clockwise by `angle` degrees: 90, 180, 270; any other
    // value leaves it as it is.
    static Dihedral clockwise(int angle);
    // `first` laid onto the source, then `next` onto its result.
    static Dihedral compose(const Dihedral& first, const Dihedral& next);

    bool identity() const { return !swap && !flipX && !flipY; }
    bool operator==(const Dihedral&) const = default;
};

// `dst` = `src` laid out by `d`, plane by plane, at the bit level for pixels
// of less than a byte. Fails only when memory is short.
Status applyDihedral(const PageSamples& src, Dihedral d, PageSamples& dst);

}  // namespace vftv::imaging
