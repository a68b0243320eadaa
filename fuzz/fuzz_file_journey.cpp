// libFuzzer entry: the input is a file, taken along the whole way a file goes
// in the program (fuzz/file_journey.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_journey.h"

namespace {

std::string g_scratch;  // a private folder for the input file and the write-back

// FNV-1a of the input: the journey's choices follow from the bytes, so every
// input replays exactly.
std::uint64_t hashOf(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/vftv-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_scratch = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_scratch, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = g_scratch + "/input.tif";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string work = g_scratch + "/work";
    std::filesystem::create_directories(work);
    vftv::fuzz::runFileJourney(input, work, hashOf(data, size));
    return 0;
}
