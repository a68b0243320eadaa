// placeholder until the rotated write-back lands
#include "image/rotated_writeback.h"

#include "mvImage.h"

int GetTiffEncoderClsid(vftv::imaging::Clsid&) { return -1; }
bool SaveRotated(const std::string&, mvImage&, const std::string&) { return false; }
