// The rotated write-back: every page of the loaded file written to a new file
// turned by its stored angle.
#include <new>
#include <vector>

#include "image/rotated_writeback.h"
#include "mvImage.h"

int GetTiffEncoderClsid(vftv::imaging::Clsid& clsid) {
    std::vector<vftv::imaging::EncoderInfo> encoders;
    try {
        encoders = vftv::imaging::imageEncoders();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        if (encoders[i].mimeType == "image/tiff") {
            clsid = encoders[i].clsid;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool SaveRotated([[maybe_unused]] const std::string& folder, mvImage& image,
                 const std::string& outputPath) {
    // The page on display is written with its live angle.
    if (image.m_nCurPage >= 0 &&
        static_cast<std::size_t>(image.m_nCurPage) < image.m_arrPageAngles.size())
        image.m_arrPageAngles[static_cast<std::size_t>(image.m_nCurPage)] = image.m_nAngle;

    vftv::imaging::Clsid encoder;
    if (GetTiffEncoderClsid(encoder) < 0) return false;
    // Every page goes from the loaded file straight into the output, read
    // once: copied as it is stored where it is not turned, decoded and
    // encoded anew turned where it is. No page passes through a file of its
    // own in `folder`, and the page on display stays active and decoded.
    std::lock_guard lock(image.ImageMutex());
    return image.m_pImage && image.m_pImage->savePages(outputPath, image.m_arrPageAngles) ==
                                 vftv::imaging::Status::Ok;
}
