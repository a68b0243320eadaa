// Saving pages of an open file into files of their own.
#include <tiffio.h>

#include "decoded_image.h"
#include "decoded_image_impl.h"
#include "multipage_writer.h"
#include "platform/imaging/tiff/tiff_twin.h"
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

Status DecodedImage::savePages(const std::string& path, const std::vector<std::int32_t>& angles) {
    settleInFlight();  // no helper thread reads the handle the walker is opened from
    const std::uint32_t count = impl_->pages();
    if (count == 0) return record(Status::WrongState);
    TiffMessages messages;
    const TiffPtr in = openPageWalker(impl_->tif.get(), messages);
    if (!in) return record(Status::GenericError);
    const auto angleOf = [&angles](std::uint32_t page) {
        return page < angles.size() ? static_cast<int>(angles[page]) : 0;
    };
    MultiPageWriter writer;
    if (const Status s = writer.begin(in.get(), angleOf(0), path); s != Status::Ok)
        return record(s);
    for (std::uint32_t i = 1; i < count; ++i) {
        if (!TIFFReadDirectory(in.get())) return record(Status::GenericError);
        if (const Status s = writer.add(in.get(), angleOf(i)); s != Status::Ok) return record(s);
    }
    return record(writer.finish());
}

}  // namespace vftv::imaging
