#include "render_tool.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/mvImage.h"
#include "platform/testing/test_window.h"
#include "platform/ui.h"
#include "png_out.h"
#include "render_ops.h"
#include "state_json.h"
#include "viewer/document.h"
#include "viewer/view.h"

namespace vftv::render {
namespace {

constexpr const char* kUsage =
    "usage: vftv-render FILE [--client WxH] [--bar N] [--ops LIST] [--png OUT] [--state]\n";

struct Options {
    std::string file;
    int clientW = 800;
    int clientH = 600;
    int bar = 17;
    std::vector<std::string> ops;
    std::string png;
    bool state = false;
};

bool parseSize(const std::string& s, int& w, int& h) {
    char x = 0;
    std::istringstream in(s);
    return (in >> w >> x >> h) && x == 'x' && in.eof() && w >= 0 && h >= 0;
}

bool parseInt(const std::string& s, int& v) {
    std::istringstream in(s);
    return (in >> v) && in.eof();
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--client" && hasValue) {
            if (!parseSize(argv[++i], o.clientW, o.clientH)) return false;
        } else if (a == "--bar" && hasValue) {
            if (!parseInt(argv[++i], o.bar) || o.bar < 0) return false;
        } else if (a == "--ops" && hasValue) {
            for (auto& op : splitList(argv[++i])) o.ops.push_back(op);
        } else if (a == "--png" && hasValue) {
            o.png = argv[++i];
        } else if (a == "--state") {
            o.state = true;
        } else if (!a.empty() && a[0] != '-' && o.file.empty()) {
            o.file = a;
        } else {
            return false;
        }
    }
    return !o.file.empty();
}

// Message boxes go to stderr; there is no cursor and nobody to answer a dialog.
class StderrUserInterface final : public UserInterface {
  public:
    StderrUserInterface() { setUserInterface(this); }
    ~StderrUserInterface() override { setUserInterface(nullptr); }
    void messageBox(const std::string& text, const std::string&, MessageIcon) override {
        std::cerr << text << "\n";
        ++shown;
    }
    void beginWaitCursor() override {}
    void endWaitCursor() override {}
    std::optional<std::string> askSaveFileName(const SaveFileRequest&) override {
        return std::nullopt;
    }
    int shown = 0;
};

// Ends the process with `status` once what it printed is flushed. Nothing of
// the session is left to do: every file the operations wrote is complete and
// closed (a commit's, the PNG), and turns still pending are never written on
// leaving. Its teardown (freeing a page of up to some hundreds of MiB, ending
// the helper threads) would only add to every run's time. The sanitizer
// builds tear down whole, so that their leak check sees everything.
int endProcess(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return status;
#else
    std::cout.flush();
    std::cerr.flush();
    if (std::fflush(nullptr) != 0 && status == 0) status = 1;
    std::_Exit(status);
#endif
}

bool writePng(const testing::TestWindow& window, const std::string& path) {
    const ClientRect rc = window.clientRect();
    if (rc.width() <= 0 || rc.height() <= 0) return false;
    const auto& px = window.pixels();
    if (px.size() != static_cast<std::size_t>(rc.width()) * rc.height()) return false;
    return writePngRgb(path, px.data(), rc.width(), rc.height(), rc.width());
}

}  // namespace

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << kUsage;
        return 2;
    }
    StderrUserInterface ui;
    testing::TestWindow window(o.clientW, o.clientH, o.bar);
    // FILE is opened as the program opens a document: the view makes the image
    // object, lists the folder, loads the file and fits it.
    CVelloxFreeTiffViewerDoc doc;
    doc.SetPathName(o.file);
    CVelloxFreeTiffViewerView view(&window, [&doc] { return doc.GetPathName(); });
    doc.AddView(&view);
    // When the first operation switches the page, the page the file opens at
    // is never seen: it is neither painted nor decoded further than it got
    // before the switch.
    window.holdPaint = !o.ops.empty() && switchesPage(o.ops.front());
    view.OnInitialUpdate();
    window.holdPaint = false;
    if (!view.IsImageLoaded()) {
        // A path that cannot be read loads nothing, silently, in the view.
        if (ui.shown == 0) std::cerr << "Could not load the image file.\n";
        return 1;
    }
    mvImage& image = *view.m_pImage;

    Session session{image, window, {}, &view};
    for (const std::string& op : o.ops) {
        std::string error;
        if (!applyOperation(session, op, error)) {
            std::cerr << "vftv-render: " << error << "\n";
            return 2;
        }
    }
    if (!o.png.empty()) {
        if (window.pixels().empty()) image.Draw(true);
        if (!writePng(window, o.png)) {
            std::cerr << "vftv-render: cannot write " << o.png << "\n";
            return 1;
        }
    }
    if (o.state) std::cout << stateJson(image, window, &view) << std::endl;
    return endProcess(std::cout ? 0 : 1);
}

}  // namespace vftv::render
