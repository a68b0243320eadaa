#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/viewer_app.h"
#include "platform/qt/qt_user_interface.h"
#include "platform/qt/view_window.h"
#include "viewer/view.h"

namespace vftv::apptest {

// The Qt user interface with its dialogs answered by the test: messages are
// recorded, the save dialog returns `saveAnswer`.
class RecordingUi final : public qt::QtUserInterface {
  public:
    struct Message {
        std::string text;
        std::string caption;
    };
    void messageBox(const std::string& text, const std::string& caption, MessageIcon) override {
        messages->push_back({text, caption});
    }
    std::optional<std::string> askSaveFileName(const SaveFileRequest&) override {
        return *saveAnswer;
    }
    void showProperties(const FileProperties& p) override { properties->push_back(p); }

    // Shared with the test, which outlives the application it starts.
    std::shared_ptr<std::vector<Message>> messages = std::make_shared<std::vector<Message>>();
    std::shared_ptr<std::optional<std::string>> saveAnswer =
        std::make_shared<std::optional<std::string>>();
    std::shared_ptr<std::vector<FileProperties>> properties =
        std::make_shared<std::vector<FileProperties>>();
};

// One started application and what its dialogs said.
struct Started {
    std::unique_ptr<CVelloxFreeTiffViewerApp> app;
    bool initialised = false;
    RecordingUi* ui = nullptr;  // owned by app
    std::shared_ptr<std::vector<RecordingUi::Message>> messages;
    std::shared_ptr<std::optional<std::string>> saveAnswer;
    std::shared_ptr<std::vector<FileProperties>> properties;

    CMainFrame& frame() const { return *app->GetMainWnd(); }
    CVelloxFreeTiffViewerView& view() const { return *app->GetView(); }
    qt::ViewWindow& window() const { return *frame().viewWindow(); }
    // Closes the window as the user does and shuts the application down.
    void close();
};

// Starts the application with `arguments`, shows its window and waits until
// it is exposed.
Started start(const QStringList& arguments = {});

// Points HOME and every XDG folder at `root`, so nothing of the user's is
// read or written. Call before anything reads settings.
void isolateUserFolders(const QString& root);

// Writes an 8-bit grey TIFF with pages of the given sizes (pixels differ per page).
void writeGreyPages(const QString& path, const std::vector<std::pair<int, int>>& sizes);

// What the headless companion's code draws for `path` in a client of the
// given size with `ops` applied: the reference a window must match.
QImage referenceDrawing(const QString& path, int clientWidth, int clientHeight, int barThickness,
                        const std::vector<std::string>& ops = {});

}  // namespace vftv::apptest
