// Every file, cut short at several points and with bytes flipped at seeded
// places, taken along the whole way of a file (fuzz/file_journey.h) in a
// child bounded in time and memory: it ends normally, whether it loads or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "fuzz/file_journey.h"
#include "tests/common/test_support.h"
#include "tests/fuzz/bounded_child.h"

namespace {

namespace fs = std::filesystem;
using vftv::test::TempDir;

// A variant of a file's bytes: its name says how it was made.
struct Variant {
    std::string name;
    std::string bytes;
};

std::vector<Variant> variantsOf(const std::string& bytes, std::uint32_t seed) {
    std::vector<Variant> out;
    const std::size_t n = bytes.size();
    for (const std::size_t cut : {std::size_t{16}, n / 4, n / 2, n - 1}) {
        if (cut >= n) continue;
        out.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
    }
    std::mt19937 random(seed);
    for (const int flips : {1, 8, 64}) {
        if (n == 0) break;
        Variant v{std::to_string(flips) + " bytes flipped (seed " + std::to_string(seed) + ")",
                  bytes};
        std::uniform_int_distribution<std::size_t> where(0, n - 1);
        std::uniform_int_distribution<int> value(1, 255);
        for (int i = 0; i < flips; ++i) v.bytes[where(random)] ^= static_cast<char>(value(random));
        out.push_back(std::move(v));
    }
    return out;
}

// Seconds one variant may take: generous for the sanitizers, yet far below
// what a loop over a bomb would take.
#ifdef __SANITIZE_ADDRESS__
constexpr unsigned kSecondsPerVariant = 90;
#else
constexpr unsigned kSecondsPerVariant = 30;
#endif

struct SweepCount {
    int variants = 0;
    int loaded = 0;
};

enum ChildCode { kLoaded = 0, kRefused = 1 };

// Runs every variant of every file; a failure names the file and the variant.
SweepCount sweep(const std::vector<fs::path>& files) {
    SweepCount count;
    TempDir dir;
    const fs::path input = dir / "variant.tif";
    const fs::path scratch = dir / "scratch";
    fs::create_directories(scratch);
    std::uint32_t seed = 1;
    for (const fs::path& file : files) {
        const std::string bytes = vftv::test::readText(file);
        for (const Variant& v : variantsOf(bytes, seed++)) {
            vftv::test::writeText(input, v.bytes);
            const vftv::test::ChildEnd end = vftv::test::runInChild(
                [&] {
                    const auto outcome =
                        vftv::fuzz::runFileJourney(input.string(), scratch.string(), seed);
                    return outcome.loaded ? kLoaded : kRefused;
                },
                kSecondsPerVariant);
            ++count.variants;
            const bool clean = end.exited && (end.exitCode == kLoaded || end.exitCode == kRefused);
            EXPECT_TRUE(clean) << file.filename() << ", " << v.name << ": " << end.describe();
            EXPECT_LE(end.peakRssKiB, vftv::test::kChildMemoryKiB)
                << file.filename() << ", " << v.name;
            if (clean && end.exitCode == kLoaded) ++count.loaded;
        }
    }
    return count;
}

void report(const char* what, std::size_t files, const SweepCount& c) {
    std::printf("corruption sweep of %s: %d variants of %zu files run; %d loaded, %d refused\n",
                what, c.variants, files, c.loaded, c.variants - c.loaded);
}

std::vector<fs::path> tiffFilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CorruptionSweep, GeneratedFilesOfEveryKind) {
    TempDir seeds;
    const auto made = vftv::test::runCommand(
        vftv::test::shellQuote(VFTV_SEED_SCRIPT) + " " + vftv::test::shellQuote(seeds.path()), true);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const auto files = tiffFilesIn(seeds.path());
    ASSERT_GE(files.size(), 30u);
    const SweepCount c = sweep(files);
    report("the generated files", files.size(), c);
    // The cuts keep most headers whole: a sweep that loads nothing took a
    // wrong turn before the journey.
    EXPECT_GT(c.loaded, 0);
}

// The corpus in shards, so that two can run at once.
class CorpusSweep : public ::testing::TestWithParam<int> {};
constexpr int kCorpusShards = 4;

TEST_P(CorpusSweep, EveryFileOfTheCorpus) {
    VFTV_REQUIRE_CORPUS(corpus);
    std::vector<fs::path> shard;
    const auto all = tiffFilesIn(corpus);
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kCorpusShards)
        shard.push_back(all[i]);
    const SweepCount c = sweep(shard);
    report(("corpus shard " + std::to_string(GetParam())).c_str(), shard.size(), c);
    EXPECT_GT(c.loaded, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusSweep, ::testing::Range(0, kCorpusShards));

}  // namespace
