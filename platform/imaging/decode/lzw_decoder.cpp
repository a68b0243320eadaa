#include "lzw_decoder.h"

#include <cstring>
#include <memory>
#include <new>

namespace vftv::imaging::decode {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kCodes = 4096;  // 12-bit codes
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 12;

// Codes read most significant bit first. The unread bits are held at the
// top of a 64-bit word, which takes up to seven more bytes at once whenever
// a code needs more than it holds.
class CodeReader {
  public:
    CodeReader(const std::uint8_t* in, std::size_t bytes) : in_(in), bytes_(bytes) {}

    // False when the stream ends before `bits` more bits.
    bool read(unsigned bits, unsigned& code) {
        if (held_ < bits) {
            if (at_ + 8 <= bytes_) {
                std::uint64_t word;
                std::memcpy(&word, in_ + at_, 8);
                held_bits_ |= __builtin_bswap64(word) >> held_;
                at_ += (63 - held_) >> 3;
                held_ |= 56;
            } else {
                while (held_ < bits) {
                    if (at_ >= bytes_) return false;
                    held_bits_ |= std::uint64_t{in_[at_++]} << (56 - held_);
                    held_ += 8;
                }
            }
        }
        code = static_cast<unsigned>(held_bits_ >> (64 - bits));
        held_bits_ <<= bits;
        held_ -= bits;
        return true;
    }

  private:
    const std::uint8_t* in_;
    std::size_t bytes_;
    std::size_t at_ = 0;
    std::uint64_t held_bits_ = 0;  // the top `held_` bits are unread; below, zeros or the bits after
    unsigned held_ = 0;
};

// The single-byte strings of codes 0 to 255, with room to read a whole
// vector past the last.
struct Literals {
    std::uint8_t bytes[256 + 16];
    Literals() {
        for (unsigned i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
        std::memset(bytes + 256, 0, 16);
    }
};
const Literals kLiterals;

// Copies a string to `to`, `end` being the end of the output: 16 bytes at a
// time where there is room (bytes past the string are overwritten later:
// the source lies before `to`, so each 16 bytes are read before they are
// written), else a byte at a time.
inline void copyString(const std::uint8_t* from, std::uint8_t* to, std::size_t length,
                       const std::uint8_t* end) {
    if (static_cast<std::size_t>(end - to) >= ((length + 15) & ~std::size_t{15})) {
        std::uint8_t chunk[16];
        for (std::size_t i = 0; i < length; i += 16) {
            std::memcpy(chunk, from + i, 16);
            std::memcpy(to + i, chunk, 16);
        }
    } else {
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

}  // namespace

bool decodeLzw(const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out, std::size_t want) {
    if (want == 0) return false;
    // Each code's string: where the output (or the literals) already holds it.
    struct Entry {
        const std::uint8_t* start;
        std::size_t length;
    };
    std::unique_ptr<Entry[]> table(new (std::nothrow) Entry[kCodes]);
    if (!table) return false;
    for (unsigned c = 0; c < kClear; ++c) table[c] = {kLiterals.bytes + c, 1};

    CodeReader reader(in, inBytes);
    unsigned code = 0;
    if (!reader.read(kMinBits, code) || code != kClear) return false;
    std::uint8_t* o = out;
    std::uint8_t* const end = out + want;
    unsigned bits = kMinBits;
    unsigned next = kFirstFree;
    unsigned widen = (1u << bits) - 1;  // the width grows when `next` gets here
    const std::uint8_t* prev = nullptr;  // the string written last, in the output
    std::size_t prevLength = 0;
    for (;;) {
        if (code - kClear < 2) {
            if (code == kEnd) return false;  // the output is not full
            bits = kMinBits;
            next = kFirstFree;
            widen = (1u << bits) - 1;
            if (!reader.read(bits, code) || code >= kClear) return false;
            *o = static_cast<std::uint8_t>(code);
            prev = o++;
            prevLength = 1;
            if (o == end) return true;
        } else {
            std::size_t length;
            if (code < next) {
                const Entry e = table[code];
                length = e.length;
                if (length > static_cast<std::size_t>(end - o)) {
                    copyString(e.start, o, static_cast<std::size_t>(end - o), end);
                    return true;
                }
                copyString(e.start, o, length, end);
            } else if (code == next) {
                // The string about to be added: the last one and its own first byte.
                length = prevLength + 1;
                if (length > static_cast<std::size_t>(end - o)) {
                    copyString(prev, o, static_cast<std::size_t>(end - o), end);
                    return true;
                }
                copyString(prev, o, prevLength, end);
                o[prevLength] = *prev;
            } else {
                return false;
            }
            // The new entry: the last string and the first byte of this one,
            // which follow each other in the output.
            if (next >= kCodes) return false;
            table[next] = {prev, prevLength + 1};
            if (++next == widen && bits < kMaxBits) widen = (1u << ++bits) - 1;
            prev = o;
            prevLength = length;
            o += length;
            if (o == end) return true;
        }
        if (!reader.read(bits, code)) return false;
    }
}

}  // namespace vftv::imaging::decode
