// First paint, frames at several zooms and angles, page switches, and the
// floors they are judged against (libtiff's own decode, one buffer fill).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench_files.h"
#include "image/mvImage.h"
#include "platform/imaging/decode/block_reader.h"
#include "platform/imaging/decode/page_decoder.h"
#include "platform/imaging/page_info.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/tiff/tiff_handle.h"
#include "platform/testing/test_window.h"

namespace {

using vftv::testing::TestWindow;

const char* const kFirstPaintFiles[] = {"scan-rgb-lzw.tif", "fax-200.tif", "huge-tiled.tif",
                                        "gray16.tif", "photo-jpeg.tif"};

bool requireFile(benchmark::State& state, const std::string& path, const char* name) {
    if (!path.empty()) return true;
    state.SkipWithError((std::string("missing bench file ") + name +
                         " (set VFTV_BENCH_DIR; make it with make-bench-files.sh)")
                            .c_str());
    return false;
}

// Load + FitToWindow (which draws) into a 1280x960 client. The window is
// there before a file is opened, as in the program: making its backing store
// is no part of showing a file.
void BM_FirstPaint(benchmark::State& state) {
    const char* name = kFirstPaintFiles[state.range(0)];
    const std::string path = vftv::bench::benchFile(name);
    if (!requireFile(state, path, name)) return;
    state.SetLabel(name);
    TestWindow window(1280, 960);
    for (auto _ : state) {
        mvImage image(&window);
        image.Load(path);
        image.FitToWindow();
        benchmark::DoNotOptimize(window.pixels().data());
    }
}
BENCHMARK(BM_FirstPaint)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// libtiff's own decode of every strip or tile of page 0: the floor of a first paint.
void BM_LibtiffDecodeFloor(benchmark::State& state) {
    const char* name = kFirstPaintFiles[state.range(0)];
    const std::string path = vftv::bench::benchFile(name);
    if (!requireFile(state, path, name)) return;
    state.SetLabel(name);
    for (auto _ : state) {
        vftv::imaging::TiffMessages messages;
        auto tif = vftv::imaging::openTiff(path, "r", messages);
        const bool tiled = TIFFIsTiled(tif.get());
        std::vector<std::uint8_t> buf(tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get()));
        const std::uint32_t n =
            tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
        for (std::uint32_t i = 0; i < n; ++i) {
            if (tiled)
                TIFFReadEncodedTile(tif.get(), i, buf.data(), static_cast<tmsize_t>(buf.size()));
            else
                TIFFReadEncodedStrip(tif.get(), i, buf.data(), static_cast<tmsize_t>(buf.size()));
        }
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_LibtiffDecodeFloor)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blocks read as a page decode reads them: straight from their
// stored bytes where the page allows (Deflate, LZW), else by libtiff.
void BM_DirectBlockDecode(benchmark::State& state) {
    const char* name = kFirstPaintFiles[state.range(0)];
    const std::string path = vftv::bench::benchFile(name);
    if (!requireFile(state, path, name)) return;
    for (auto _ : state) {
        vftv::imaging::TiffMessages messages;
        auto tif = vftv::imaging::openTiff(path, "r", messages);
        const bool tiled = TIFFIsTiled(tif.get());
        const auto direct = vftv::imaging::decode::directBlocksFor(tif.get());
        state.SetLabel(std::string(name) + (direct ? " direct" : " libtiff"));
        std::vector<std::uint8_t> buf(tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get()));
        const std::uint32_t n =
            tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
        std::uint32_t rowsPerStrip = 0, height = 0;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::size_t want = buf.size();
            if (!tiled) {
                const std::uint32_t top = i * rowsPerStrip;
                want = static_cast<std::size_t>(
                    TIFFVStripSize64(tif.get(), std::min(rowsPerStrip, height - top)));
            }
            vftv::imaging::decode::decodeBlock(tif.get(), tiled, i, buf.data(), want, direct.get());
        }
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_DirectBlockDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filling a 1920x1080 32-bit buffer once: the floor of a frame.
void BM_FillFrameFloor(benchmark::State& state) {
    std::vector<std::uint32_t> buf(1920 * 1080);
    std::uint32_t v = 0xFFFFFFFF;
    for (auto _ : state) {
        std::fill(buf.begin(), buf.end(), v--);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillFrameFloor)->Unit(benchmark::kMicrosecond);

// A frame: Draw of a 1920x1080 client with the scan at a zoom and angle.
// range(0): zoom in percent, 0 = fit; range(1): angle.
void BM_Frame(benchmark::State& state) {
    const std::string path = vftv::bench::benchFile("scan-rgb-lzw.tif");
    if (!requireFile(state, path, "scan-rgb-lzw.tif")) return;
    TestWindow window(1920, 1080);
    mvImage image(&window);
    image.Load(path);
    image.FitToWindow();
    const int angle = static_cast<int>(state.range(1));
    for (int a = 0; a < angle; a += 90) image.RotateRight();
    if (state.range(0) > 0) {
        // The zoom set directly, as the zoom steps reach only multiples of 10.
        image.ActualSize();
        image.m_bZoomed = 1;
        image.m_dZoom = static_cast<double>(state.range(0));
        image.Relayout();
    }
    image.Draw(true);  // decode outside the timed loop
    for (auto _ : state) {
        image.Draw(true);
        benchmark::DoNotOptimize(window.pixels().data());
    }
    state.SetLabel("zoom " + std::to_string(image.m_dZoom) + " angle " + std::to_string(angle));
}
BENCHMARK(BM_Frame)->ArgsProduct({{0, 37, 100, 300}, {0, 90}})->Unit(benchmark::kMicrosecond);

// Page 0 of a bench file decoded into its pyramid; empty (and the state
// skipped) when it cannot be read.
vftv::imaging::Pyramid loadPyramid(benchmark::State& state, const char* name,
                                   vftv::imaging::PageInfo& info) {
    const std::string path = vftv::bench::benchFile(name);
    if (!requireFile(state, path, name)) return {};
    vftv::imaging::TiffMessages messages;
    auto tif = vftv::imaging::openTiff(path, "r", messages);
    vftv::imaging::Raster base;
    if (!tif || vftv::imaging::readPageInfo(tif.get(), info) != vftv::imaging::Status::Ok ||
        vftv::imaging::decodePage(tif.get(), info, base) != vftv::imaging::Status::Ok) {
        state.SkipWithError((std::string("cannot decode ") + name).c_str());
        return {};
    }
    return vftv::imaging::buildPyramid(std::move(base));
}

// The frame rectangle of `page` (of info's size) at a zoom (percent, 0 = fit)
// and angle (0 or 90), centred on a w x h surface.
vftv::imaging::PixelRect centredRect(const vftv::imaging::PageInfo& info, int w, int h, double zoom,
                                     int angle) {
    const bool turned = angle == 90;
    // The page's size on screen: fitted, or at the zoom.
    double scale = zoom / 100.0;
    if (scale == 0) {
        const double fw = turned ? h : w, fh = turned ? w : h;
        scale = std::min(fw / info.width, fh / info.height);
    }
    const int rw = static_cast<int>(info.width * scale), rh = static_cast<int>(info.height * scale);
    // Centred on the surface, in the drawing frame.
    const int fw = turned ? h : w, fh = turned ? w : h;
    vftv::imaging::PixelRect rect{(fw - rw) / 2, (fh - rh) / 2, rw, rh};
    if (turned) rect.y -= fh;  // the frame at 90 degrees runs to negative y
    return rect;
}

// Draws `page` at a zoom and angle centred on a w x h surface, each
// iteration. Turned, the page holds the turned copy of the level drawn, as a
// page shown turned does once the copy is made; without `turnedCopy` it
// holds none, as on the first draw after a turn.
void drawUncached(benchmark::State& state, vftv::imaging::Pyramid& page,
                  const vftv::imaging::PageInfo& info, int w, int h, double zoom, int angle,
                  bool turnedCopy = true) {
    std::vector<vftv::imaging::Pixel> pixels(static_cast<std::size_t>(w) * h);
    const vftv::imaging::PixelSurface surface{pixels.data(), w, h, w};
    const vftv::imaging::PixelRect rect = centredRect(info, w, h, zoom, angle);
    page.turned.clear();
    if (angle == 90 && turnedCopy) vftv::imaging::turnLevels(page, rect.width, rect.height);
    for (auto _ : state) {
        vftv::imaging::drawScaled(surface, page, angle, rect);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The first frame at a new scale (nothing cached): the renderer itself drawing
// the scan's pyramid into a 1920x1080 surface. Same arguments as BM_Frame.
void BM_FrameUncached(benchmark::State& state) {
    vftv::imaging::PageInfo info;
    vftv::imaging::Pyramid page = loadPyramid(state, "scan-rgb-lzw.tif", info);
    if (page.empty()) return;
    drawUncached(state, page, info, 1920, 1080, static_cast<double>(state.range(0)),
                 static_cast<int>(state.range(1)));
}
BENCHMARK(BM_FrameUncached)
    ->ArgsProduct({{0, 37, 100, 300}, {0, 90}})
    ->Unit(benchmark::kMicrosecond);

// The first draw after the scan is turned (1920x1080 at fit and 37 percent;
// range(0): zoom), and the turned copy of the level then made for the draws
// after it, off the user-interface thread.
void BM_FirstDrawTurned(benchmark::State& state) {
    vftv::imaging::PageInfo info;
    vftv::imaging::Pyramid page = loadPyramid(state, "scan-rgb-lzw.tif", info);
    if (page.empty()) return;
    drawUncached(state, page, info, 1920, 1080, static_cast<double>(state.range(0)), 90, false);
}
BENCHMARK(BM_FirstDrawTurned)->Arg(0)->Arg(37)->Unit(benchmark::kMicrosecond);

void BM_TurnedCopy(benchmark::State& state) {
    vftv::imaging::PageInfo info;
    vftv::imaging::Pyramid page = loadPyramid(state, "scan-rgb-lzw.tif", info);
    if (page.empty()) return;
    const vftv::imaging::PixelRect rect =
        centredRect(info, 1920, 1080, static_cast<double>(state.range(0)), 90);
    for (auto _ : state) {
        state.PauseTiming();
        page.turned.clear();
        state.ResumeTiming();
        vftv::imaging::turnLevels(page, rect.width, rect.height);
    }
}
BENCHMARK(BM_TurnedCopy)->Arg(0)->Arg(37)->Unit(benchmark::kMicrosecond);

// The same for the grey fax page fitted to a 1280x960 client; range(0): angle.
void BM_FrameUncachedFax(benchmark::State& state) {
    vftv::imaging::PageInfo info;
    vftv::imaging::Pyramid page = loadPyramid(state, "fax-200.tif", info);
    if (page.empty()) return;
    drawUncached(state, page, info, 1280, 960, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FrameUncachedFax)->Arg(0)->Arg(90)->Unit(benchmark::kMicrosecond);

// A line step of the horizontal bar at 100 percent (draws without the surround).
void BM_ScrollLine(benchmark::State& state) {
    const std::string path = vftv::bench::benchFile("scan-rgb-lzw.tif");
    if (!requireFile(state, path, "scan-rgb-lzw.tif")) return;
    TestWindow window(1920, 1080);
    mvImage image(&window);
    image.Load(path);
    image.ActualSize();
    bool right = true;
    for (auto _ : state) {
        image.ScrollHorz(right ? vftv::kScrollLineDown : vftv::kScrollLineUp, 0);
        right = !right;
    }
}
BENCHMARK(BM_ScrollLine)->Unit(benchmark::kMicrosecond);

// SelectPage to the next page of the fax, painted (a 1280x960 client, fitted).
void BM_PageSwitch(benchmark::State& state) {
    const std::string path = vftv::bench::benchFile("fax-200.tif");
    if (!requireFile(state, path, "fax-200.tif")) return;
    TestWindow window(1280, 960);
    mvImage image(&window);
    image.Load(path);
    image.FitToWindow();
    std::uint32_t page = 0;
    for (auto _ : state) {
        page = (page + 1) % image.m_nPageCount;
        image.SelectPage(page);  // lays out and draws, waiting for the decode
    }
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
