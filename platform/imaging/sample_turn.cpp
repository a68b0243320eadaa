#include "sample_turn.h"

#include <cstring>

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

Status applyDihedral(const PageSamples& src, Dihedral d, PageSamples& dst) {
    const std::uint32_t w = d.swap ? src.height : src.width;
    const std::uint32_t h = d.swap ? src.width : src.height;
    if (!dst.allocate(w, h, src.planes, src.bitsPerPixel)) return Status::OutOfMemory;
    const std::uint32_t bits = src.bitsPerPixel;
    for (std::uint16_t p = 0; p < src.planes; ++p) {
        const std::uint8_t* plane = src.row(p, 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            const RowWalk rw = walk(d, src, y);
            std::uint8_t* out = dst.row(p, y);
            if (bits % 8 != 0) {
                if (bits == 1)
                    gatherBits1(plane, rw, out, w);
                else
                    gatherBitsN(plane, rw, out, w, bits);
                continue;
            }
            switch (bits / 8) {
                case 1:
                    gatherBytes<1>(plane, rw, out, w);
                    break;
                case 2:
                    gatherBytes<2>(plane, rw, out, w);
                    break;
                case 3:
                    gatherBytes<3>(plane, rw, out, w);
                    break;
                case 4:
                    gatherBytes<4>(plane, rw, out, w);
                    break;
                case 6:
                    gatherBytes<6>(plane, rw, out, w);
                    break;
                case 8:
                    gatherBytes<8>(plane, rw, out, w);
                    break;
                default:
                    gatherBytesN(plane, rw, out, w, bits / 8);
                    break;
            }
        }
    }
    return Status::Ok;
}

}  // namespace vftv::imaging
