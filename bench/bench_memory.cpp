// Peak resident memory of vftv-render painting each benchmark file, as GNU
// time reports it (MiB, a counter); the time is that of the whole process.
// GNU time stands between: a child spawned from this large process would
// carry this process's peak over into its own figure (Linux keeps the peak
// across exec), GNU time's small one carries nothing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.h"

extern char** environ;

namespace {

const char* const kFiles[] = {"scan-rgb-lzw.tif", "fax-200.tif", "huge-tiled.tif", "gray16.tif",
                              "photo-jpeg.tif"};

// Runs argv under GNU time; the peak resident set in KiB, or -1.
long runForPeak(const std::vector<std::string>& command) {
    const std::string report =
        (std::filesystem::temp_directory_path() / ("vftv-bench-peak-" + std::to_string(getpid())))
            .string();
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    long kib = -1;
    std::ifstream in(report);
    in >> kib;
    std::filesystem::remove(report);
    return in ? kib : -1;
}

void BM_PeakMemory(benchmark::State& state) {
    const char* name = kFiles[state.range(0)];
    const std::string path = vftv::bench::benchFile(name);
    if (path.empty()) {
        state.SkipWithError("missing bench file (set VFTV_BENCH_DIR)");
        return;
    }
    state.SetLabel(name);
    long peak = 0;
    for (auto _ : state) {
        peak = runForPeak({VFTV_RENDER_TOOL, path, "--client", "1280x960", "--png", "/dev/null"});
        if (peak < 0) {
            state.SkipWithError("vftv-render failed");
            return;
        }
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_PeakMemory)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
