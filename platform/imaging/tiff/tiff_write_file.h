#pragma once

#include <memory>
#include <string>

#include "platform/imaging/status.h"
#include "tiff_handle.h"

namespace vftv::imaging {

// A TIFF file being written, on a file descriptor of our own so that every
// failed write (a full disk), the flush, the fsync and the close are seen.
// libtiff's messages go to messages(), never to the terminal.
//
// Once a write has failed the file is marked broken: libtiff is given no more
// bytes, so a half-written page never gets a directory that points into it.
class TiffWriteFile {
  public:
    struct Format {
        bool bigTiff = false;
        bool bigEndian = false;
    };

    // Creates the file that finish() puts under `path`. Where the file system
    // allows, it has no name until then: a failed or abandoned file, or a
    // process killed while writing, leaves nothing (and an earlier file of
    // that name stays until finish() replaces it). Elsewhere `path` is
    // created (or truncated) at once. A symbolic link at `path` is refused
    // (AccessDenied). FileNotFound / AccessDenied / Win32Error
    // when the file cannot be created, OutOfMemory when libtiff has no memory.
    static Status create(const std::string& path, Format format,
                         std::unique_ptr<TiffWriteFile>& out);
    ~TiffWriteFile();  // closes without finishing when finish() was not called
    TiffWriteFile(const TiffWriteFile&) = delete;
    TiffWriteFile& operator=(const TiffWriteFile&) = delete;

    TIFF* tiff() const { return tif_.get(); }
    bool broken() const;
    const TiffMessages& messages() const { return *messages_; }

    // Writes what libtiff still holds, then (when `durable`) fsyncs, gives
    // the file its name, then closes. Ok only when every write since creation and all three steps
    // succeeded.
    Status finish(bool durable);

    struct Io;  // the descriptor and its error state, shared with the I/O callbacks

  private:
    TiffWriteFile() = default;
    std::unique_ptr<TiffMessages> messages_;
    std::unique_ptr<Io> io_;
    TiffPtr tif_;  // declared last: closed before io_ and messages_ go
};

}  // namespace vftv::imaging
