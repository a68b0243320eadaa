#pragma once

#include <span>

// The one table from which the menu, the accelerators, the toolbar and the
// prompts are built: a command changed in its row changes everywhere.
namespace vftv::app {

struct CommandSpec {
    int id;                   // viewer/command_ids.h
    const char* objectName;   // how tests and screen readers find the action
    const char* menuText;     // "&Open\tCtrl+O": after the tab, the key shown
    const char* accelerator;  // a key that runs it anywhere in the window, or null
    const char* prompt;       // "status-bar text\ntooltip", or null
    const char* picture;      // our toolbar picture (resource), or null
    const char* themeIcon;    // the freedesktop icon of the same meaning, or null
};

// Every command, each once.
std::span<const CommandSpec> commands();
const CommandSpec* findCommand(int id);

// The menu bar: each entry opens a menu, closes one, adds a separator or an
// item, in order.
struct MenuEntry {
    enum Kind { Menu, Submenu, End, Separator, Item } kind;
    const char* title;  // Menu, Submenu
    int id;             // Item
};
std::span<const MenuEntry> menuLayout();

// The toolbar's commands in order; 0 is a separator.
std::span<const int> toolbarLayout();

}  // namespace vftv::app
