// The rotated write-back: every page of the loaded file written to a new file
// turned by its stored angle, through one-page files in a scratch folder.
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "image/rotated_writeback.h"
#include "mvImage.h"
#include "platform/imaging/page_image.h"

using vftv::imaging::EncoderParameters;
using vftv::imaging::EncoderValue;
using vftv::imaging::PageImage;
using vftv::imaging::RotateFlipType;
using vftv::imaging::Status;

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

namespace {

// "%s/%d.tif": the one-page file of page `index` in `folder`.
std::string pageFile(const std::string& folder, std::uint32_t index) {
    return folder + "/" + std::to_string(index) + ".tif";
}

void turnByAngle(PageImage& image, std::int32_t angle) {
    switch (angle) {
        case 90:
            image.rotateFlip(RotateFlipType::Rotate90FlipNone);
            break;
        case 180:
            image.rotateFlip(RotateFlipType::Rotate180FlipNone);
            break;
        case 270:
            image.rotateFlip(RotateFlipType::Rotate270FlipNone);
            break;
        default:
            break;
    }
}

std::int32_t storedAngle(const mvImage& image, std::uint32_t page) {
    return page < image.m_arrPageAngles.size() ? image.m_arrPageAngles[page] : 0;
}

// Splits the loaded file into one-page files, one per page.
bool splitPages(const std::string& folder, mvImage& image) {
    std::lock_guard lock(image.ImageMutex());
    if (!image.m_pImage) return false;
    for (std::uint32_t i = 0; i < image.m_nPageCount; ++i) {
        if (image.m_pImage->selectActiveFrame(image.m_pDimensionIds[0], i) != Status::Ok)
            return false;
        if (image.m_pImage->saveActivePage(pageFile(folder, i)) != Status::Ok) return false;
    }
    return true;
}

// Writes the output from the one-page files: the first page starts it, every
// further page is appended, then it is completed.
bool assemble(const std::string& folder, const mvImage& image, const std::string& outputPath) {
    std::unique_ptr<PageImage> first;
    if (PageImage::loadFromFile(pageFile(folder, 0), first) == Status::OutOfMemory || !first)
        return false;
    turnByAngle(*first, storedAngle(image, 0));
    EncoderParameters params;
    params.saveFlag = EncoderValue::MultiFrame;
    if (first->saveToFile(outputPath, &params) != Status::Ok) return false;

    for (std::uint32_t i = 1; i < image.m_nPageCount; ++i) {
        std::unique_ptr<PageImage> page;
        if (PageImage::loadFromFile(pageFile(folder, i), page) == Status::OutOfMemory || !page)
            return false;
        turnByAngle(*page, storedAngle(image, i));
        params.saveFlag = EncoderValue::FrameDimensionPage;
        const Status appended = first->saveAdd(*page, params);
        page.reset();
        if (appended != Status::Ok) return false;
    }
    params.saveFlag = EncoderValue::Flush;
    return first->saveAdd(params) == Status::Ok;
}

}  // namespace

bool SaveRotated(const std::string& folder, mvImage& image, const std::string& outputPath) {
    // The page on display is written with its live angle.
    if (image.m_nCurPage >= 0 &&
        static_cast<std::size_t>(image.m_nCurPage) < image.m_arrPageAngles.size())
        image.m_arrPageAngles[static_cast<std::size_t>(image.m_nCurPage)] = image.m_nAngle;

    vftv::imaging::Clsid encoder;
    const bool ok = GetTiffEncoderClsid(encoder) >= 0 && splitPages(folder, image) &&
                    assemble(folder, image, outputPath);

    // The page on display is the active one again, whatever happened above.
    std::lock_guard lock(image.ImageMutex());
    if (image.m_pImage && image.m_nCurPage >= 0)
        image.m_pImage->selectActiveFrame(image.m_pDimensionIds[0],
                                          static_cast<std::uint32_t>(image.m_nCurPage));
    return ok;
}
