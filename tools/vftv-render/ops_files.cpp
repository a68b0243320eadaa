// commit, next, prev, first, last, delete: the file workflow of the view.
#include <cstdint>

#include "render_ops.h"
#include "viewer/view.h"

namespace vftv::render {
namespace {

// Registers `name` as an operation without argument that runs `action` on
// the session's view.
void addViewOperation(OperationTable& table, const char* name,
                      void (*action)(CVelloxFreeTiffViewerView& view)) {
    table[name] = [name, action](Session& s, const std::string& arg, std::string& error) {
        if (!expectNoArgument(name, arg, error)) return false;
        if (!s.view) {
            error = std::string("operation ") + name + " needs the view";
            return false;
        }
        action(*s.view);
        return true;
    };
}

std::int32_t lastIndex(const CVelloxFreeTiffViewerView& view) {
    return static_cast<std::int32_t>(view.m_arrFiles.size()) - 1;
}

}  // namespace

void registerFileOperations(OperationTable& table) {
    // As Save does: the pending turns are written into FILE, which is loaded
    // again and fitted.
    addViewOperation(table, "commit",
                     [](CVelloxFreeTiffViewerView& v) { v.CommitRotations(true); });
    addViewOperation(table, "next",
                     [](CVelloxFreeTiffViewerView& v) { v.GoToFile(v.m_nCurFile + 1); });
    addViewOperation(table, "prev",
                     [](CVelloxFreeTiffViewerView& v) { v.GoToFile(v.m_nCurFile - 1); });
    addViewOperation(table, "first", [](CVelloxFreeTiffViewerView& v) { v.OnImageFirst(); });
    addViewOperation(table, "last", [](CVelloxFreeTiffViewerView& v) { v.GoToFile(lastIndex(v)); });
    addViewOperation(table, "delete", [](CVelloxFreeTiffViewerView& v) { v.OnDelete(); });
}

}  // namespace vftv::render
