#pragma once

#include <string>

class mvImage;

namespace vftv::testing {
class TestWindow;
}

namespace vftv::render {

// What one operation of --ops works on.
struct Session {
    mvImage& image;
    testing::TestWindow& window;
};

// Applies one operation ("fit", "actual", ...). Returns false with a message
// in `error` for an operation it does not know or whose argument is malformed.
bool applyOperation(Session& session, const std::string& op, std::string& error);

}  // namespace vftv::render
