// A folder of 10,000 TIFF files: opening one lists the folder, Right and Left
// step through it. Made at run time from one tiny file; nothing is read from
// the bench files.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/test_window.h"
#include "viewer/document.h"
#include "viewer/view.h"

namespace {

namespace fs = std::filesystem;
using vftv::testing::TestWindow;

constexpr int kFiles = 10000;

// A folder of kFiles one-page 8 x 8 grey files, named f00000.tif and on.
class BigFolder {
  public:
    BigFolder()
        : dir_(fs::temp_directory_path() / ("vftv-bench-folder-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        const fs::path first = dir_ / name(0);
        TIFF* tif = TIFFOpen(first.c_str(), "w");
        if (!tif) return;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
        for (std::uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tif, row, y, 0);
        TIFFClose(tif);
        for (int i = 1; i < kFiles; ++i) fs::copy_file(first, dir_ / name(i));
        ok_ = true;
    }
    ~BigFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    std::string path(int i) const { return (dir_ / name(i)).string(); }

  private:
    static std::string name(int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "f%05d.tif", i);
        return buf;
    }
    fs::path dir_;
    bool ok_ = false;
};

BigFolder& folder() {
    static BigFolder f;
    return f;
}

// Opening a file of the folder: the document's path, then the view's initial
// update, which lists the folder and loads the file.
void BM_OpenInFolderOf10000(benchmark::State& state) {
    if (!folder().ok()) {
        state.SkipWithError("cannot write the folder");
        return;
    }
    TestWindow window(800, 600);
    for (auto _ : state) {
        CVelloxFreeTiffViewerDoc doc;
        doc.SetPathName(folder().path(kFiles / 2));
        CVelloxFreeTiffViewerView view(&window, [&doc] { return doc.GetPathName(); });
        doc.AddView(&view);
        view.OnInitialUpdate();
        if (view.m_arrFiles.size() != kFiles) state.SkipWithError("folder not listed whole");
        doc.RemoveView(&view);
    }
}
BENCHMARK(BM_OpenInFolderOf10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step Right (range 1) or Left (range 0) in the listed folder.
void BM_StepInFolderOf10000(benchmark::State& state) {
    if (!folder().ok()) {
        state.SkipWithError("cannot write the folder");
        return;
    }
    const int step = state.range(0) ? 1 : -1;
    state.SetLabel(step > 0 ? "Right" : "Left");
    TestWindow window(800, 600);
    CVelloxFreeTiffViewerDoc doc;
    doc.SetPathName(folder().path(kFiles / 2));
    CVelloxFreeTiffViewerView view(&window, [&doc] { return doc.GetPathName(); });
    doc.AddView(&view);
    view.OnInitialUpdate();
    for (auto _ : state) view.GoToFile(view.m_nCurFile + step);
    if (!view.IsImageLoaded()) state.SkipWithError("the step loaded nothing");
    doc.RemoveView(&view);
}
BENCHMARK(BM_StepInFolderOf10000)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
