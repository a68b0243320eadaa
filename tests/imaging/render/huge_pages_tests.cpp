// Faulting memory in ahead as huge pages: what it holds is kept, and the
// huge pages of a fresh mapping are there afterwards, zero.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "platform/imaging/render/huge_pages.h"

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

struct Span {
    const char* name;
    std::size_t offset;  // from a huge-page boundary
    std::size_t bytes;
};

// Less than one huge page, one exactly, parts of pages on both sides, many.
const Span kSpans[] = {
    {"SmallerThanAHugePage", 100, kHuge / 2},
    {"OneAligned", 0, kHuge},
    {"UnalignedAcrossThree", 4096 + 3, 2 * kHuge + 12345},
    {"ElevenAligned", 0, 11 * kHuge},
};

class HugePages : public ::testing::TestWithParam<Span> {};

TEST_P(HugePages, KeepWhatTheMemoryHolds) {
    const Span s = GetParam();
    std::vector<std::uint8_t> block(s.bytes + 3 * kHuge);
    const auto base = reinterpret_cast<std::uintptr_t>(block.data());
    std::uint8_t* p = block.data() + ((kHuge - base % kHuge) % kHuge) + s.offset;
    for (std::size_t i = 0; i < s.bytes; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 7);
    vftv::imaging::faultInHugePages(p, s.bytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < s.bytes; ++i) wrong += p[i] != static_cast<std::uint8_t>(i * 131 + 7);
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Spans, HugePages, ::testing::ValuesIn(kSpans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HugePagesOfAFreshMapping, AreThereAfterwardsAndZero) {
#if !defined(MADV_POPULATE_WRITE)
    GTEST_SKIP() << "this system cannot fault memory in ahead";
#else
    const std::size_t bytes = 8 * kHuge;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* p = static_cast<std::uint8_t*>(map);
    if (madvise(p, 4096, MADV_POPULATE_WRITE) != 0) {
        munmap(map, bytes);
        GTEST_SKIP() << "this kernel cannot fault memory in ahead";
    }
    vftv::imaging::faultInHugePages(p + 1, bytes - 1);
    // The whole huge pages inside, from the first boundary after p + 1, are
    // faulted in two halves, each of at least its first page (after a slow
    // one the rest of a half may be left to its first writes).
    const auto begin = reinterpret_cast<std::uintptr_t>(p + 1);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t pages = (((reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1)) - first) / kHuge;
    ASSERT_GE(pages, 4u);
    for (const std::uintptr_t page : {std::uintptr_t{0}, pages / 2}) {
        std::vector<unsigned char> resident(kHuge / 4096);
        ASSERT_EQ(mincore(reinterpret_cast<void*>(first + page * kHuge), kHuge, resident.data()), 0);
        std::size_t missing = 0;
        for (unsigned char r : resident) missing += (r & 1) == 0;
        EXPECT_EQ(missing, 0u) << "huge page " << page;
    }
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    munmap(map, bytes);
#endif
}

}  // namespace
