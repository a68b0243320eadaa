#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/pixel_surface.h"

namespace vftv {

enum class MessageIcon { None, Warning, Error };

struct SaveFileRequest {
    std::string filter;            // e.g. "TIFF Files (*.tif;*.tiff)|*.tif; *.tiff||"
    std::string defaultExtension;  // without dot
    std::string proposedName;
    bool overwritePrompt = true;
};

// What the properties of the file on display tell.
struct FileProperties {
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::int64_t modified = 0;  // seconds since 1970, UTC
    std::uint32_t pageCount = 0;
    std::uint32_t page = 0;     // 1-based: the page on display
    std::uint32_t width = 0;    // that page's pixels as viewed
    std::uint32_t height = 0;
    double xDpi = 0;
    double yDpi = 0;
    std::string compression;    // its compression's name
};

// A print job whose dialog the user has confirmed: the page range chosen and
// one surface per printed page, in device pixels of the printable area.
class PrintJob {
public:
    virtual ~PrintJob() = default;
    virtual int fromPage() const = 0;  // 1-based, inclusive
    virtual int toPage() const = 0;
    // The next printed page, blank white; its raster lives until endPage().
    virtual imaging::PixelSurface beginPage() = 0;
    // Sends the page to the printer and lets its raster go.
    virtual void endPage() = 0;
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
    // The print dialog offering pages minPage to maxPage; nothing when the
    // user cancelled or no printer can be used.
    virtual std::unique_ptr<PrintJob> askPrint(int minPage, int maxPage) { return nullptr; }
    // The file manager's properties window for the file, or our own.
    virtual void showProperties(const FileProperties& properties) {}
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
