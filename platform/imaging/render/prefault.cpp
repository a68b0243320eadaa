#include "prefault.h"

#include <cstdint>

#include "draw_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <time.h>
#endif

namespace vftv::imaging {
namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)

constexpr std::uintptr_t kSmallPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// A huge page clears in about 0.3 ms of the thread's time; one the host
// faults in again takes 5 or more, and the next ones are as slow. Small pages
// take about 0.9 ms for the same 2 MiB. The thread's own time leaves out the
// time it waits for a core.
constexpr std::int64_t kSlowHugePageNs = 1'500'000;

std::int64_t threadNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Faults in the huge pages [begin, end) in order, until one comes slowly:
// what is left is then faulted in by its first writes.
void faultInPart(std::uintptr_t begin, std::uintptr_t end) {
    for (std::uintptr_t p = begin; p < end; p += kHugePage) {
        const std::int64_t start = threadNanoseconds();
        if (madvise(reinterpret_cast<void*>(p), kHugePage, MADV_POPULATE_WRITE) != 0) return;
        if (threadNanoseconds() - start > kSlowHugePageNs) {
            const std::uintptr_t rest = p + kHugePage;
            if (rest < end) madvise(reinterpret_cast<void*>(rest), end - rest, MADV_NOHUGEPAGE);
            return;
        }
    }
}

#endif

}  // namespace

// A kernel before 5.14 cannot fault memory in ahead: there every page is
// faulted in by its first write, as it would be without this.
void prefault(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last < first + kPrefaultHugePages * kHugePage) {
        const std::uintptr_t from = (begin + kSmallPage - 1) & ~(kSmallPage - 1);
        const std::uintptr_t to = (begin + bytes) & ~(kSmallPage - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        return;
    }
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
    const std::uintptr_t pages = (last - first) / kHugePage;
    runParts(2, [&](int part) {
        faultInPart(first + pages * part / 2 * kHugePage,
                    first + pages * (part + 1) / 2 * kHugePage);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace vftv::imaging
