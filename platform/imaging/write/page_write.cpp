/*
 * Writes a TIFF page into an open file or a new one, copying compressed data where possible and
 * leaving the rest to writeTurnedPage.
 */
#include "page_write.h"

#include <tiffio.h>

#include <memory>

#include "platform/imaging/tiff/tiff_write_file.h"
#include "raw_page_copy.h"
#include "turned_page.h"

namespace vftv::imaging {

Status writePage(TIFF* in, TIFF* out, int angle) {
    const bool turned = angle == 90 || angle == 180 || angle == 270;
    if (!turned && canCopyRaw(in, out))
        return copyPageRaw(in, out) ? Status::Ok : Status::GenericError;
    return writeTurnedPage(in, out, turned ? angle : 0);
}

Status savePageAsFile(TIFF* in, const std::string& path, int angle) {
    std::unique_ptr<TiffWriteFile> file;
    // With the source's byte order, writePage can copy raw any unturned page but old-style JPEG.
    const TiffWriteFile::Format format{TIFFIsBigTIFF(in) != 0, TIFFIsBigEndian(in) != 0};
    if (const Status s = TiffWriteFile::create(path, format, file); s != Status::Ok) return s;
    if (const Status s = writePage(in, file->tiff(), angle); s != Status::Ok) {
        // A broken file outranks the page's own status.
        return file->broken() ? Status::Win32Error : s;
    }
    return file->finish(false);
}

}  // namespace vftv::imaging
