#pragma once

#include <cstdint>

class mvImage;

namespace vftv {

class Window;

// The loaded-image guard of the view's handlers: the image object has its
// window, a decoded image and a successful load.
bool ImageReady(const mvImage& image);

// Drag panning, the view's mouse-move handler: while the left button is held
// and the image is ready, the page follows the pointer on every axis that has
// a bar, and (x, y) becomes the last mouse position (`lastX`, `lastY`; after
// a left-button press they hold the press position). The vertical move paints
// only when no horizontal move follows, so each mouse move paints once.
void DragPan(mvImage& image, Window& window, std::int32_t& lastX, std::int32_t& lastY, int x, int y,
             bool leftButtonDown);

// The view's page commands. Each selects a page only where the rule allows
// it (no wrap-around; a file of one page never switches) and tells whether
// it did. The caller applies the guard first and refreshes title and status
// afterwards in either case.
enum class PageCommand { First, Last, Next, Previous };
bool RunPageCommand(mvImage& image, PageCommand command);

}  // namespace vftv
