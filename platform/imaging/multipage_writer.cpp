/*
 * Copies pages from several open TIFF images into one new file, held as a single output handle
 * from begin() until finish() or the first failure. begin() needs no file open yet, while add()
 * and finish() need one. A failure sets a flag that turns later calls away with WrongState.
 */
#include "multipage_writer.h"

#include <tiffio.h>

#include "page_image.h"
#include "platform/imaging/tiff/tiff_write_file.h"
#include "platform/imaging/write/page_write.h"

namespace vftv::imaging {

MultiPageWriter::MultiPageWriter() = default;
MultiPageWriter::~MultiPageWriter() = default;

Status MultiPageWriter::fail(Status s) {
    failed_ = true;
    file_.reset();  // nothing more reaches the file
    return s;
}

Status MultiPageWriter::begin(PageImage& first, const std::string& path) {
    if (file_ || failed_ || !first.tiff()) return Status::WrongState;
    const TiffWriteFile::Format format{TIFFIsBigTIFF(first.tiff()) != 0,
                                       TIFFIsBigEndian(first.tiff()) != 0};
    if (const Status s = TiffWriteFile::create(path, format, file_); s != Status::Ok)
        return fail(s);
    return add(first);
}

Status MultiPageWriter::add(PageImage& page) {
    if (!file_ || failed_ || !page.tiff()) return Status::WrongState;
    const Status s = writePage(page.tiff(), file_->tiff(), page.pendingAngle());
    // A broken output file outranks whatever writePage returned. It is asked before fail() runs,
    // since that drops the file.
    if (s != Status::Ok) return fail(file_->broken() ? Status::Win32Error : s);
    return Status::Ok;
}

Status MultiPageWriter::finish() {
    if (!file_ || failed_) return Status::WrongState;
    const Status s = file_->finish(true);
    file_.reset();
    if (s != Status::Ok) failed_ = true;
    return s;
}

}  // namespace vftv::imaging
