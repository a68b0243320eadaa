#pragma once

// The command numbers of the menu, the accelerators and the toolbar.
namespace vftv::viewer {

enum CommandId : int {
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 32773,
    ID_FILE_DELETE = 32774,
    ID_FILE_PROPERTIES = 32775,
    ID_FILE_PRINT = 57607,
    ID_APP_EXIT = 57665,
    ID_IMAGE_PREVIOUS = 32792,
    ID_IMAGE_NEXT = 32777,
    ID_IMAGE_FIRST = 32778,
    ID_IMAGE_LAST = 32779,
    ID_PAGE_PREVIOUS = 32780,
    ID_PAGE_NEXT = 32781,
    ID_PAGE_FIRST = 32782,
    ID_PAGE_LAST = 32783,
    ID_ROTATE_RIGHT = 32784,
    ID_ROTATE_LEFT = 32785,
    ID_VIEW_FIT = 32786,
    ID_VIEW_ZOOM_IN = 32787,
    ID_VIEW_ZOOM_OUT = 32788,
    ID_VIEW_ACTUAL_SIZE = 32789,
    ID_VIEW_SLIDE_SHOW = 32790,
    ID_VIEW_FULL_SCREEN = 32791,
};

// The slide show's timer and its period.
inline constexpr unsigned kSlideTimerId = 1;
inline constexpr unsigned kSlideIntervalMs = 5000;

}  // namespace vftv::viewer
