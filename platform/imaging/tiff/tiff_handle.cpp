/*
 * Opens TIFF files so that libtiff's messages land in a TiffMessages supplied by the caller.
 * openTiff builds the open options, which carry the two callbacks and the address of that record,
 * and then picks the opening route by mode. When opening fails, openFailureStatus can be asked for
 * the reason.
 */
#include "tiff_handle.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tiff_read_io.h"

namespace vftv::imaging {
namespace {

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // Each error replaces the text of the one before, while the count keeps rising; text beyond
    // 511 characters is cut by the buffer.
    m->lastError = module ? std::string(module) + ": " + buf : std::string(buf);
    ++m->errorCount;
    return 1;  // handled: libtiff calls no global handler
}

int onWarning(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffMessages*>(user)->warningCount;
    return 1;
}

}  // namespace

// Tries the path afresh, so the answer reflects the file at this moment and not the errno of the
// earlier failure.
Status openFailureStatus(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT || errno == ENOTDIR) return Status::FileNotFound;
        if (errno == EACCES || errno == EPERM) return Status::AccessDenied;
        return Status::Win32Error;
    }
    std::fclose(f);
    return Status::UnknownImageFormat;
}

void silenceLibtiffGlobally() {
    static std::once_flag once;
    // Runs once per process: a global handler installed afterwards is not removed by later calls.
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

TiffOpenOptionsPtr openOptionsFor(TiffMessages& messages) {
    silenceLibtiffGlobally();
    TiffOpenOptionsPtr opts(TIFFOpenOptionsAlloc());
    if (opts) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), onError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), onWarning, &messages);
    }
    return opts;
}

TiffPtr openTiff(const std::string& path, const char* mode, TiffMessages& messages) {
    const TiffOpenOptionsPtr opts = openOptionsFor(messages);
    if (!opts) return nullptr;
    // A mode such as "r+" also writes, so it takes the ordinary libtiff route.
    const bool readOnly = mode[0] == 'r' && !std::strchr(mode, '+');
    return TiffPtr(readOnly ? openReadHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC), path.c_str(),
                                             mode, opts.get())
                            : TIFFOpenExt(path.c_str(), mode, opts.get()));
}

}  // namespace vftv::imaging
