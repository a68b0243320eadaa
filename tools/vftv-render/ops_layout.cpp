// Zoom steps, quarter turns, pages, scrolling, drag panning and resizing, each
// reaching the image object as the view's handlers do.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/mvImage.h"
#include "platform/testing/test_window.h"
#include "render_ops.h"
#include "viewer/view_input.h"

namespace vftv::render {
namespace {

// Larger windows would need a backing image of gigabytes.
constexpr int kMaxWindowSide = 16384;

// Keeps empty fields: "5:" gives "5" and "", and an empty text gives one empty field. The result
// therefore always has an f[0], which the callers rely on.
std::vector<std::string> splitFields(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        // Without a further separator `at` is npos, and substr cuts the oversized count at the end
        // of the text.
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The whole text must be a decimal number within [lo, hi].
bool parseNumber(const std::string& s, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
    // from_chars takes a leading minus but no plus sign or blanks. Comparing ptr with the end
    // refuses trailing characters, as in "12a". `value` may have been written even when the range
    // check fails, so callers use it only on success.
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    return !s.empty() && ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

// Parses in 64 bits and narrows afterwards, so 2147483648 is refused instead of wrapping. `value`
// is left alone on failure.
bool parseInt(const std::string& s, int& value) {
    std::int64_t v = 0;
    if (!parseNumber(s, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
        return false;
    value = static_cast<int>(v);
    return true;
}

// Always returns false, so that a caller can set the error and fail in one return statement.
bool malformed(const std::string& name, const std::string& arg, std::string& error) {
    error = "malformed argument of " + name + ": '" + arg + "'";
    return false;
}

// An operation without argument that the view runs only on a loaded image.
Operation guarded(const std::string& name, void (*action)(mvImage&)) {
    // The name is captured by value because the closure outlives this call in the operation table.
    return [name, action](Session& s, const std::string& arg, std::string& error) {
        if (!expectNoArgument(name, arg, error)) return false;
        // An image that is not ready makes this a successful no-op, not an error.
        if (ImageReady(s.image)) action(s.image);
        return true;
    };
}

Operation pageCommand(const std::string& name, PageCommand command) {
    return [name, command](Session& s, const std::string& arg, std::string& error) {
        if (!expectNoArgument(name, arg, error)) return false;
        if (ImageReady(s.image)) RunPageCommand(s.image, command);
        return true;
    };
}

// CODE[:POS], POS 0 when left out.
bool parseScroll(const std::string& arg, unsigned& code, int& pos) {
    // "5" gives code 5 and position 0, and "5:-20" gives code 5 and position -20. "5:" is refused,
    // as its second field is empty, and so is a third field.
    const std::vector<std::string> f = splitFields(arg, ':');
    std::int64_t c = 0;
    if (f.size() > 2 || !parseNumber(f[0], 0, std::numeric_limits<unsigned>::max(), c))
        return false;
    code = static_cast<unsigned>(c);
    pos = 0;
    return f.size() == 1 || parseInt(f[1], pos);
}

bool page(Session& s, const std::string& arg, std::string& error) {
    std::int64_t n = 0;
    // The range covers both signed and unsigned 32-bit numbers, so -1 and 4294967295 are both
    // accepted and become the same index.
    if (!parseNumber(arg, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::uint32_t>::max(), n))
        return malformed("page", arg, error);
    // As an unsigned index: a negative number is far out of range.
    s.image.SelectPage(static_cast<std::uint32_t>(n));
    return true;
}

}  // namespace

bool switchesPage(const std::string& op) {
    // "page:3" is cut to "page". Without a colon, find returns npos and substr keeps the whole
    // text.
    const std::string name = op.substr(0, op.find(':'));
    return name == "page" || name == "firstpage" || name == "lastpage" || name == "nextpage" ||
           name == "prevpage";
}

namespace {

bool hscroll(Session& s, const std::string& arg, std::string& error) {
    unsigned code = 0;
    int pos = 0;
    // The argument is checked before the image, so a malformed one is an error even when nothing
    // is loaded.
    if (!parseScroll(arg, code, pos)) return malformed("hscroll", arg, error);
    if (ImageReady(s.image)) s.image.ScrollHorz(code, pos);
    return true;
}

bool vscroll(Session& s, const std::string& arg, std::string& error) {
    unsigned code = 0;
    int pos = 0;
    if (!parseScroll(arg, code, pos)) return malformed("vscroll", arg, error);
    // ScrollVert takes the position first and then the code, the reverse of ScrollHorz. Both are
    // integers, so a swap would still compile.
    if (ImageReady(s.image)) s.image.ScrollVert(pos, code, 1);
    return true;
}

// A left-button press in the middle of the client area, then one move by
// (DX, DY) with the button held.
bool drag(Session& s, const std::string& arg, std::string& error) {
    const std::vector<std::string> f = splitFields(arg, ':');
    int dx = 0;
    int dy = 0;
    if (f.size() != 2 || !parseInt(f[0], dx) || !parseInt(f[1], dy))
        return malformed("drag", arg, error);
    const ClientRect rc = s.window.clientRect();
    // The press point is half the client size: (400, 300) in an 800 x 600 window.
    s.lastMouse = Point{rc.width() / 2, rc.height() / 2};
    // Adds in 64 bits and clamps, as a large DX would overflow an int: 400 + 2147483647 becomes
    // 2147483647.
    const auto moved = [](int from, int by) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{from} + by,
                                                         std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    DragPan(s.image, s.window, s.lastMouse.x, s.lastMouse.y, moved(s.lastMouse.x, dx),
            moved(s.lastMouse.y, dy), true);
    return true;
}

bool resize(Session& s, const std::string& arg, std::string& error) {
    // Takes WIDTHxHEIGHT, as in "400x300". A side of 0 is allowed; negative ones and those above
    // kMaxWindowSide are refused before the window changes.
    const std::vector<std::string> f = splitFields(arg, 'x');
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (f.size() != 2 || !parseNumber(f[0], 0, kMaxWindowSide, w) ||
        !parseNumber(f[1], 0, kMaxWindowSide, h))
        return malformed("resize", arg, error);
    // The window's size handler lays the page out again.
    s.window.resize(static_cast<int>(w), static_cast<int>(h));
    return true;
}

}  // namespace

// The names of the five page operations are repeated in switchesPage, so renaming or adding one
// here means changing it there too.
void registerLayoutOperations(OperationTable& table) {
    table["zoomin"] = guarded("zoomin", [](mvImage& m) { m.ZoomIn(); });
    table["zoomout"] = guarded("zoomout", [](mvImage& m) { m.ZoomOut(); });
    table["rotr"] = guarded("rotr", [](mvImage& m) { m.RotateRight(); });
    table["rotl"] = guarded("rotl", [](mvImage& m) { m.RotateLeft(); });
    table["firstpage"] = pageCommand("firstpage", PageCommand::First);
    table["lastpage"] = pageCommand("lastpage", PageCommand::Last);
    table["nextpage"] = pageCommand("nextpage", PageCommand::Next);
    table["prevpage"] = pageCommand("prevpage", PageCommand::Previous);
    table["page"] = page;
    table["hscroll"] = hscroll;
    table["vscroll"] = vscroll;
    table["drag"] = drag;
    table["resize"] = resize;
}

}  // namespace vftv::render
