#pragma once

#include <memory>
#include <string>

#include "status.h"

typedef struct tiff TIFF;

namespace vftv::imaging {

class TiffWriteFile;

// Assembles a multi-page TIFF file page by page: begin() creates the file
// with the current directory of a read handle, add() appends the current
// directory of a read handle, finish() completes the file and makes it
// durable (flushed, fsynced, closed, every step checked). Each page is written
// turned clockwise by the angle given with it (see writePage).
//
// The file takes the byte order and BigTIFF-ness of the first page's file. After
// any failure the writer is spent: later calls fail and nothing more reaches
// the file, which the caller removes. Destroying an unfinished writer closes
// the file as it is.
class MultiPageWriter {
  public:
    MultiPageWriter();
    ~MultiPageWriter();
    MultiPageWriter(const MultiPageWriter&) = delete;
    MultiPageWriter& operator=(const MultiPageWriter&) = delete;

    Status begin(TIFF* first, int angle, const std::string& path);
    Status add(TIFF* page, int angle);
    Status finish();

    bool started() const { return file_ != nullptr; }

  private:
    Status fail(Status s);
    std::unique_ptr<TiffWriteFile> file_;
    bool failed_ = false;
};

}  // namespace vftv::imaging
