#include "huge_pages.h"

#include <chrono>
#include <cstdint>

#include "draw_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vftv::imaging {
namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// A huge page clears in about 0.3 ms; one the host faults in again takes 5
// to 20. Small pages take about 0.9 ms for the same 2 MiB. One slow page
// alone is more often the thread losing its core than the memory.
constexpr auto kSlowHugePage = std::chrono::microseconds(1500);
constexpr int kSlowInARow = 2;

// Faults in the huge pages [begin, end) in order, until the memory proves
// slow or cannot be faulted in ahead (a kernel before 5.14): what is left is
// then faulted in by its first writes.
void faultInPart(std::uintptr_t begin, std::uintptr_t end) {
#if defined(MADV_POPULATE_WRITE)
    int slow = 0;
    for (std::uintptr_t p = begin; p < end; p += kHugePage) {
        const auto start = std::chrono::steady_clock::now();
        if (madvise(reinterpret_cast<void*>(p), kHugePage, MADV_POPULATE_WRITE) != 0) return;
        slow = std::chrono::steady_clock::now() - start > kSlowHugePage ? slow + 1 : 0;
        if (slow == kSlowInARow) {
            const std::uintptr_t rest = p + kHugePage;
            if (rest < end) madvise(reinterpret_cast<void*>(rest), end - rest, MADV_NOHUGEPAGE);
            return;
        }
    }
#else
    (void)begin;
    (void)end;
#endif
}

#endif

}  // namespace

void faultInHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
    const std::uintptr_t pages = (last - first) / kHugePage;
    const int parts = pages > 1 ? 2 : 1;
    runParts(parts, [&](int part) {
        faultInPart(first + pages * part / parts * kHugePage,
                    first + pages * (part + 1) / parts * kHugePage);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace vftv::imaging
