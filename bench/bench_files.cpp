/*
 * Looks up a benchmark input on disk at each call; a relative directory resolves against the
 * working directory.
 */
#include "bench_files.h"

#include <cstdlib>
#include <filesystem>

namespace vftv::bench {

std::string benchFile(const std::string& name) {
    const char* dir = std::getenv("VFTV_BENCH_DIR");
    const std::filesystem::path p = std::filesystem::path(dir ? dir : "bench-files") / name;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

}  // namespace vftv::bench
