#pragma once

#include <string>

class mvImage;

namespace vftv {
class Window;
}

namespace vftv::render {

// The members of the image object as they are stored, as one JSON line.
std::string stateJson(const mvImage& image, const Window& window);

}  // namespace vftv::render
