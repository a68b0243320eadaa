#include "render_tool.h"

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/mvImage.h"
#include "platform/testing/test_window.h"
#include "render_ops.h"
#include "state_json.h"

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

bool writePng(const testing::TestWindow& window, const std::string& path) {
    const ClientRect rc = window.clientRect();
    if (rc.width() <= 0 || rc.height() <= 0) return false;
    const auto& px = window.pixels();
    if (px.size() != static_cast<std::size_t>(rc.width()) * rc.height()) return false;
    const QImage img(reinterpret_cast<const uchar*>(px.data()), rc.width(), rc.height(),
                     rc.width() * 4, QImage::Format_RGB32);
    return img.save(QString::fromStdString(path), "PNG");
}

}  // namespace

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << kUsage;
        return 2;
    }
    testing::TestWindow window(o.clientW, o.clientH, o.bar);
    mvImage image(&window);
    // As the view's size handler: relayout when a page is loaded.
    window.setSizeHandler([&image] {
        if (image.m_hWnd && image.m_pImage && image.m_bLoaded) image.Relayout();
    });
    if (!image.Load(o.file)) {
        std::cerr << "Could not load the image file.\n";
        return 1;
    }
    image.FitToWindow();

    Session session{image, window, {}};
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
    if (o.state) std::cout << stateJson(image, window) << std::endl;
    return 0;
}

}  // namespace vftv::render
