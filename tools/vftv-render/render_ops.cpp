/*
 * Runs one textual operation by splitting it at its first colon and looking the name up in a table
 * that the display, file and layout groups fill.
 */
#include "render_ops.h"

namespace vftv::render {
namespace {

const OperationTable& operations() {
    // Built on the first call, so registration does not depend on the order in which static
    // objects are initialised.
    static const OperationTable table = [] {
        OperationTable t;
        registerDisplayOperations(t);
        registerFileOperations(t);
        registerLayoutOperations(t);
        return t;
    }();
    return table;
}

}  // namespace

bool expectNoArgument(const std::string& name, const std::string& arg, std::string& error) {
    if (arg.empty()) return true;
    error = "operation " + name + " takes no argument";
    return false;
}

bool applyOperation(Session& session, const std::string& op, std::string& error) {
    // Only the first colon splits: "drag:5:7" gives name "drag" and argument "5:7".
    const auto colon = op.find(':');
    const std::string name = op.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : op.substr(colon + 1);
    const auto it = operations().find(name);
    if (it == operations().end()) {
        error = "unknown operation: " + name;
        return false;
    }
    return it->second(session, arg, error);
}

}  // namespace vftv::render
