#pragma once

#include <string>

class mvImage;
class CVelloxFreeTiffViewerView;

namespace vftv {
class Window;
}

namespace vftv::render {

// The members of the image object as they are stored, as one JSON line; with
// a view, also its file on display ("curFile") and the length of its folder
// list ("fileCount").
std::string stateJson(const mvImage& image, const Window& window,
                      const CVelloxFreeTiffViewerView* view = nullptr);

}  // namespace vftv::render
