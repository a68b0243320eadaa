#pragma once

// Writing a file's pages into a new file the way the program does, and
// reading pages back, for the write-back tests.
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/imaging/status.h"

namespace vftv::test {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Page `page` of `file` opened for reading (libtiff's messages silenced);
// null when it cannot be.
Tiff openPage(const std::filesystem::path& file, tdir_t page);

// Rewrites every page of `src` into `out` through the multi-page protocol, page i
// turned by angles[i] (missing: untouched).
imaging::Status rewrite(const std::filesystem::path& src, const std::filesystem::path& out,
                        const std::map<std::uint32_t, int>& angles);

// Page `page` of `out` holds the same compressed data and tags as page `page` of `src`.
void expectPageUnchanged(const std::filesystem::path& src, const std::filesystem::path& out,
                         tdir_t page);

}  // namespace vftv::test
