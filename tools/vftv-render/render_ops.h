#pragma once

#include <functional>
#include <map>
#include <string>

class mvImage;
class CVelloxFreeTiffViewerView;

namespace vftv::testing {
class TestWindow;
}

namespace vftv::render {

struct Point {
    int x = 0;
    int y = 0;
};

// What the operations of --ops work on.
struct Session {
    mvImage& image;
    testing::TestWindow& window;
    Point lastMouse;                            // the last left-button press or drag position
    CVelloxFreeTiffViewerView* view = nullptr;  // the view that opened FILE; owns `image`
};

// One operation: `arg` is the text after the first ':' (empty when none).
// Returns false with a message in `error` when the argument is malformed.
using Operation = std::function<bool(Session&, const std::string& arg, std::string& error)>;
using OperationTable = std::map<std::string, Operation>;

// Each group of operations registers itself in its own file.
void registerDisplayOperations(OperationTable& table);  // fit, actual
void registerFileOperations(OperationTable& table);     // commit, next, prev, first, last, delete
// zoomin, zoomout, rotr, rotl, page:N, nextpage, prevpage, firstpage, lastpage,
// hscroll:CODE[:POS], vscroll:CODE[:POS], drag:DX:DY, resize:WxH
void registerLayoutOperations(OperationTable& table);

// Applies one operation ("fit", "page:3", ...). Returns false with a message in
// `error` for an unknown operation or a malformed argument.
bool applyOperation(Session& session, const std::string& op, std::string& error);

// True when `op` switches the page (page:N, firstpage, lastpage, nextpage,
// prevpage): it lays the page out again and paints it whole, or changes
// nothing.
bool switchesPage(const std::string& op);

// Shared argument checks for the operation files.
bool expectNoArgument(const std::string& name, const std::string& arg, std::string& error);

}  // namespace vftv::render
