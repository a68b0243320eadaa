// Saving the active page of an open file as a file of its own.
#include <tiffio.h>

#include "decoded_image.h"
#include "decoded_image_impl.h"
#include "platform/imaging/write/page_write.h"

namespace vftv::imaging {

Status DecodedImage::saveActivePage(const std::string& path) {
    settleInFlight();  // the page's decode reads the same handle
    TIFF* tif = impl_->tif.get();
    // libtiff's current directory may have moved since the page was selected.
    if (TIFFCurrentDirectory(tif) != impl_->activePage &&
        !TIFFSetDirectory(tif, static_cast<tdir_t>(impl_->activePage)))
        return record(Status::GenericError);
    return record(savePageAsFile(tif, path, 0));
}

}  // namespace vftv::imaging
