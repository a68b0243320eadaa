#include "tiff_twin.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <new>

#include "tiff_read_io.h"

namespace vftv::imaging {
namespace {

int onError(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->errorCount;
    return 1;
}

int onWarning(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->warningCount;
    return 1;
}

}  // namespace

TiffPtr openTwin(TIFF* tif, TiffMessages& messages) {
    if (!tif || TIFFFileno(tif) < 0) return nullptr;
    silenceLibtiffGlobally();
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &messages);
    TiffPtr out(
        openReadHandle(fcntl(TIFFFileno(tif), F_DUPFD_CLOEXEC, 0), TIFFFileName(tif), "rm", opts));
    TIFFOpenOptionsFree(opts);
    if (out && !followDirectory(out.get(), tif)) out.reset();
    return out;
}

bool followDirectory(TIFF* twin, TIFF* tif) {
    const toff_t offset = TIFFCurrentDirOffset(tif);
    if (TIFFCurrentDirOffset(twin) == offset) return true;
    return TIFFSetSubDirectory(twin, offset) == 1;
}

}  // namespace vftv::imaging
