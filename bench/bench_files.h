#pragma once

#include <string>

namespace vftv::bench {

// The benchmark file `name` in $VFTV_BENCH_DIR (default ./bench-files), or an
// empty string when it is missing (the benchmark then skips with a message).
std::string benchFile(const std::string& name);

}  // namespace vftv::bench
