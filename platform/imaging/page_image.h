#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/imaging/tiff/tiff_handle.h"
#include "status.h"

namespace vftv::imaging {

class MultiPageWriter;

// Clockwise quarter turns, numbered as the imaging service's callers know them.
enum class RotateFlipType : int {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
};

// The value of the save-flag encoder parameter: what a save does.
enum class EncoderValue : long {
    MultiFrame = 18,          // the image starts a multi-page file
    Flush = 20,               // the multi-page file is completed
    FrameDimensionPage = 23,  // another image is appended as a page
};

// The one encoder parameter the program passes.
struct EncoderParameters {
    EncoderValue saveFlag = EncoderValue::MultiFrame;
};

// A TIFF file opened so that its pages can be written into another file, as
// they are or turned. A turn is only recorded (rotateFlip) and is applied
// when the page is written: untouched pages are copied without decoding.
// The file stays open until the object goes. Not thread-safe.
//
// Saving follows the imaging service's multi-page protocol: saveToFile with
// MultiFrame starts a file with this image's active page, saveAdd with
// FrameDimensionPage appends another image's active page, saveAdd with Flush
// completes the file.
class PageImage {
  public:
    // Opens `path`; its first page is active. FileNotFound, AccessDenied,
    // UnknownImageFormat (no TIFF) or OutOfMemory on failure.
    static Status loadFromFile(const std::string& path, std::unique_ptr<PageImage>& out);
    ~PageImage();
    PageImage(const PageImage&) = delete;
    PageImage& operator=(const PageImage&) = delete;

    std::uint32_t frameCount();
    // Makes page `index` active; its recorded turn starts at none.
    Status selectActiveFrame(std::uint32_t index);
    // Turns the active page further clockwise.
    Status rotateFlip(RotateFlipType type);
    int pendingAngle() const { return angle_; }  // 0, 90, 180 or 270

    // Without parameters: the active page as a one-page file. With
    // MultiFrame: starts a multi-page file whose first page it is.
    Status saveToFile(const std::string& path, const EncoderParameters* params);
    // FrameDimensionPage: appends the active page of `page` to the file this
    // image started.
    Status saveAdd(PageImage& page, const EncoderParameters& params);
    // Flush: completes the file this image started.
    Status saveAdd(const EncoderParameters& params);

    TIFF* tiff() const { return tif_.get(); }
    Status lastStatus() const { return lastStatus_; }

  private:
    PageImage() = default;
    Status record(Status s);

    std::unique_ptr<TiffMessages> messages_;
    TiffPtr tif_;
    int angle_ = 0;
    std::unique_ptr<MultiPageWriter> writer_;  // the file this image started, until completed
    Status lastStatus_ = Status::Ok;
};

}  // namespace vftv::imaging
