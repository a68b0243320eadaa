#include "lzw_decoder.h"

#include <cstring>
#include <limits>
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

// Codes read most significant bit first.
class CodeReader {
  public:
    CodeReader(const std::uint8_t* in, std::size_t bytes) : in_(in), bytes_(bytes) {}

    // False when the stream ends before `bits` more bits.
    bool read(unsigned bits, unsigned& code) {
        if (held_ < bits) {
            if (at_ + 4 <= bytes_) {
                held_bits_ = (held_bits_ << 32) | (std::uint64_t{in_[at_]} << 24) |
                             (std::uint64_t{in_[at_ + 1]} << 16) |
                             (std::uint64_t{in_[at_ + 2]} << 8) | in_[at_ + 3];
                at_ += 4;
                held_ += 32;
            } else {
                while (held_ < bits) {
                    if (at_ >= bytes_) return false;
                    held_bits_ = (held_bits_ << 8) | in_[at_++];
                    held_ += 8;
                }
            }
        }
        held_ -= bits;
        code = static_cast<unsigned>(held_bits_ >> held_) & ((1u << bits) - 1);
        return true;
    }

  private:
    const std::uint8_t* in_;
    std::size_t bytes_;
    std::size_t at_ = 0;
    std::uint64_t held_bits_ = 0;  // the low `held_` bits are unread
    unsigned held_ = 0;
};

// Copies `len` bytes from out[from] to out[to], from + len <= to, writing at
// most up to out[end]: in whole words where the distance and room allow.
inline void copyBack(std::uint8_t* out, std::size_t from, std::size_t to, std::size_t len,
                     std::size_t end) {
    const std::size_t distance = to - from;
    if (distance >= 16 && to + len + 15 <= end) {
        for (std::size_t i = 0; i < len; i += 16) std::memcpy(out + to + i, out + from + i, 16);
    } else if (distance >= 8 && to + len + 7 <= end) {
        for (std::size_t i = 0; i < len; i += 8) std::memcpy(out + to + i, out + from + i, 8);
    } else {
        for (std::size_t i = 0; i < len; ++i) out[to + i] = out[from + i];
    }
}

}  // namespace

bool decodeLzw(const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out, std::size_t want) {
    if (want == 0 || want > std::numeric_limits<std::uint32_t>::max()) return false;
    // Where each code's string was first written, and its length.
    struct Entry {
        std::uint32_t start;
        std::uint32_t length;
    };
    std::unique_ptr<Entry[]> table(new (std::nothrow) Entry[kCodes]);
    if (!table) return false;

    CodeReader reader(in, inBytes);
    unsigned code = 0;
    if (!reader.read(kMinBits, code) || code != kClear) return false;
    std::size_t o = 0;
    unsigned bits = kMinBits;
    unsigned next = kFirstFree;
    std::size_t prevStart = 0, prevLength = 0;  // the string written last
    for (;;) {
        if (code == kClear) {
            bits = kMinBits;
            next = kFirstFree;
            if (!reader.read(bits, code) || code >= kClear) return false;
            out[o] = static_cast<std::uint8_t>(code);
            prevStart = o++;
            prevLength = 1;
            if (o == want) return true;
        } else if (code == kEnd) {
            return false;  // the output is not full
        } else {
            std::size_t length;
            if (code < kClear) {
                out[o] = static_cast<std::uint8_t>(code);
                length = 1;
            } else if (code < next) {
                const Entry e = table[code];
                length = e.length;
                if (o + length > want) {
                    copyBack(out, e.start, o, want - o, want);
                    return true;
                }
                copyBack(out, e.start, o, length, want);
            } else if (code == next) {
                // The string about to be added: the last one and its own first byte.
                length = prevLength + 1;
                if (o + length > want) {
                    copyBack(out, prevStart, o, want - o, want);
                    return true;
                }
                copyBack(out, prevStart, o, prevLength, want);
                out[o + prevLength] = out[prevStart];
            } else {
                return false;
            }
            // The new entry: the last string and the first byte of this one,
            // which follow each other in the output.
            if (next >= kCodes) return false;
            table[next] = {static_cast<std::uint32_t>(prevStart),
                           static_cast<std::uint32_t>(prevLength + 1)};
            ++next;
            if (next >= (1u << bits) - 1 && bits < kMaxBits) ++bits;
            prevStart = o;
            prevLength = length;
            o += length;
            if (o == want) return true;
        }
        if (!reader.read(bits, code)) return false;
    }
}

}  // namespace vftv::imaging::decode
