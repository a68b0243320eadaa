// vftv-render's deflate streams: inflated by libdeflate, the pieces of any
// input, joined, give back exactly that input, whether its blocks are coded,
// stored, or given up for storing halfway; and runs shrink.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "run_deflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The stream of `data` written in pieces cut at `cuts` (ascending).
Bytes deflateInPieces(const Bytes& data, const std::vector<std::size_t>& cuts) {
    Bytes out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : data.size();
        const std::size_t at = out.size();
        const std::size_t bound = vftv::render::deflateRunsBound(to - from);
        // Poisoned room: a byte the stream leaves unwritten would show.
        out.resize(at + bound, 0xA5);
        const std::size_t n = vftv::render::deflateRuns(data.data() + from, to - from,
                                                        i == cuts.size(), out.data() + at);
        EXPECT_LE(n, bound);
        out.resize(at + n);
        from = to;
    }
    return out;
}

std::optional<Bytes> inflate(const Bytes& stream, std::size_t expected) {
    Bytes back(expected + 1);
    std::size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto result = libdeflate_deflate_decompress(d, stream.data(), stream.size(), back.data(),
                                                      back.size(), &got);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
    back.resize(got);
    return back;
}

Bytes noise(std::size_t n, unsigned seed, int lowest = 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(lowest, 255);
    Bytes b(n);
    for (auto& v : b) v = static_cast<unsigned char>(byte(rng));
    return b;
}

// Rows of a filtered fax page: long runs of zeros, words of short runs.
Bytes faxRows(std::size_t n) {
    Bytes b(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if ((i / 1281) % 7 == 3 && (i % 1281) % 40 < 12)
            b[i] = static_cast<unsigned char>((i * 37) % 5 == 0 ? 0xFF : 1);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::function<Bytes()> data;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{7}; }},
    // Runs of every length around the shortest and longest match.
    {"RunsOfEveryLength",
     [] {
         Bytes b;
         for (int len = 1; len <= 600; ++len)
             b.insert(b.end(), static_cast<std::size_t>(len), static_cast<unsigned char>(len));
         return b;
     }},
    {"FaxRows", [] { return faxRows(300000); }},
    // No runs: every block stored.
    {"Noise", [] { return noise(100000, 1); }},
    // Bytes that each take nine bits, too few for the early give-up: the
    // block is coded whole, then stored.
    {"ShortHighNoise", [] { return noise(90, 2, 144); }},
    // A block that starts with runs and turns to noise: given up halfway.
    {"RunsThenNoise", [] { return concat(Bytes(20000, 0), noise(60000, 3)); }},
    {"NoiseThenRuns", [] { return concat(noise(40000, 4), Bytes(70000, 9)); }},
    // A run that crosses a block boundary.
    {"OneLongRun", [] { return Bytes(200000, 0); }},
};

class RunDeflate : public ::testing::TestWithParam<Case> {};

TEST_P(RunDeflate, PiecesInflateToTheInput) {
    const Bytes data = GetParam().data();
    const std::size_t n = data.size();
    const std::vector<std::vector<std::size_t>> cutsList = {{},
                                                            {0},
                                                            {n},
                                                            {n / 2},
                                                            {n / 3, 2 * n / 3},
                                                            {std::min<std::size_t>(1, n)},
                                                            {n > 0 ? n - 1 : 0}};
    for (const auto& cuts : cutsList) {
        SCOPED_TRACE(::testing::Message()
                     << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts[0]));
        const auto back = inflate(deflateInPieces(data, cuts), n);
        ASSERT_TRUE(back.has_value()) << "not a deflate stream";
        EXPECT_TRUE(*back == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RunDeflate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunDeflateSize, RunsShrinkAndNoiseGrowsByItsBlockHeadersAlone) {
    const Bytes fax = faxRows(1281 * 960);
    EXPECT_LT(deflateInPieces(fax, {}).size() * 10, fax.size());
    const Bytes zeros(1281 * 960, 0);
    EXPECT_LT(deflateInPieces(zeros, {}).size() * 100, zeros.size());
    const Bytes random = noise(1 << 20, 5);
    EXPECT_LE(deflateInPieces(random, {}).size(), random.size() + random.size() / 32768 * 5 + 16);
}

}  // namespace
