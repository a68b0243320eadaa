#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../ui.h"

namespace vftv::testing {

// Records what the program shows the user; answers the save dialog with a
// path set beforehand. Installs itself for its lifetime.
class TestUserInterface final : public UserInterface {
public:
    struct Message {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };

    TestUserInterface() { setUserInterface(this); }
    ~TestUserInterface() override { setUserInterface(nullptr); }

    void messageBox(const std::string& text, const std::string& caption,
                    MessageIcon icon) override {
        messages.push_back({text, caption, icon});
    }
    void beginWaitCursor() override { ++waitDepth, ++waitCursorShown; }
    void endWaitCursor() override { --waitDepth; }
    std::optional<std::string> askSaveFileName(const SaveFileRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswer;
    }

    std::vector<Message> messages;
    std::vector<SaveFileRequest> saveRequests;
    std::optional<std::string> saveAnswer;  // nothing: the user cancels
    int waitDepth = 0;
    int waitCursorShown = 0;
};

}  // namespace vftv::testing
