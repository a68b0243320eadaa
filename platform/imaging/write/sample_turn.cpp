#include "sample_turn.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/render/draw_pool.h"

namespace vftv::imaging {
namespace {

struct Point {
    std::uint32_t x, y;
};

Point sourceOf(const Dihedral& d, Point p, std::uint32_t srcW, std::uint32_t srcH) {
    const std::uint32_t u = d.swap ? p.y : p.x;
    const std::uint32_t v = d.swap ? p.x : p.y;
    return {d.flipX ? srcW - 1 - u : u, d.flipY ? srcH - 1 - v : v};
}

// Where pixel x = 0 of result row y comes from, and how far (in bits) the
// source moves for each step along the result row.
struct RowWalk {
    std::int64_t startBit;
    std::int64_t stepBits;
};

RowWalk walk(const Dihedral& d, const PageSamples& src, std::uint32_t y) {
    const std::int64_t rowBits = static_cast<std::int64_t>(src.rowBytes) * 8;
    const std::int64_t px = src.bitsPerPixel;
    const Point s = sourceOf(d, {0, y}, src.width, src.height);
    const std::int64_t start = static_cast<std::int64_t>(s.y) * rowBits + s.x * px;
    if (!d.swap) return {start, d.flipX ? -px : px};
    return {start, d.flipY ? -rowBits : rowBits};
}

template <int Bytes>
void gatherBytes(const std::uint8_t* plane, RowWalk w, std::uint8_t* dst, std::uint32_t n) {
    std::int64_t at = w.startBit / 8;
    const std::int64_t step = w.stepBits / 8;
    for (std::uint32_t x = 0; x < n; ++x, at += step, dst += Bytes)
        std::memcpy(dst, plane + at, Bytes);
}

void gatherBytesN(const std::uint8_t* plane, RowWalk w, std::uint8_t* dst, std::uint32_t n,
                  std::size_t bytes) {
    std::int64_t at = w.startBit / 8;
    const std::int64_t step = w.stepBits / 8;
    for (std::uint32_t x = 0; x < n; ++x, at += step, dst += bytes)
        std::memcpy(dst, plane + at, bytes);
}

void gatherBits1(const std::uint8_t* plane, RowWalk w, std::uint8_t* dst, std::uint32_t n) {
    std::int64_t pos = w.startBit;
    unsigned acc = 0;
    std::uint32_t x = 0;
    for (; x < n; ++x, pos += w.stepBits) {
        acc = (acc << 1) | ((plane[pos >> 3] >> (7 - (pos & 7))) & 1u);
        if ((x & 7) == 7) {
            *dst++ = static_cast<std::uint8_t>(acc);
            acc = 0;
        }
    }
    if (x & 7) *dst = static_cast<std::uint8_t>(acc << (8 - (x & 7)));
}

void gatherBitsN(const std::uint8_t* plane, RowWalk w, std::uint8_t* dst, std::uint32_t n,
                 std::uint32_t bits) {
    std::int64_t pos = w.startBit;
    std::uint64_t out = 0;
    for (std::uint32_t x = 0; x < n; ++x, pos += w.stepBits) {
        for (std::uint32_t b = 0; b < bits; ++b, ++out) {
            const std::int64_t at = pos + b;
            if ((plane[at >> 3] >> (7 - (at & 7))) & 1u)
                dst[out >> 3] |= static_cast<std::uint8_t>(0x80u >> (out & 7));
        }
    }
}

}  // namespace

Dihedral Dihedral::fromOrientation(std::uint16_t orientation) {
    switch (orientation) {
        case 2:
            return {false, true, false};  // top-right: mirrored left to right
        case 3:
            return {false, true, true};  // bottom-right: half turn
        case 4:
            return {false, false, true};  // bottom-left: mirrored top to bottom
        case 5:
            return {true, false, false};  // left-top: transposed
        case 6:
            return {true, false, true};  // right-top: a quarter turn clockwise to view
        case 7:
            return {true, true, true};  // right-bottom: transposed the other way
        case 8:
            return {true, true, false};  // left-bottom: a quarter turn anticlockwise
        default:
            return {};
    }
}

Dihedral Dihedral::clockwise(int angle) {
    switch (angle) {
        case 90:
            return {true, false, true};
        case 180:
            return {false, true, true};
        case 270:
            return {true, true, false};
        default:
            return {};
    }
}

Dihedral Dihedral::compose(const Dihedral& first, const Dihedral& next) {
    // Checked on a small non-square source: the eight candidates differ there.
    constexpr std::uint32_t W = 3, H = 5;
    const std::uint32_t midW = first.swap ? H : W, midH = first.swap ? W : H;
    const std::uint32_t outW = next.swap ? midH : midW, outH = next.swap ? midW : midH;
    for (int i = 0; i < 8; ++i) {
        const Dihedral c{(i & 4) != 0, (i & 2) != 0, (i & 1) != 0};
        bool same = true;
        for (std::uint32_t y = 0; y < outH && same; ++y)
            for (std::uint32_t x = 0; x < outW && same; ++x) {
                const Point viaNext = sourceOf(next, {x, y}, midW, midH);
                const Point a = sourceOf(first, viaNext, W, H);
                const Point b = sourceOf(c, {x, y}, W, H);
                same = a.x == b.x && a.y == b.y && (c.swap ? W == outH : W == outW);
            }
        if (same) return c;
    }
    return {};  // not reached: the eight form a group
}

namespace {

// Pixels [x0, x0 + n) of result row y of plane `p`.
void gatherRun(const PageSamples& src, const Dihedral& d, std::uint16_t p, std::uint32_t y,
               std::uint32_t x0, std::uint32_t n, PageSamples& dst) {
    const std::uint32_t bits = src.bitsPerPixel;
    const std::uint8_t* plane = src.row(p, 0);
    RowWalk rw = walk(d, src, y);
    rw.startBit += std::int64_t{x0} * rw.stepBits;
    // Runs start on whole bytes of the result (x0 is 0, a multiple of kTile or,
    // for one-bit pixels, the first part byte after whole squares).
    std::uint8_t* out = dst.row(p, y) + std::uint64_t{x0} * bits / 8;
    if (bits % 8 != 0) {
        if (bits == 1)
            gatherBits1(plane, rw, out, n);
        else
            gatherBitsN(plane, rw, out, n, bits);
        return;
    }
    switch (bits / 8) {
        case 1:
            return gatherBytes<1>(plane, rw, out, n);
        case 2:
            return gatherBytes<2>(plane, rw, out, n);
        case 3:
            return gatherBytes<3>(plane, rw, out, n);
        case 4:
            return gatherBytes<4>(plane, rw, out, n);
        case 6:
            return gatherBytes<6>(plane, rw, out, n);
        case 8:
            return gatherBytes<8>(plane, rw, out, n);
        default:
            return gatherBytesN(plane, rw, out, n, bits / 8);
    }
}

// Eight bits from bit `at` (from the start of `plane`) on, the first the
// highest; the byte after is read only when the bits run into it.
std::uint8_t bitsAt(const std::uint8_t* plane, std::int64_t at) {
    const std::uint8_t* p = plane + (at >> 3);
    const int shift = static_cast<int>(at & 7);
    if (shift == 0) return *p;
    return static_cast<std::uint8_t>((p[0] << shift) | (p[1] >> (8 - shift)));
}

// The 8x8 bit square whose row k is byte k (from the highest) of `m`, each
// row's first bit its highest, turned about its diagonal (Hacker's Delight,
// 7-3): row k then holds what was column k.
std::uint64_t transposeBits8(std::uint64_t m) {
    std::uint64_t t = (m ^ (m >> 7)) & 0x00AA00AA00AA00AAull;
    m ^= t ^ (t << 7);
    t = (m ^ (m >> 14)) & 0x0000CCCC0000CCCCull;
    m ^= t ^ (t << 14);
    t = (m ^ (m >> 28)) & 0x00000000F0F0F0F0ull;
    return m ^ t ^ (t << 28);
}

// Result rows [y, y + 8) of a swapping turn of one-bit pixels, their first
// `bytes` whole bytes: each result byte of the eight rows is one column of
// an 8x8 square read as eight source bytes, instead of gathering pixel by
// pixel.
void turnBitSquares(const PageSamples& src, const Dihedral& d, std::uint16_t p, std::uint32_t y,
                    std::uint32_t bytes, PageSamples& dst) {
    const std::uint8_t* plane = src.row(p, 0);
    // Result row y + r is source column y + r, or width - 1 - (y + r) when
    // mirrored: the eight columns' bits lie together, from the lowest on.
    const std::uint32_t column = d.flipX ? src.width - 1 - (y + 7) : y;
    const std::int64_t rowBits = static_cast<std::int64_t>(src.rowBytes) * 8;
    std::uint8_t* out[8];
    for (int r = 0; r < 8; ++r) out[r] = dst.row(p, y + static_cast<std::uint32_t>(r));
    for (std::uint32_t b = 0; b < bytes; ++b) {
        // Result pixel x is source row x, or height - 1 - x when mirrored.
        std::uint64_t square = 0;
        for (std::uint32_t k = 0; k < 8; ++k) {
            const std::uint32_t x = 8 * b + k;
            const std::uint32_t row = d.flipY ? src.height - 1 - x : x;
            square = square << 8 | bitsAt(plane, row * rowBits + column);
        }
        const std::uint64_t turned = transposeBits8(square);
        for (int r = 0; r < 8; ++r) {
            const int k = d.flipX ? 7 - r : r;  // the square's column of result row y + r
            out[r][b] = static_cast<std::uint8_t>(turned >> (56 - 8 * k));
        }
    }
}

// Side of the squares a swapping turn is made in: a result row then walks
// down kTile source rows that stay cached for the kTile rows after it,
// instead of touching a new cache line for every pixel.
constexpr std::uint32_t kTile = 64;

}  // namespace

Status applyDihedral(const PageSamples& src, Dihedral d, PageSamples& dst) {
    const std::uint32_t w = d.swap ? src.height : src.width;
    const std::uint32_t h = d.swap ? src.width : src.height;
    if (!dst.allocate(w, h, src.planes, src.bitsPerPixel)) return Status::OutOfMemory;
    // Pixels of several bits other than 1 are OR-ed in bit by bit, so a
    // result byte is never shared by two runs: those rows stay whole.
    const bool byRuns = d.swap && (src.bitsPerPixel % 8 == 0 || src.bitsPerPixel == 1);
    const std::uint32_t run = byRuns ? kTile : w;
    const std::uint32_t bandRows = byRuns ? kTile : 1;
    const std::uint32_t bands = (h + bandRows - 1) / bandRows;
    for (std::uint16_t p = 0; p < src.planes; ++p)
        // Bands of result rows are written by two threads.
        runParts(static_cast<int>(bands), [&](int band) {
            const std::uint32_t y0 = static_cast<std::uint32_t>(band) * bandRows;
            const std::uint32_t y1 = std::min(h, y0 + bandRows);
            std::uint32_t y = y0;
            if (d.swap && src.bitsPerPixel == 1) {
                // One-bit pixels in squares of eight, the part bytes after.
                const std::uint32_t whole = w / 8;
                for (; y + 8 <= y1; y += 8) {
                    turnBitSquares(src, d, p, y, whole, dst);
                    if (w % 8 != 0)
                        for (std::uint32_t r = y; r < y + 8; ++r)
                            gatherRun(src, d, p, r, 8 * whole, w % 8, dst);
                }
            }
            for (std::uint32_t x0 = 0; x0 < w; x0 += run)
                for (std::uint32_t r = y; r < y1; ++r)
                    gatherRun(src, d, p, r, x0, std::min(run, w - x0), dst);
        });
    return Status::Ok;
}

}  // namespace vftv::imaging
