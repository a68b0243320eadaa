#pragma once

#include <memory>
#include <string>

#include <tiffio.h>

#include "platform/imaging/status.h"

namespace vftv::imaging {

// libtiff's messages for one open file. They are kept here, never printed:
// the program logs nothing.
struct TiffMessages {
    std::string lastError;
    int errorCount = 0;
    int warningCount = 0;
};

struct TiffCloser {
    void operator()(TIFF* tif) const {
        if (tif) TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOpenOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
using TiffOpenOptionsPtr = std::unique_ptr<TIFFOpenOptions, TiffOpenOptionsFree>;

// Open options that route a handle's warnings and errors into `messages`,
// which must outlive the handle; null when memory is short. Silences
// libtiff's process-wide handlers first.
TiffOpenOptionsPtr openOptionsFor(TiffMessages& messages);

// Opens `path` with `mode` ("r", "w", "w8", ...) with its warnings and errors
// routed into `messages`, which must outlive the handle. Returns null on failure.
TiffPtr openTiff(const std::string& path, const char* mode, TiffMessages& messages);

// Why `path` could not be opened for reading: FileNotFound, AccessDenied,
// Win32Error, or UnknownImageFormat when the file opens but is no TIFF.
Status openFailureStatus(const std::string& path);

// Silences libtiff's process-wide handlers (they print to stderr by default).
// Safe to call any number of times; openTiff calls it.
void silenceLibtiffGlobally();

}  // namespace vftv::imaging
