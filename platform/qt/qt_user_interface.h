#pragma once

#include <functional>
#include <vector>

#include "platform/ui.h"

class QPrinter;
class QWidget;

namespace vftv::qt {

// The user-interface services on Qt: message boxes, the wait cursor, the
// save-file and print dialogs and the file's properties. Installs itself for
// its lifetime.
class QtUserInterface : public UserInterface {
  public:
    // `parent` (borrowed, may be null) owns the message boxes and the print dialog.
    explicit QtUserInterface(QWidget* parent = nullptr);
    ~QtUserInterface() override;

    void messageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    std::optional<std::string> askSaveFileName(const SaveFileRequest& request) override;
    std::unique_ptr<PrintJob> askPrint(int minPage, int maxPage) override;
    void showProperties(const FileProperties& properties) override;

    // Tests answer the print dialog through this instead of showing it: it
    // gets the printer set up for pages minPage..maxPage and returns whether
    // the user confirmed.
    std::function<bool(QPrinter&, int minPage, int maxPage)> printDialogForTesting;

  private:
    QWidget* parent_;
    // Whether each wait cursor begun and not yet ended was put up.
    std::vector<bool> waits_;
};

}  // namespace vftv::qt
