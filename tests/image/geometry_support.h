#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <utility>
#include <vector>

#include "image/mvImage.h"
#include "platform/testing/test_window.h"
#include "tests/common/test_support.h"

namespace vftv::geomtest {

struct PageSize {
    std::uint32_t width;
    std::uint32_t height;
};

// A grey TIFF with one page per size, LZW-compressed, without resolution
// tags, so the display size is the pixel size.
bool writePages(const std::filesystem::path& path, const std::vector<PageSize>& pages);

// The view window of a TestWindow that logs what the layout asks of it: each
// client-area read (one per pass of a layout) and each bar record given.
class RecordingWindow final : public Window {
  public:
    RecordingWindow(int clientWidth, int clientHeight, int barThickness = 17);

    ClientRect clientRect() const override;
    void showScrollBar(ScrollBar bar, bool show) override;
    void setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool redraw) override;
    void setScrollRange(ScrollBar bar, int min, int max, bool redraw) override;
    void setScrollPos(ScrollBar bar, int pos, bool redraw) override;
    int scrollPos(ScrollBar bar) const override { return inner_.scrollPos(bar); }
    std::uint32_t style() const override { return inner_.style(); }
    imaging::PixelSurface backingSurface() override { return inner_.backingSurface(); }
    void presentSurface() override { inner_.presentSurface(); }
    void invalidate() override { inner_.invalidate(); }
    void setViewVisible(bool visible) override { inner_.setViewVisible(visible); }
    std::uint32_t setTimer(std::uint32_t id, std::uint32_t ms) override {
        return inner_.setTimer(id, ms);
    }
    void killTimer(std::uint32_t id) override { inner_.killTimer(id); }

    testing::TestWindow& inner() { return inner_; }
    const testing::TestWindow& inner() const { return inner_; }
    void resize(int width, int height) { inner_.resize(width, height); }
    int presentCount() const { return inner_.presentCount(); }
    void clearLog();

    struct Record {
        ScrollBar bar;
        int max;
        unsigned page;
        int pos;
        bool operator==(const Record&) const = default;
    };
    mutable std::vector<std::pair<int, int>> clientReads;  // width, height
    std::vector<Record> records;                           // setScrollInfo calls
    int barCalls = 0;                                      // any call on a bar

  private:
    testing::TestWindow inner_;
};

void PrintTo(const RecordingWindow::Record& r, std::ostream* os);

// The geometry members of the image object, for whole-state comparisons.
struct Geometry {
    int angle = 0;
    double zoom = 0;
    int zoomed = 0;
    unsigned centerMode = 0;
    int drawX = 0, drawY = 0, drawW = 0, drawH = 0;
    int offsetX = 0, offsetY = 0;
    int hShown = 0, vShown = 0;
    bool operator==(const Geometry&) const = default;
};
Geometry geometryOf(const mvImage& image);
void PrintTo(const Geometry& g, std::ostream* os);

// The bar record as the layout last gave it: nMax, nPage, nPos.
struct BarRecord {
    int max = 0;
    unsigned page = 0;
    int pos = 0;
    bool operator==(const BarRecord&) const = default;
};
BarRecord recordOf(const ScrollInfo& info);
void PrintTo(const BarRecord& r, std::ostream* os);

// A loaded file in a window of the given client size, the window's size
// handler wired as the view wires it (relayout once a page is loaded).
class Viewer {
  public:
    explicit Viewer(const std::vector<PageSize>& pages, int clientWidth = 800,
                    int clientHeight = 600);
    ~Viewer();

    test::TempDir dir;
    RecordingWindow window;
    mvImage image;
    bool loaded = false;

    // Puts the image object into a display mode without laying it out.
    void setMode(int angle, bool zoomed, unsigned centerMode, double zoom);
};

}  // namespace vftv::geomtest
