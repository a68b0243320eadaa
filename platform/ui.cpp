/*
 * Keeps one process-wide pointer to the user interface in force, initially a silent object that
 * drops messages and answers the save dialog as cancelled, so callers need no null check.
 */
#include "ui.h"

namespace vftv {
namespace {

class SilentUserInterface final : public UserInterface {
public:
    void messageBox(const std::string&, const std::string&, MessageIcon) override {}
    void beginWaitCursor() override {}
    void endWaitCursor() override {}
    std::optional<std::string> askSaveFileName(const SaveFileRequest&) override {
        return std::nullopt;
    }
};

SilentUserInterface silent;
UserInterface* current = &silent;

}  // namespace

UserInterface& userInterface() { return *current; }
void setUserInterface(UserInterface* ui) { current = ui ? ui : &silent; }

}  // namespace vftv
