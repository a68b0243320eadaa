// Faulting memory in ahead: what it holds is kept, and the pages of a fresh
// mapping are there afterwards, zero.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "platform/imaging/render/prefault.h"

namespace {

using vftv::imaging::kPrefaultHugePages;
using vftv::imaging::prefault;

constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kSmall = 4096;

struct Span {
    const char* name;
    std::size_t offset;  // from a huge-page boundary
    std::size_t bytes;
};

// Less than a small page, less than one huge page, one exactly, parts of
// pages on both sides, enough for huge pages.
const Span kSpans[] = {
    {"SmallerThanASmallPage", 100, 3000},
    {"SmallerThanAHugePage", 100, kHuge / 2},
    {"OneAligned", 0, kHuge},
    {"UnalignedAcrossThree", kSmall + 3, 2 * kHuge + 12345},
    {"ElevenAligned", 0, 11 * kHuge},
    {"UnalignedAcrossEleven", 17, 10 * kHuge + 5},
};

class Prefault : public ::testing::TestWithParam<Span> {};

TEST_P(Prefault, KeepsWhatTheMemoryHolds) {
    const Span s = GetParam();
    std::vector<std::uint8_t> block(s.bytes + 3 * kHuge);
    const auto base = reinterpret_cast<std::uintptr_t>(block.data());
    std::uint8_t* p = block.data() + ((kHuge - base % kHuge) % kHuge) + s.offset;
    for (std::size_t i = 0; i < s.bytes; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 7);
    prefault(p, s.bytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < s.bytes; ++i)
        wrong += p[i] != static_cast<std::uint8_t>(i * 131 + 7);
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Spans, Prefault, ::testing::ValuesIn(kSpans),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether each small page of [from, from + bytes) is resident.
std::vector<bool> resident(std::uintptr_t from, std::size_t bytes) {
    std::vector<unsigned char> in(bytes / kSmall);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(from), bytes, in.data()), 0);
    std::vector<bool> out;
    for (unsigned char r : in) out.push_back((r & 1) != 0);
    return out;
}

std::size_t count(const std::vector<bool>& v, bool value) {
    std::size_t n = 0;
    for (bool b : v) n += b == value;
    return n;
}

// A fresh mapping of `bytes` (whole small pages), prefaulted from its second
// byte (its last page faulted in first, as a probe). Null when this kernel
// cannot fault memory in ahead.
std::uint8_t* prefaultedMapping(std::size_t bytes) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    auto* p = static_cast<std::uint8_t*>(map);
#if defined(MADV_POPULATE_WRITE)
    if (madvise(p + bytes - kSmall, kSmall, MADV_POPULATE_WRITE) == 0) {
        prefault(p + 1, bytes - 1);
        return p;
    }
#endif
    munmap(map, bytes);
    return nullptr;
}

// Read last: reading maps the pages not yet there.
void expectZeroAndUnmap(std::uint8_t* p, std::size_t bytes) {
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    munmap(p, bytes);
}

TEST(PrefaultOfAFreshMapping, SmallerThanTheHugePageSpanFaultsInEveryWholeSmallPage) {
    // Too short to hold kPrefaultHugePages whole huge pages, wherever it lies.
    const std::size_t bytes = kPrefaultHugePages * kHuge - kHuge / 2;
    std::uint8_t* p = prefaultedMapping(bytes);
    if (!p) GTEST_SKIP() << "this system cannot fault memory in ahead";
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const auto pages = resident(begin, bytes);
    EXPECT_FALSE(pages.front()) << "the first page holds only part of the block";
    EXPECT_EQ(count(pages, false), 1u);
    expectZeroAndUnmap(p, bytes);
}

TEST(PrefaultOfAFreshMapping, LargeFaultsInTheFirstHugePageOfEachHalf) {
    const std::size_t bytes = (2 * kPrefaultHugePages + 1) * kHuge + kSmall;
    std::uint8_t* p = prefaultedMapping(bytes);
    if (!p) GTEST_SKIP() << "this system cannot fault memory in ahead";
    // The whole huge pages inside, from the first boundary after p + 1, are
    // faulted in two halves, each at least its first page (after a slow one
    // the rest of a half may be left to its first writes).
    const auto begin = reinterpret_cast<std::uintptr_t>(p + 1);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t pages =
        (((reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1)) - first) / kHuge;
    ASSERT_GE(pages, 2 * kPrefaultHugePages);
    for (const std::uintptr_t page : {std::uintptr_t{0}, pages / 2})
        EXPECT_EQ(count(resident(first + page * kHuge, kHuge), false), 0u) << "huge page " << page;
    expectZeroAndUnmap(p, bytes);
}

}  // namespace
