/*
 * Holds the constant tables that describe the shell's commands, its menu bar and its toolbar, and
 * hands them out as read-only spans. The menu and toolbar tables name a command only by its id;
 * texts, keys and pictures stay in the command's own row. CMainFrame first makes one action per
 * row, then looks up the ids of the other two tables among those actions. An id used in a layout
 * therefore needs a row here, or that lookup throws while the window is being built.
 */
#include "command_table.h"

#include <algorithm>

#include "viewer/command_ids.h"

namespace vftv::app {
namespace {

using namespace vftv::viewer;

// Rows fill CommandSpec by position, so a field without a value still needs its nullptr. The key
// after the tab in the menu text is display only: "Previous\tLeft" shows Left but has a null
// accelerator, so no shortcut is set for it here. Ids must be unique, because a second row with
// the same id would replace the first action in the frame's map, and none may be 0, which the
// toolbar reads as a separator.
constexpr CommandSpec kCommands[] = {
    {ID_FILE_OPEN, "actionOpen", "&Open\tCtrl+O", "Ctrl+O", "Open\nOpen", "open.svg",
     "document-open"},
    {ID_FILE_SAVE, "actionSave", "&Save\tCtrl+S", "Ctrl+S", nullptr, nullptr, nullptr},
    {ID_FILE_SAVE_AS, "actionSaveAs", "Save As...", nullptr, nullptr, nullptr, nullptr},
    {ID_FILE_DELETE, "actionDelete", "&Delete\tDel", "Del", "Delete\nDelete", "delete.svg",
     "edit-delete"},
    {ID_FILE_PROPERTIES, "actionProperties", "Properties", nullptr, nullptr, nullptr, nullptr},
    {ID_FILE_PRINT, "actionPrint", "&Print\tCtrl+P", "Ctrl+P", "Print\nPrint", "print.svg",
     "document-print"},
    {ID_APP_EXIT, "actionExit", "E&xit", nullptr,
     "Quit the application; prompts to save documents\nExit", nullptr, nullptr},
    {ID_IMAGE_PREVIOUS, "actionPreviousImage", "Previous\tLeft", nullptr,
     "Previous Image\nPrevious Image", "previous.svg", "go-previous"},
    {ID_IMAGE_NEXT, "actionNextImage", "Next\tRight", nullptr, "Next Image\nNext Image", "next.svg",
     "go-next"},
    {ID_IMAGE_FIRST, "actionFirstImage", "First", nullptr, nullptr, nullptr, nullptr},
    {ID_IMAGE_LAST, "actionLastImage", "Last", nullptr, nullptr, nullptr, nullptr},
    {ID_PAGE_PREVIOUS, "actionPreviousPage", "Previous Page\tPage Up", nullptr, nullptr, nullptr,
     nullptr},
    {ID_PAGE_NEXT, "actionNextPage", "Next Page\tPage Down", nullptr, nullptr, nullptr, nullptr},
    {ID_PAGE_FIRST, "actionFirstPage", "First Page", nullptr, nullptr, nullptr, nullptr},
    {ID_PAGE_LAST, "actionLastPage", "Last Page", nullptr, nullptr, nullptr, nullptr},
    {ID_ROTATE_RIGHT, "actionRotateRight", "Rotate Right", nullptr, "Rotate Right\nRotate Right",
     "rotate-right.svg", "object-rotate-right"},
    {ID_ROTATE_LEFT, "actionRotateLeft", "Rotate Left", nullptr, "Rotate Left\nRotate Left",
     "rotate-left.svg", "object-rotate-left"},
    {ID_VIEW_SLIDE_SHOW, "actionSlideShow", "Slide Show", nullptr, "Slide Show\nSlide Show",
     "slideshow.svg", nullptr},
    {ID_VIEW_FULL_SCREEN, "actionFullScreen", "Full Screen\tF", "F", "Full Screen\nFull Screen",
     "fullscreen.svg", "view-fullscreen"},
    {ID_VIEW_FIT, "actionFitToWindow", "Fit to window", nullptr, "Fit to window\nFit to window",
     "fit.svg", "zoom-fit-best"},
    {ID_VIEW_ZOOM_IN, "actionZoomIn", "Zoom in\t+", nullptr, "Zoom In\nZoom In", "zoom-in.svg",
     "zoom-in"},
    {ID_VIEW_ZOOM_OUT, "actionZoomOut", "Zoom out\t-", nullptr, "Zoom Out\nZoom Out",
     "zoom-out.svg", "zoom-out"},
    {ID_VIEW_ACTUAL_SIZE, "actionActualSize", "Actual size", nullptr, nullptr, nullptr, nullptr},
};

// Works like nested brackets: Menu and Submenu open a level, End closes the innermost one. After
// "Image" the depth is 1, "Page" makes it 2, its End returns to 1, and the two Ends after "Rotate"
// close first the submenu and then "Image". The reader keeps a stack without checking it for
// empty, so items and separators must stand inside an open menu and the Ends must balance.
constexpr MenuEntry kMenu[] = {
    {MenuEntry::Menu, "&File", 0},
    {MenuEntry::Item, nullptr, ID_FILE_OPEN},
    {MenuEntry::Item, nullptr, ID_FILE_SAVE},
    {MenuEntry::Item, nullptr, ID_FILE_SAVE_AS},
    {MenuEntry::Item, nullptr, ID_FILE_DELETE},
    {MenuEntry::Separator, nullptr, 0},
    {MenuEntry::Item, nullptr, ID_FILE_PROPERTIES},
    {MenuEntry::Item, nullptr, ID_FILE_PRINT},
    {MenuEntry::Separator, nullptr, 0},
    {MenuEntry::Item, nullptr, ID_APP_EXIT},
    {MenuEntry::End, nullptr, 0},
    {MenuEntry::Menu, "Image", 0},
    {MenuEntry::Item, nullptr, ID_IMAGE_PREVIOUS},
    {MenuEntry::Item, nullptr, ID_IMAGE_NEXT},
    {MenuEntry::Item, nullptr, ID_IMAGE_FIRST},
    {MenuEntry::Item, nullptr, ID_IMAGE_LAST},
    {MenuEntry::Separator, nullptr, 0},
    {MenuEntry::Submenu, "Page", 0},
    {MenuEntry::Item, nullptr, ID_PAGE_PREVIOUS},
    {MenuEntry::Item, nullptr, ID_PAGE_NEXT},
    {MenuEntry::Item, nullptr, ID_PAGE_FIRST},
    {MenuEntry::Item, nullptr, ID_PAGE_LAST},
    {MenuEntry::End, nullptr, 0},
    {MenuEntry::Submenu, "Rotate", 0},
    {MenuEntry::Item, nullptr, ID_ROTATE_RIGHT},
    {MenuEntry::Item, nullptr, ID_ROTATE_LEFT},
    {MenuEntry::End, nullptr, 0},
    {MenuEntry::End, nullptr, 0},
    {MenuEntry::Menu, "&View", 0},
    {MenuEntry::Item, nullptr, ID_VIEW_SLIDE_SHOW},
    {MenuEntry::Separator, nullptr, 0},
    {MenuEntry::Item, nullptr, ID_VIEW_FULL_SCREEN},
    {MenuEntry::Item, nullptr, ID_VIEW_FIT},
    {MenuEntry::Separator, nullptr, 0},
    {MenuEntry::Item, nullptr, ID_VIEW_ZOOM_IN},
    {MenuEntry::Item, nullptr, ID_VIEW_ZOOM_OUT},
    {MenuEntry::Item, nullptr, ID_VIEW_ACTUAL_SIZE},
    {MenuEntry::End, nullptr, 0},
};

// The buttons show icons only, so an id listed here should have a picture in its row.
constexpr int kToolbar[] = {
    ID_FILE_OPEN,
    ID_FILE_PRINT,
    ID_FILE_DELETE,
    0,
    ID_IMAGE_PREVIOUS,
    ID_IMAGE_NEXT,
    0,
    ID_VIEW_SLIDE_SHOW,
    ID_VIEW_FULL_SCREEN,
    ID_VIEW_FIT,
    0,
    ID_VIEW_ZOOM_IN,
    ID_VIEW_ZOOM_OUT,
    ID_ROTATE_LEFT,
    ID_ROTATE_RIGHT,
};

}  // namespace

// The span views static storage, so it stays valid for the whole run and nothing is copied.
std::span<const CommandSpec> commands() {
    return kCommands;
}

// Searches the rows in order and returns a pointer into the table, which the caller must not free,
// or null for an unknown id.
const CommandSpec* findCommand(int id) {
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [id](const CommandSpec& c) { return c.id == id; });
    // The end test comes first because the end iterator must not be dereferenced.
    return it == std::end(kCommands) ? nullptr : &*it;
}

// Order carries the nesting, so callers must walk it from front to back.
std::span<const MenuEntry> menuLayout() {
    return kMenu;
}
std::span<const int> toolbarLayout() {
    return kToolbar;
}

}  // namespace vftv::app
