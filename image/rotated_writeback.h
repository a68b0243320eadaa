#pragma once

#include <string>

#include "platform/imaging/write/encoders.h"

class mvImage;

// Index of the first encoder whose MIME type is exactly "image/tiff", its
// identifier copied to `clsid`; -1 (and `clsid` untouched) when there is none.
int GetTiffEncoderClsid(vftv::imaging::Clsid& clsid);

// Writes `outputPath` as a new TIFF file holding every page of `image` turned
// by its stored angle (the page on display by its live angle), through one-page
// files "N.tif" in `folder` (an existing, empty folder). True when the output
// was completed. The loaded image keeps page m_nCurPage active.
bool SaveRotated(const std::string& folder, mvImage& image, const std::string& outputPath);
