/*
 * Gives the geometry tests a real mvImage, loaded from a TIFF written on the spot, and a window
 * that logs what the layout asks of it. RecordingWindow passes its calls on to an inner window,
 * whose size notifications come back through Viewer's handler to Relayout. The snapshot functions
 * reduce image and bar state to plain values that tests compare whole. Logging starts at
 * construction, so a test that counts calls clears the log after its set-up.
 */
#include "geometry_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/common/tiff_fixtures.h"

namespace vftv::geomtest {

bool writePages(const std::filesystem::path& path, const std::vector<PageSize>& pages) {
    std::vector<test::FixturePage> fixture;
    for (const PageSize& size : pages) {
        test::FixturePage p;
        p.width = size.width;
        p.height = size.height;
        p.compression = COMPRESSION_LZW;
        // A constant sample is enough, as the layout depends on page sizes and not on picture
        // content.
        p.sample = [](std::uint32_t, std::uint32_t, std::uint16_t) { return 200; };
        fixture.push_back(p);
    }
    return test::writeFixtureTiff(path, fixture);
}

RecordingWindow::RecordingWindow(int clientWidth, int clientHeight, int barThickness)
    : inner_(clientWidth, clientHeight, barThickness) {
    // The handler holds this, so the object must stay at its address while the inner window lives.
    inner_.setSizeHandler([this] { notifySize(); });
}

ClientRect RecordingWindow::clientRect() const {
    const ClientRect rc = inner_.clientRect();
    clientReads.emplace_back(rc.width(), rc.height());
    return rc;
}

void RecordingWindow::showScrollBar(ScrollBar bar, bool show) {
    // Counted before forwarding, because showing or hiding a bar can deliver a size notification
    // inside the call.
    ++barCalls;
    inner_.showScrollBar(bar, show);
}

void RecordingWindow::setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool redraw) {
    ++barCalls;
    records.push_back(Record{bar, info.max, info.page, info.pos});
    inner_.setScrollInfo(bar, info, redraw);
}

void RecordingWindow::setScrollRange(ScrollBar bar, int min, int max, bool redraw) {
    ++barCalls;
    inner_.setScrollRange(bar, min, max, redraw);
}

void RecordingWindow::setScrollPos(ScrollBar bar, int pos, bool redraw) {
    ++barCalls;
    inner_.setScrollPos(bar, pos, redraw);
}

// Leaves the paint count alone, which is why tests compare that as a difference.
void RecordingWindow::clearLog() {
    clientReads.clear();
    records.clear();
    barCalls = 0;
}

void PrintTo(const RecordingWindow::Record& r, std::ostream* os) {
    *os << (r.bar == ScrollBar::Horizontal ? "H" : "V") << "{max " << r.max << ", page " << r.page
        << ", pos " << r.pos << "}";
}

Geometry geometryOf(const mvImage& m) {
    return Geometry{m.m_nAngle,   m.m_dZoom,    m.m_bZoomed,       m.m_nCenterMode,
                    m.m_nDrawX,   m.m_nDrawY,   m.m_nDrawW,        m.m_nDrawH,
                    m.m_nOffsetX, m.m_nOffsetY, m.m_bHScrollShown, m.m_bVScrollShown};
}

void PrintTo(const Geometry& g, std::ostream* os) {
    *os << "{angle " << g.angle << ", zoom " << g.zoom << ", zoomed " << g.zoomed << ", centre "
        << g.centerMode << ", draw (" << g.drawX << ", " << g.drawY << ") " << g.drawW << "x"
        << g.drawH << ", offsets (" << g.offsetX << ", " << g.offsetY << "), bars h" << g.hShown
        << " v" << g.vShown << "}";
}

BarRecord recordOf(const ScrollInfo& info) {
    return BarRecord{info.max, info.page, info.pos};
}

void PrintTo(const BarRecord& r, std::ostream* os) {
    *os << "{max " << r.max << ", page " << r.page << ", pos " << r.pos << "}";
}

Viewer::Viewer(const std::vector<PageSize>& pages, int clientWidth, int clientHeight)
    : window(clientWidth, clientHeight), image(&window) {
    // Set before loading; the checks drop notifications that arrive while there is no page to lay
    // out.
    window.setSizeHandler([this] {
        if (image.m_hWnd && image.m_pImage && image.m_bLoaded) image.Relayout();
    });
    // A failed write returns early, so tests must check loaded before using the image.
    if (!writePages(dir / "pages.tif", pages)) return;
    loaded = image.Load((dir / "pages.tif").string());
    EXPECT_TRUE(loaded) << "fixture did not load";
}

Viewer::~Viewer() {
    // Detached first, since a notification during member destruction could reach an image already
    // gone.
    window.setSizeHandler(nullptr);
}

// Only writes the fields: nothing is laid out or painted until the caller runs Relayout or a turn.
void Viewer::setMode(int angle, bool zoomed, unsigned centerMode, double zoom) {
    image.m_nAngle = angle;
    image.m_bZoomed = zoomed ? 1 : 0;
    image.m_nCenterMode = centerMode;
    image.m_dZoom = zoom;
}

}  // namespace vftv::geomtest
