#include "renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw_pool.h"
#include "prefetch.h"
#include "renderer_kernels.h"
#include "renderer_taps.h"

// How a draw works: the frame rectangle is cut down to the surface pixels it
// covers, and each page axis gets a table of source taps (first index and
// weights, renderer_taps.h) for just those pixels. The result is then made
// one destination row (a row of the page's own orientation) at a time: a
// vertical pass blends the source rows that the row needs, only across the
// columns the tables touch, and a horizontal pass blends those sums into
// pixels (renderer_kernels.h). At 0 and 180 degrees a destination row is a
// surface row (the tables run in surface order, so 180 needs no extra copy);
// at 90 and 270 it is a surface column, so rows are gathered in a small band
// and copied out turned, unless the page holds a turned copy of the level
// sampled (pyramid.h), which is drawn as an unturned page. Frame coordinates
// are 64-bit: the rectangle may lie anywhere, far beyond the surface.
//
// A large draw is cut into runs of destination rows that the calling thread
// and a helper thread take in turn (draw_pool.h); they share the tables, read
// only, and each writes its own surface pixels. Scratch memory (tables, row
// sums, the band) is thread_local and only grows: once the first frame has
// run a draw allocates nothing, and draws on different threads never share it.

namespace vftv::imaging {
namespace {

using render::kBand;
using render::kGather;
using render::Taps;

using i64 = std::int64_t;

// A half-open interval of surface coordinates.
struct Span {
    i64 lo = 0;
    i64 hi = 0;
    bool empty() const { return hi <= lo; }
};

struct SurfaceBox {
    Span x;
    Span y;
};

// The surface area a frame rectangle covers, not clipped; empty for a
// rectangle without area or an angle that is no quarter turn.
SurfaceBox surfaceBox(int turns, PixelRect rect) {
    if (turns < 0 || rect.width <= 0 || rect.height <= 0) return {};
    const Span fx{rect.x, i64{rect.x} + rect.width};
    const Span fy{rect.y, i64{rect.y} + rect.height};
    const Span rx{-fx.hi, -fx.lo};  // a reversed frame axis
    const Span ry{-fy.hi, -fy.lo};
    switch (turns) {
        case 0:
            return {fx, fy};
        case 1:
            return {ry, fx};
        case 2:
            return {rx, ry};
        default:
            return {fy, rx};
    }
}

Span clip(Span s, int size) {
    return {std::max<i64>(s.lo, 0), std::min<i64>(s.hi, size)};
}

// White is every byte 0xFF, so memset fills it: the C library picks the
// widest stores the processor has, four times faster here than a loop built
// for the baseline instruction set.
static_assert(kWhite == 0xFFFFFFFFu);
void fillWhite(Pixel* p, i64 n) {
    if (n > 0) std::memset(p, 0xFF, static_cast<std::size_t>(n) * sizeof(Pixel));
}

// Destination rows a part of a split draw makes (whole bands), and the least
// work worth a split, in bytes of pixels drawn: handing work to the helper
// thread costs some tens of microseconds, about what 64K colour or 256K grey
// pixels take.
constexpr int kPartRows = 2 * kBand;
// Turned, a part holds at least the rows gathered for one copy (kGather).
constexpr int kTurnedPartRows = std::max(kPartRows, kGather);
constexpr i64 kSplitBytes = 256 * 1024;

// The tables of a draw, made by the calling thread and read by every part.
struct Plan {
    Taps x;         // along the page's width, in surface order
    Taps y;         // along the page's height, in surface order
    Raster region;  // the part of a level read on demand
};

// What each thread making rows needs for itself.
struct RowScratch {
    std::vector<std::uint16_t> mid;
    std::vector<std::uint32_t> acc;
    std::vector<const std::uint8_t*> rows;
    std::vector<Pixel> band;
};

Plan& plan() {
    thread_local Plan p;
    return p;
}

RowScratch& rowScratch() {
    thread_local RowScratch s;
    return s;
}

// The pixels a draw samples: a level held whole (origin 0, 0), or a region
// of a level read on demand, whose pixel (0, 0) is level pixel (ox, oy).
struct Source {
    const Raster* raster = nullptr;
    int ox = 0;
    int oy = 0;
};

// A draw once its tables are made: destination row j is made from source
// rows by p.y's entry j and lands on surface row across.lo + j (or column,
// turned), its n pixels from along.lo on.
struct Draw {
    PixelSurface surface;
    Source from;
    const Plan* p = nullptr;
    render::Simd simd = render::Simd::None;
    bool turned = false;
    // Colour in AVX-512: rows whose taps allow it are summed into planes
    // (renderer_kernels.h) this many sums apart.
    bool planar = false;
    int planeStride = 0;
    bool fused = false;  // and both passes in VNNI and VBMI
    int xDir = 1;
    int n = 0;
    int rows = 0;
    Span along;
    Span across;
    // Turned: bands start at the destination rows j where j + skew is a
    // multiple of kBand, the rows whose surface column starts a cache line.
    // Bands, and so the parts of a split draw, then fill whole lines: no line
    // is written twice, nor by both threads.
    int skew = 0;
};

// The planes of row sums in `mid` (a cache line longer than they need), from
// its first cache line on: the horizontal pass then reads whole lines
// (renderer_kernels.h).
std::uint16_t* planesIn(std::vector<std::uint16_t>& mid) {
    const auto at = reinterpret_cast<std::uintptr_t>(mid.data());
    return mid.data() + (0 - at) % kCacheLineBytes / sizeof(std::uint16_t);
}

// Makes destination row j, n pixels, into `out`.
void makeRow(const Draw& d, RowScratch& s, int j, Pixel* out) {
    const Raster& src = *d.from.raster;
    const Taps& x = d.p->x;
    const Taps& y = d.p->y;
    const int firstRow = y.first[static_cast<std::size_t>(j)] - d.from.oy;
    if (x.identity && y.identity) {
        const int first = x.first.front() - d.from.ox;
        if (j + 1 < d.rows) {  // the next row's part (prefetch.h)
            const std::size_t bpp = bytesPerPixel(src.format);
            const int lowest = d.xDir > 0 ? first : first - (d.n - 1);
            prefetchBytes(src.row(y.first[static_cast<std::size_t>(j) + 1] - d.from.oy) +
                              static_cast<std::size_t>(lowest) * bpp,
                          static_cast<std::size_t>(d.n) * bpp);
        }
        render::copyRow(src, firstRow, first, d.xDir, out, d.n);
        return;
    }
    const int bpp = bytesPerPixel(src.format);
    const int count = y.count[static_cast<std::size_t>(j)];
    s.rows.resize(static_cast<std::size_t>(count));
    const std::size_t offset = static_cast<std::size_t>(x.lo - d.from.ox) * bpp;
    for (int k = 0; k < count; ++k)
        s.rows[static_cast<std::size_t>(k)] = src.row(firstRow + k) + offset;
    render::RowsAhead ahead;
    if (j + 1 < d.rows) {
        const int f = y.first[static_cast<std::size_t>(j) + 1] - d.from.oy;
        const int c = y.count[static_cast<std::size_t>(j) + 1];
        int a = 0;
        for (int r = f; r < f + c && a < 2; ++r)
            if (r < firstRow || r >= firstRow + count) ahead.row[a++] = src.row(r) + offset;
    }
    const std::uint16_t* weights = y.weights.data() + static_cast<std::size_t>(j) * y.stride;
    if (d.planar && render::planarColourAvx512(x, count)) {
        std::uint16_t* planes = planesIn(s.mid);
        render::planarRowsAvx512(s.rows.data(), weights, count, x.hi - x.lo, planes, d.planeStride,
                                 ahead, d.fused);
        render::planarColumnsAvx512(x, planes, d.planeStride, out, d.n, d.fused);
        return;
    }
    render::blendRows(d.simd, s.rows.data(), weights, count, (x.hi - x.lo) * bpp, s.mid.data(),
                      s.acc, ahead);
    render::blendColumns(d.simd, src.format, x, s.mid.data(), out, d.n);
}

// Makes destination rows [j0, j1) and puts them on the surface; j0 + d.skew
// is a multiple of kBand.
void drawRows(const Draw& d, int j0, int j1) {
    RowScratch& s = rowScratch();
    // Zero past the row sums: the unused taps of the last entries read there.
    const Taps& x = d.p->x;
    const RasterFormat format = d.from.raster->format;
    const std::size_t used = static_cast<std::size_t>(x.hi - x.lo) * bytesPerPixel(format);
    s.mid.resize(std::max(used + static_cast<std::size_t>(render::midPadding(x, format)),
                          std::size_t{3} * static_cast<std::size_t>(d.planeStride) +
                              kCacheLineBytes / sizeof(std::uint16_t)));
    std::fill(s.mid.begin() + static_cast<std::ptrdiff_t>(used), s.mid.end(), 0);

    if (!d.turned) {
        for (int j = j0; j < j1; ++j)
            makeRow(d, s, j, d.surface.row(static_cast<int>(d.across.lo) + j) + d.along.lo);
        return;
    }
    // A destination row is a surface column here: gather kGather of them,
    // then copy them out a surface row at a time, whole bands from a cache
    // line on (a part's first rows may start mid-band).
    s.band.resize(static_cast<std::size_t>(kGather) * d.n);
    for (int b = j0; b < j1;) {
        const int m = std::min((b + d.skew) / kGather * kGather + kGather - d.skew, j1) - b;
        for (int k = 0; k < m; ++k)
            makeRow(d, s, b + k, s.band.data() + static_cast<std::size_t>(k) * d.n);
        const int lead = std::min(m, (kBand - (b + d.skew) % kBand) % kBand);
        if (lead > 0)
            render::copyTurned(d.simd, s.band.data(), static_cast<std::size_t>(d.n), d.n, lead,
                               d.surface, static_cast<int>(d.along.lo), d.across.lo + b);
        if (m > lead)
            render::copyTurned(d.simd, s.band.data() + static_cast<std::size_t>(lead) * d.n,
                               static_cast<std::size_t>(d.n), d.n, m - lead, d.surface,
                               static_cast<int>(d.along.lo), d.across.lo + b + lead);
        b += m;
    }
}

// A level finer than the ones held (a page too large to hold whole): the
// halvings of the page still needed when levels[0] is smaller than the
// rectangle, 0 when levels[0] will do. Sets the level's size.
int finerShift(const Pyramid& page, i64 width, i64 height, int& levelW, int& levelH) {
    const Raster& base = page.levels.front();
    if (page.baseShift <= 0 || !page.source || (base.width >= width && base.height >= height))
        return 0;
    int shift = page.baseShift;
    i64 w = base.width, h = base.height;
    while (shift > 0 && (w < width || h < height)) {
        --shift;
        // Size of the level one finer: the page's size halved `shift` times.
        w = page.fullWidth, h = page.fullHeight;
        for (int i = 0; i < shift; ++i) w = (w + 1) / 2, h = (h + 1) / 2;
    }
    levelW = static_cast<int>(w);
    levelH = static_cast<int>(h);
    return shift == page.baseShift ? 0 : shift + 1;  // + 1: 0 means "none"
}

// Surface rows [row0, row1) outside the box made white.
void fillSurroundRows(const PixelSurface& surface, const SurfaceBox& box, int row0, int row1) {
    const Span x = clip(box.x, surface.width);
    Span y = clip(box.y, surface.height);
    if (x.empty()) y = {};
    for (int row = row0; row < row1; ++row) {
        Pixel* p = surface.row(row);
        if (row >= y.lo && row < y.hi) {
            fillWhite(p, x.lo);
            fillWhite(p + x.hi, surface.width - x.hi);
        } else {
            fillWhite(p, surface.width);
        }
    }
}

// Surface rows a part of the white surround takes.
constexpr int kFillPartRows = 64;

// Rows of the sampled raster that destination rows [j0, j1) read, and those
// of row j1 that are fetched ahead.
int rowsRead(const Draw& d, int j0, int j1) {
    const Taps& y = d.p->y;
    int end = 0;
    for (int j = j0; j <= j1 && j < d.rows; ++j)
        end = std::max(end, y.first[static_cast<std::size_t>(j)] +
                                y.count[static_cast<std::size_t>(j)] - d.from.oy);
    return end;
}

}  // namespace

int quarterTurns(int angle) {
    if (angle % 90 != 0) return -1;
    return ((angle / 90) % 4 + 4) % 4;
}

void fillSurround(const PixelSurface& surface, int angle, PixelRect rect) {
    if (surface.empty()) return;
    fillSurroundRows(surface, surfaceBox(quarterTurns(angle), rect), 0, surface.height);
}

void drawScaled(const PixelSurface& surface, const Pyramid& page, int angle, PixelRect rect,
                Surround surround, LevelRows* rows) {
    if (surface.empty()) return;
    const int turns = quarterTurns(angle);
    const SurfaceBox box = surfaceBox(turns, rect);
    const Span sx = clip(box.x, surface.width);
    const Span sy = clip(box.y, surface.height);
    const bool white = surround == Surround::White;
    if (page.empty() || sx.empty() || sy.empty()) {
        if (white) fillSurroundRows(surface, box, 0, surface.height);
        return;
    }

    // The level sampled; at 90 and 270 degrees its turned copy where the page
    // holds one (pyramid.h), drawn as an unturned page whose x axis is the
    // page's y: in the rectangle `r` of its own frame, mirrored on one axis.
    const std::size_t level = rows ? 0 : levelFor(page, rect.width, rect.height);
    const bool quarter = turns == 1 || turns == 3;
    const Raster* turnedLevel = quarter ? turnedCopy(page, level) : nullptr;
    const bool viaTurned = turnedLevel != nullptr;
    const PixelRect r = viaTurned ? PixelRect{rect.y, rect.x, rect.height, rect.width} : rect;
    const bool xReversed = viaTurned ? turns == 1 : turns == 2 || turns == 3;
    const bool yReversed = viaTurned ? turns == 3 : turns == 1 || turns == 2;

    // The surface axis each axis of the raster drawn runs along, the frame
    // index of its first visible pixel and its direction in surface order.
    Draw d;
    d.surface = surface;
    d.turned = quarter && !viaTurned;
    d.along = d.turned ? sy : sx;   // the raster's x axis
    d.across = d.turned ? sx : sy;  // the raster's y axis
    const i64 xStart = xReversed ? -d.along.lo - 1 - r.x : d.along.lo - r.x;
    const i64 yStart = yReversed ? -d.across.lo - 1 - r.y : d.across.lo - r.y;
    d.xDir = xReversed ? -1 : 1;
    const int yDir = yReversed ? -1 : 1;
    d.n = static_cast<int>(d.along.hi - d.along.lo);
    d.rows = static_cast<int>(d.across.hi - d.across.lo);

    Plan& p = plan();
    d.p = &p;
    d.from = Source{viaTurned ? turnedLevel : &page.levels[level]};
    int levelW = d.from.raster->width, levelH = d.from.raster->height;
    // A turned copy is never of levels[0], so never wants a finer level.
    if (const int finer = finerShift(page, rect.width, rect.height, levelW, levelH)) {
        if (rows) rows->await(page.levels.front().height);  // the finer levels come after
        // Only the part of the finer level that the taps reach is read.
        render::buildTaps(p.x, levelW, rect.width, xStart, d.xDir, d.n, render::kColumnOne);
        render::buildTaps(p.y, levelH, rect.height, yStart, yDir, d.rows, render::kRowOne);
        if (page.source->readRegion(finer - 1, p.x.lo, p.y.lo, p.x.hi - p.x.lo, p.y.hi - p.y.lo,
                                    p.region)) {
            d.from = Source{&p.region, p.x.lo, p.y.lo};
        } else {
            levelW = d.from.raster->width;  // drawn enlarged from what is held
            levelH = d.from.raster->height;
        }
    }
    render::buildTaps(p.x, levelW, r.width, xStart, d.xDir, d.n, render::kColumnOne);
    render::buildTaps(p.y, levelH, r.height, yStart, yDir, d.rows, render::kRowOne);
    d.simd = render::bestSimd();
    if (d.simd == render::Simd::Avx512 && d.from.raster->format == RasterFormat::Rgb32) {
        d.planar = true;
        d.planeStride = (p.x.hi - p.x.lo + 31) / 32 * 32 + render::kAvx512Window;
        d.fused = render::fusedAvx512();
    }

    if (d.turned) {
        const auto first = reinterpret_cast<std::uintptr_t>(
            surface.row(static_cast<int>(d.along.lo)) + d.across.lo);
        d.skew = static_cast<int>(first / sizeof(Pixel) % kBand);
    }
    // Draw part p: destination rows [p * kPartRows, (p + 1) * kPartRows)
    // less the skew.
    const int partRows = d.turned ? kTurnedPartRows : kPartRows;
    const int parts = (d.rows + d.skew + partRows - 1) / partRows;
    const auto drawPart = [&](int part) {
        const int j0 = std::max(0, part * partRows - d.skew);
        const int j1 = std::min(d.rows, (part + 1) * partRows - d.skew);
        if (rows && d.from.raster == &page.levels.front()) rows->await(rowsRead(d, j0, j1));
        drawRows(d, j0, j1);
    };
    if (rows) {
        // In order, each part once its rows are there.
        if (white) fillSurroundRows(surface, box, 0, surface.height);
        for (int part = 0; part < parts; ++part) drawPart(part);
        return;
    }
    if (i64{d.n} * d.rows * bytesPerPixel(d.from.raster->format) < kSplitBytes) {
        if (white) fillSurroundRows(surface, box, 0, surface.height);
        return drawRows(d, 0, d.rows);
    }
    // The surround's parts first, then the draw's.
    const int fillParts = white ? (surface.height + kFillPartRows - 1) / kFillPartRows : 0;
    runParts(fillParts + parts, [&](int part) {
        if (part < fillParts)
            return fillSurroundRows(surface, box, part * kFillPartRows,
                                    std::min(surface.height, (part + 1) * kFillPartRows));
        drawPart(part - fillParts);
    });
}

}  // namespace vftv::imaging
