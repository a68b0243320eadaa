// fit, actual: the display modes.
#include "image/mvImage.h"
#include "render_ops.h"

namespace vftv::render {

void registerDisplayOperations(OperationTable& table) {
    // A stray argument fails the operation before the image is touched. Unlike the zoom and turn
    // operations, neither mode asks first whether the image is ready.
    table["fit"] = [](Session& s, const std::string& arg, std::string& error) {
        if (!expectNoArgument("fit", arg, error)) return false;
        s.image.FitToWindow();
        return true;
    };
    table["actual"] = [](Session& s, const std::string& arg, std::string& error) {
        if (!expectNoArgument("actual", arg, error)) return false;
        s.image.ActualSize();
        return true;
    };
}

}  // namespace vftv::render
