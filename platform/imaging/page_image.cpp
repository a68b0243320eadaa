/*
 * Opens a TIFF file, tracks its active page and pending turn, and saves pages alone or into a
 * multi-page file. The active page is simply libtiff's current directory, and turns only add up in
 * an angle that is handed over when the page is written. A multi-page save lives in a writer owned
 * by the image that started it, from the MultiFrame save until Flush.
 */
#include "page_image.h"

#include <tiffio.h>

#include <new>

#include "multipage_writer.h"
#include "platform/imaging/write/page_write.h"

namespace vftv::imaging {
namespace {

}  // namespace

Status PageImage::loadFromFile(const std::string& path, std::unique_ptr<PageImage>& out) {
    out.reset();
    std::unique_ptr<PageImage> image(new (std::nothrow) PageImage);
    if (!image) return Status::OutOfMemory;
    image->messages_.reset(new (std::nothrow) TiffMessages);
    if (!image->messages_) return Status::OutOfMemory;
    // Plain reads rather than a mapping: a file cut short under us then fails
    // a read instead of faulting.
    image->tif_ = openTiff(path, "rm", *image->messages_);
    if (!image->tif_) return openFailureStatus(path);
    out = std::move(image);
    return Status::Ok;
}

// Defined here because the header only declares MultiPageWriter, whose full type the owning
// pointer needs to delete it.
PageImage::~PageImage() = default;

// Success does not clear an earlier error: lastStatus_ keeps the latest failure.
Status PageImage::record(Status s) {
    if (s != Status::Ok) lastStatus_ = s;
    return s;
}

std::uint32_t PageImage::frameCount() {
    return TIFFNumberOfDirectories(tif_.get());
}

Status PageImage::selectActiveFrame(std::uint32_t index) {
    // Cleared first, so the turn is lost even when the page is already active or cannot be
    // selected.
    angle_ = 0;
    if (TIFFCurrentDirectory(tif_.get()) == index) return Status::Ok;
    return record(TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index))
                      ? Status::Ok
                      : Status::InvalidParameter);
}

Status PageImage::rotateFlip(RotateFlipType type) {
    switch (type) {
        case RotateFlipType::RotateNoneFlipNone:
            break;
        case RotateFlipType::Rotate90FlipNone:
            // Turns add up modulo a full circle: 270 and then 90 gives 360, which wraps to 0.
            angle_ = (angle_ + 90) % 360;
            break;
        case RotateFlipType::Rotate180FlipNone:
            angle_ = (angle_ + 180) % 360;
            break;
        case RotateFlipType::Rotate270FlipNone:
            angle_ = (angle_ + 270) % 360;
            break;
        default:
            return record(Status::InvalidParameter);
    }
    return Status::Ok;
}

Status PageImage::saveToFile(const std::string& path, const EncoderParameters* params) {
    if (!params) return record(savePageAsFile(tif_.get(), path, angle_));
    if (params->saveFlag != EncoderValue::MultiFrame || writer_)
        return record(Status::InvalidParameter);
    writer_.reset(new (std::nothrow) MultiPageWriter);
    if (!writer_) return record(Status::OutOfMemory);
    return record(writer_->begin(*this, path));
}

Status PageImage::saveAdd(PageImage& page, const EncoderParameters& params) {
    if (params.saveFlag != EncoderValue::FrameDimensionPage)
        return record(Status::InvalidParameter);
    if (!writer_) return record(Status::WrongState);
    // The page is written with its own pending angle, but a failure is recorded on this image.
    return record(writer_->add(page));
}

Status PageImage::saveAdd(const EncoderParameters& params) {
    if (params.saveFlag != EncoderValue::Flush) return record(Status::InvalidParameter);
    if (!writer_) return record(Status::WrongState);
    const Status s = writer_->finish();
    // Dropped whether or not finish() succeeded, so a new MultiFrame save can start.
    writer_.reset();
    return record(s);
}

}  // namespace vftv::imaging
