/*
 * Gives a second thread its own handle on an open TIFF, by duplicating the descriptor and then
 * matching directories by file offset.
 */
#include "tiff_twin.h"

#include <fcntl.h>

#include "tiff_read_io.h"

namespace vftv::imaging {
TiffPtr openTwin(TIFF* tif, TiffMessages& messages) {
    if (!tif || TIFFFileno(tif) < 0) return nullptr;
    const TiffOpenOptionsPtr opts = openOptionsFor(messages);
    if (!opts) return nullptr;
    // openReadHandle takes the duplicate over and returns null when fcntl gave -1.
    TiffPtr out(openReadHandle(fcntl(TIFFFileno(tif), F_DUPFD_CLOEXEC, 0), TIFFFileName(tif), "rm",
                               opts.get()));
    if (out && !followDirectory(out.get(), tif)) out.reset();
    return out;
}

bool followDirectory(TIFF* twin, TIFF* tif) {
    const toff_t offset = TIFFCurrentDirOffset(tif);
    if (TIFFCurrentDirOffset(twin) == offset) return true;
    return TIFFSetSubDirectory(twin, offset) == 1;
}

}  // namespace vftv::imaging
