#include "prefault.h"

#include <atomic>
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
// faults in again takes 2 to 5 or more, and the next ones are as slow. The
// thread's own time leaves out the time it waits for a core.
constexpr std::int64_t kSlowHugePageNs = 1'500'000;

std::int64_t threadNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t populateNanoseconds(std::uintptr_t p, std::uintptr_t bytes) {
    const std::int64_t start = threadNanoseconds();
    if (madvise(reinterpret_cast<void*>(p), bytes, MADV_POPULATE_WRITE) != 0) return -1;
    return threadNanoseconds() - start;
}

// Small pages faulted in ahead may still cost their first touch each (a
// virtual machine's shadow page tables): timed with it. The block holds no
// data yet.
std::int64_t smallPagesNanoseconds(std::uintptr_t p, std::uintptr_t bytes) {
    const std::int64_t start = threadNanoseconds();
    if (populateNanoseconds(p, bytes) < 0) return -1;
    for (std::uintptr_t q = p; q < p + bytes; q += kSmallPage)
        *reinterpret_cast<volatile std::uint8_t*>(q) = 0;
    return threadNanoseconds() - start;
}

// Which pages the rest of a block is left to after a slow huge page,
// decided once, at the first: small pages only when clearly quicker, since
// one sample of each is all there is. Hosts differ: one gave 2 MiB of small
// pages in 0.9 ms against 5 ms for a slow huge page, another in 3 to 5.5 ms
// (their first touch each costs the guest's shadow page tables as much as
// the fault) against 2.7 to 4.
enum class AfterSlow : int { Unknown, HugePages, SmallPages };
std::atomic<AfterSlow> g_afterSlow{AfterSlow::Unknown};

// Faults in the huge pages [begin, end) in order, until one comes slowly;
// the rest of the part is then left to its first writes, on the pages
// chosen above. Left to its writes, a raster that a decode fills faults in
// as the rows land, so the first of them show without waiting for the rest.
void faultInPart(std::uintptr_t begin, std::uintptr_t end) {
    for (std::uintptr_t p = begin; p < end; p += kHugePage) {
        const std::int64_t huge = populateNanoseconds(p, kHugePage);
        if (huge < 0) return;
        if (huge <= kSlowHugePageNs) continue;
        std::uintptr_t rest = p + kHugePage;
        AfterSlow after = g_afterSlow.load(std::memory_order_relaxed);
        if (after == AfterSlow::Unknown && rest < end &&
            madvise(reinterpret_cast<void*>(rest), kHugePage, MADV_NOHUGEPAGE) == 0) {
            const std::int64_t small = smallPagesNanoseconds(rest, kHugePage);
            rest += kHugePage;
            after = small >= 0 && 2 * small < huge ? AfterSlow::SmallPages : AfterSlow::HugePages;
            g_afterSlow.store(after, std::memory_order_relaxed);
        }
        if (after == AfterSlow::SmallPages && rest < end)
            madvise(reinterpret_cast<void*>(rest), end - rest, MADV_NOHUGEPAGE);
        return;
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
