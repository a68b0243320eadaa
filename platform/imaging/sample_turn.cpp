#include "sample_turn.h"

#include <algorithm>
#include <cstring>

#include "draw_pool.h"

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
    // Runs start on whole bytes of the result (x0 is 0 or a multiple of kTile).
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
            for (std::uint32_t x0 = 0; x0 < w; x0 += run)
                for (std::uint32_t y = y0; y < y1; ++y)
                    gatherRun(src, d, p, y, x0, std::min(run, w - x0), dst);
        });
    return Status::Ok;
}

}  // namespace vftv::imaging
