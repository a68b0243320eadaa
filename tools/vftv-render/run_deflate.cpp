#include "run_deflate.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vftv::render {
namespace {

// Input is coded a block at a time, each block either coded or stored (a
// stored block holds at most 65535 bytes).
constexpr std::size_t kBlock = 32768;
// A block is given up for storing once its code runs this many bits past the
// bytes it has taken: data without runs codes at 8 to 9 bits a byte.
constexpr std::size_t kSlackBits = 1024;
// Bits of a block header and end code, and bytes of a stored block's header.
constexpr std::size_t kStoredHeaderBytes = 5;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

struct Code {
    std::uint32_t bits;  // in stream order: first bit lowest
    std::uint32_t length;
};

constexpr std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
    std::uint32_t r = 0;
    for (std::uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// The fixed Huffman code of a literal/length symbol.
constexpr Code fixedCode(std::uint32_t symbol) {
    if (symbol < 144) return {reversed(0x30 + symbol, 8), 8};
    if (symbol < 256) return {reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280) return {reversed(symbol - 256, 7), 7};
    return {reversed(0xC0 + symbol - 280, 8), 8};
}

constexpr std::array<Code, 256> makeLiterals() {
    std::array<Code, 256> t{};
    for (std::uint32_t v = 0; v < 256; ++v) t[v] = fixedCode(v);
    return t;
}

// A match of each length at distance 1: its length symbol, the extra bits,
// then distance code 0 (five zero bits).
constexpr std::array<Code, kMaxMatch + 1> makeMatches() {
    constexpr std::uint32_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint32_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<Code, kMaxMatch + 1> t{};
    for (std::uint32_t len = kMinMatch; len <= kMaxMatch; ++len) {
        std::uint32_t i = 28;
        while (base[i] > len) --i;
        const Code sym = fixedCode(257 + i);
        t[len] = {sym.bits | (len - base[i]) << sym.length, sym.length + extra[i] + 5};
    }
    return t;
}

constexpr std::array<Code, 256> kLiterals = makeLiterals();
constexpr std::array<Code, kMaxMatch + 1> kMatches = makeMatches();
constexpr Code kEndOfBlock = {0, 7};

// Bits gathered low first and written out four bytes at a time.
struct BitWriter {
    unsigned char* out;
    std::uint64_t bits = 0;
    std::uint32_t count = 0;

    void put(Code c) {
        bits |= static_cast<std::uint64_t>(c.bits) << count;
        count += c.length;
        if (count >= 32) {
            const auto word = static_cast<std::uint32_t>(bits);
            for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
            out += 4;
            bits >>= 32;
            count -= 32;
        }
    }
    // Pads to a byte boundary with zero bits and writes what is pending.
    void align() {
        while (count > 0) {
            *out++ = static_cast<unsigned char>(bits);
            bits >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
        bits = 0;
    }
    std::size_t bitsSince(const unsigned char* start) const {
        return static_cast<std::size_t>(out - start) * 8 + count;
    }
};

// How many bytes from p on, up to end, equal `value`.
std::size_t runLength(const unsigned char* p, const unsigned char* end, unsigned char value) {
    const unsigned char* q = p;
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    while (end - q >= 8) {
        std::uint64_t word;
        std::memcpy(&word, q, 8);
        const std::uint64_t differ = word ^ pattern;
        if (differ != 0) return static_cast<std::size_t>(q - p) + std::countr_zero(differ) / 8;
        q += 8;
    }
    while (q < end && *q == value) ++q;
    return static_cast<std::size_t>(q - p);
}

// Codes data[0, size) as one block with fixed codes; false, leaving `w`
// where it was, once that would not beat storing it.
bool codeBlock(const unsigned char* data, std::size_t size, bool final, BitWriter& w) {
    const BitWriter start = w;
    const unsigned char* begin = w.out;
    w.put({final ? 3u : 2u, 3});  // BFINAL, then type 1: fixed codes
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    while (p < end) {
        const unsigned char value = *p++;
        w.put(kLiterals[value]);
        std::size_t run = p < end && *p == value ? runLength(p, end, value) : 0;
        p += run;
        while (run >= kMinMatch) {
            const std::size_t len = run < kMaxMatch ? run : kMaxMatch;
            w.put(kMatches[len]);
            run -= len;
        }
        while (run-- > 0) w.put(kLiterals[value]);
        if (w.bitsSince(begin) > static_cast<std::size_t>(p - data) * 8 + kSlackBits) {
            w = start;
            return false;
        }
    }
    w.put(kEndOfBlock);
    if (w.bitsSince(begin) > (size + kStoredHeaderBytes) * 8) {
        w = start;
        return false;
    }
    return true;
}

void storeBlock(const unsigned char* data, std::size_t size, bool final, BitWriter& w) {
    w.put({final ? 1u : 0u, 3});  // BFINAL, then type 0: stored
    w.align();
    const auto len = static_cast<std::uint16_t>(size);
    const auto nlen = static_cast<std::uint16_t>(~len);
    const unsigned char head[4] = {
        static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
        static_cast<unsigned char>(nlen), static_cast<unsigned char>(nlen >> 8)};
    std::memcpy(w.out, head, sizeof head);
    if (size > 0) std::memcpy(w.out + sizeof head, data, size);
    w.out += sizeof head + size;
}

}  // namespace

std::size_t deflateRunsBound(std::size_t size) {
    // Every block stored at worst, an empty stored block to end on, and room
    // for the code of the last block to run past storing it before it is
    // given up.
    return size + (size / kBlock + 2) * (kStoredHeaderBytes + 1) + kSlackBits / 8 + 16;
}

std::size_t deflateRuns(const unsigned char* data, std::size_t size, bool last,
                        unsigned char* out) {
    BitWriter w{out};
    std::size_t done = 0;
    do {
        const std::size_t n = size - done < kBlock ? size - done : kBlock;
        const bool final = last && done + n == size;
        if (!codeBlock(data + done, n, final, w)) storeBlock(data + done, n, final, w);
        done += n;
    } while (done < size);
    // A piece followed by another ends on a byte boundary: an empty stored
    // block after its last.
    if (!last) storeBlock(nullptr, 0, false, w);
    w.align();
    return static_cast<std::size_t>(w.out - out);
}

}  // namespace vftv::render
