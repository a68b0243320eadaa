// The rotated write-back: CommitRotations with one page turned, through the
// view as Save runs it (the file rewritten and loaded again).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_files.h"
#include "platform/testing/test_window.h"
#include "viewer/document.h"
#include "viewer/view.h"

namespace {

namespace fs = std::filesystem;
using vftv::testing::TestWindow;

struct Case {
    const char* file;
    std::uint32_t page;
    bool left;  // turned counter-clockwise
    const char* note;
};
// photo-jpeg.tif is 4000x3000 in 16x16 MCUs, 3000 rows being 187.5 of them:
// turned left its coefficients are moved, turned right (the partial MCU row
// would land on top) it is encoded again with its own tables.
const Case kCases[] = {{"fax-200.tif", 100, false, ""},
                       {"scan-rgb-lzw.tif", 0, false, ""},
                       {"photo-jpeg.tif", 1, true, " left: coefficients"},
                       {"photo-jpeg.tif", 1, false, " right: own tables"}};

void BM_CommitOnePageTurned(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const std::string source = vftv::bench::benchFile(c.file);
    if (source.empty()) {
        state.SkipWithError("missing bench file (set VFTV_BENCH_DIR)");
        return;
    }
    state.SetLabel(std::string(c.file) + " page " + std::to_string(c.page) + c.note);
    const fs::path dir =
        fs::temp_directory_path() / ("vftv-bench-commit-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / c.file;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        {
            TestWindow window(1280, 960);
            CVelloxFreeTiffViewerDoc doc;
            doc.SetPathName(path.string());
            CVelloxFreeTiffViewerView view(&window, [&doc] { return doc.GetPathName(); });
            doc.AddView(&view);
            view.OnInitialUpdate();
            mvImage& image = *view.m_pImage;
            if (c.page > 0) image.SelectPage(c.page);
            if (c.left)
                image.RotateLeft();
            else
                image.RotateRight();
            state.ResumeTiming();
            benchmark::DoNotOptimize(view.CommitRotations(true));
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_CommitOnePageTurned)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
