#include "page_info.h"

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace vftv::imaging {
namespace {

constexpr double kDefaultDpi = 96.0;
constexpr double kCentimetresPerInch = 2.54;

// Callers truncate the resolution to a signed 32-bit integer, so a value must
// be finite and fit there to be of use.
bool usableDpi(double dpi) {
    return std::isfinite(dpi) && dpi > 0.0 && dpi <= std::numeric_limits<std::int32_t>::max();
}

void readResolution(TIFF* tif, PageInfo& info) {
    float x = 0.0f;
    float y = 0.0f;
    std::uint16_t unit = RESUNIT_NONE;
    const bool haveX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1;
    const bool haveY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1;
    // A missing unit or "none": the values are taken as they are.
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = RESUNIT_NONE;
    const double scale = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch : 1.0;
    const double xDpi = static_cast<double>(x) * scale;
    const double yDpi = static_cast<double>(y) * scale;
    if (haveX && haveY && usableDpi(xDpi) && usableDpi(yDpi)) {
        info.xDpi = xDpi;
        info.yDpi = yDpi;
    } else {
        // Equal values on both axes: the page is shown without aspect correction.
        info.xDpi = kDefaultDpi;
        info.yDpi = kDefaultDpi;
    }
}

}  // namespace

std::string compressionName(std::uint16_t compression) {
    if (const TIFFCodec* codec = TIFFFindCODEC(compression)) return codec->name;
    return "Unknown (" + std::to_string(compression) + ")";
}

Status readPageInfo(TIFF* tif, PageInfo& info) {
    if (!tif) return Status::InvalidParameter;
    PageInfo read;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0)
        return Status::GenericError;
    // Sizes travel as signed 32-bit values through the layout code.
    constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width > kMaxSide || height > kMaxSide) return Status::ValueOverflow;
    read.storedWidth = width;
    read.storedHeight = height;

    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 1 ||
        orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        orientation = ORIENTATION_TOPLEFT;
    read.orientation = orientation;

    readResolution(tif, read);
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) == 1) read.compression = compression;
    read.width = width;
    read.height = height;
    // Orientations 5 to 8 store the page transposed: rows of the file are columns on screen.
    if (orientation >= ORIENTATION_LEFTTOP) {
        std::swap(read.width, read.height);
        std::swap(read.xDpi, read.yDpi);
    }
    info = read;
    return Status::Ok;
}

}  // namespace vftv::imaging
