#pragma once

#include <cstdint>

typedef struct tiff TIFF;

namespace vftv::imaging {

struct TagCopyOptions {
    // The page's strips or tiles are copied as they are, so the tables that
    // belong to the compressed data (JPEGTables, LERC parameters) come too.
    // False when the page is encoded anew: its codec makes its own.
    bool rawData = true;
    // The compression the page is written with; 0 keeps the source's.
    std::uint16_t compression = 0;
};

// Copies every tag of the current directory of `in` onto the directory being
// written on `out`: size, sample layout, compression and its parameters,
// strip or tile size, resolution, orientation, colour tables, the descriptive
// text tags, ICC, XMP, IPTC, Photoshop data and private tags.
//
// Left out, because they hold file offsets that would point nowhere in the
// new file: StripOffsets/TileOffsets and their byte counts (libtiff writes
// them anew), SubIFD, the EXIF, GPS and Interoperability IFD pointers and the
// old-style JPEG offset tags.
//
// False when a tag the page cannot be read without (size, samples,
// compression, strip or tile layout, colour map) cannot be set. Descriptive
// tags that libtiff refuses to set are left out.
bool copyPageTags(TIFF* in, TIFF* out, const TagCopyOptions& options);

}  // namespace vftv::imaging
