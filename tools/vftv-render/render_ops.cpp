#include "render_ops.h"

#include <functional>
#include <map>

#include "image/mvImage.h"
#include "platform/testing/test_window.h"

namespace vftv::render {
namespace {

using Handler = std::function<bool(Session&, const std::string& arg, std::string& error)>;

bool noArgument(const std::string& name, const std::string& arg, std::string& error) {
    if (arg.empty()) return true;
    error = "operation " + name + " takes no argument";
    return false;
}

const std::map<std::string, Handler>& operations() {
    static const std::map<std::string, Handler> table = {
        {"fit",
         [](Session& s, const std::string& arg, std::string& error) {
             if (!noArgument("fit", arg, error)) return false;
             s.image.FitToWindow();
             return true;
         }},
        {"actual",
         [](Session& s, const std::string& arg, std::string& error) {
             if (!noArgument("actual", arg, error)) return false;
             s.image.ActualSize();
             return true;
         }},
    };
    return table;
}

}  // namespace

bool applyOperation(Session& session, const std::string& op, std::string& error) {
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
