#pragma once

#include <memory>
#include <string>

#include "status.h"

namespace vftv::imaging {

class PageImage;
class TiffWriteFile;

// Assembles a multi-page TIFF file page by page: begin() creates the file
// with the first image's active page, add() appends another image's active
// page, finish() completes the file and makes it durable (flushed, fsynced,
// closed, every step checked). Each page is written turned by its image's
// pending turn (see PageImage::rotateFlip).
//
// The file takes the byte order and BigTIFF-ness of the first image. After
// any failure the writer is spent: later calls fail and nothing more reaches
// the file, which the caller removes. Destroying an unfinished writer closes
// the file as it is.
class MultiPageWriter {
  public:
    MultiPageWriter();
    ~MultiPageWriter();
    MultiPageWriter(const MultiPageWriter&) = delete;
    MultiPageWriter& operator=(const MultiPageWriter&) = delete;

    Status begin(PageImage& first, const std::string& path);
    Status add(PageImage& page);
    Status finish();

    bool started() const { return file_ != nullptr; }

  private:
    Status fail(Status s);
    std::unique_ptr<TiffWriteFile> file_;
    bool failed_ = false;
};

}  // namespace vftv::imaging
