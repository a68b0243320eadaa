#pragma once

#include <cstdint>
#include <string>

namespace vftv::render {

// Writes width x height pixels of 0xFFRRGGBB (rows `stride` pixels apart) as an
// 8-bit RGB PNG, or an 8-bit grey one when every pixel is grey. Compressed for speed, not size: the
// file is read once by a script or a test, and the default level spends longer than the whole
// render.
bool writePngRgb(const std::string& path, const std::uint32_t* pixels, int width, int height,
                 int stride);

}  // namespace vftv::render
