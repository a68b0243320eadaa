/*
 * Opens further read handles on the descriptor of an open TIFF: both openers duplicate it through
 * one helper, and the twin is then moved to the original's directory while the chain reader stays
 * at the header.
 */
#include "tiff_twin.h"

#include <fcntl.h>

#include "tiff_read_io.h"

namespace vftv::imaging {
namespace {

TiffPtr openSecondHandle(TIFF* tif, const char* mode, TiffMessages& messages) {
    if (!tif || TIFFFileno(tif) < 0) return nullptr;
    const TiffOpenOptionsPtr opts = openOptionsFor(messages);
    if (!opts) return nullptr;
    return TiffPtr(openReadHandle(fcntl(TIFFFileno(tif), F_DUPFD_CLOEXEC, 0), TIFFFileName(tif),
                                  mode, opts.get()));
}

}  // namespace

TiffPtr openTwin(TIFF* tif, TiffMessages& messages) {
    TiffPtr out = openSecondHandle(tif, "rm", messages);
    if (out && !followDirectory(out.get(), tif)) out.reset();
    return out;
}

TiffPtr openChainReader(TIFF* tif, TiffMessages& messages) {
    // "h": the header only; the chain is walked from its first link.
    return openSecondHandle(tif, "rmh", messages);
}

bool followDirectory(TIFF* twin, TIFF* tif) {
    const toff_t offset = TIFFCurrentDirOffset(tif);
    // Directories are matched by file offset, so a twin already there skips reading the directory
    // again.
    if (TIFFCurrentDirOffset(twin) == offset) return true;
    return TIFFSetSubDirectory(twin, offset) == 1;
}

}  // namespace vftv::imaging
