#pragma once

#include <optional>
#include <string>

namespace vftv {

enum class MessageIcon { None, Warning, Error };

struct SaveFileRequest {
    std::string filter;            // e.g. "TIFF Files (*.tif;*.tiff)|*.tif; *.tiff||"
    std::string defaultExtension;  // without dot
    std::string proposedName;
    bool overwritePrompt = true;
};

// The user-interface services the program's logic calls: message boxes, the
// wait cursor, the save-file dialog. The application installs the Qt one;
// tests install a double; without either, a silent one is used.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    virtual void messageBox(const std::string& text, const std::string& caption,
                            MessageIcon icon) = 0;
    virtual void beginWaitCursor() = 0;
    virtual void endWaitCursor() = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> askSaveFileName(const SaveFileRequest& request) = 0;
};

// The services in force; never null.
UserInterface& userInterface();
// Installs `ui` (not owned), or the silent default for nullptr.
void setUserInterface(UserInterface* ui);

// Shows the wait cursor for the lifetime of the object.
class WaitCursor {
public:
    WaitCursor() { userInterface().beginWaitCursor(); }
    ~WaitCursor() { userInterface().endWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace vftv
