#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lab_colour.h"
#include "page_layout.h"
#include "platform/imaging/render/raster.h"

namespace vftv::imaging::decode {

// Colour samples plus one alpha sample, at most (CMYK + alpha).
inline constexpr int kMaxPlanes = 5;

// One stored row (or the part of it inside one tile) handed to an unpacker.
// Its first pixel starts at bit 0 of every plane.
struct RowInput {
    const std::uint8_t* planes[kMaxPlanes] = {};  // contiguous pages: planes[0] holds every sample
    std::uint32_t count = 0;                      // pixels
    std::uint8_t* scratch = nullptr;              // count * kMaxPlanes bytes (two-stage unpackers)
};

// Float samples between `low` and `high` map onto 0..255 (outside: clamped).
struct FloatRange {
    double low = 0.0;
    double high = 1.0;
};

struct RowContext;
// Stage one: stored samples of the used channels -> 8-bit samples, interleaved
// (stagedChannels a pixel). Palette indices of up to 8 bits stay raw.
using FetchFn = void (*)(const RowContext&, const RowInput&, std::uint8_t* samples);
// Stage two: 8-bit samples, `step` bytes a pixel, colour first and alpha right
// after it -> `count` output pixels. Writes from the last pixel to the first, so
// it may run over its own input when a pixel grows or keeps its size.
using ComposeFn = void (*)(const RowContext&, const std::uint8_t* samples, std::uint32_t step,
                           std::uint32_t count, std::uint8_t* dst);
// A whole row: stored samples -> output pixels.
using RowUnpacker = void (*)(const RowContext&, const RowInput&, std::uint8_t* dst);

// The one row unpacker chosen for a page (by photometric x bits x samples) and
// the tables it reads. Built once per page; read-only while rows are unpacked.
struct RowContext {
    RowUnpacker unpack = nullptr;
    FetchFn fetch = nullptr;
    ComposeFn compose = nullptr;
    RasterFormat format = RasterFormat::Rgb32;
    // The unpacker may write a row over its own packed input that starts at or
    // before the output (strips decoded straight into the raster): it writes
    // from the last pixel to the first and no pixel shrinks.
    bool inPlace = false;

    std::uint16_t bits = 8;
    std::uint16_t samplesPerPixel = 1;  // interleaved samples a pixel in a contiguous row
    std::uint16_t colorChannels = 1;
    std::uint16_t usedChannels = 1;
    std::uint16_t stagedChannels = 1;  // 8-bit samples a pixel between the two stages
    bool separatePlanes = false;
    bool signedSamples = false;
    bool rawFirstChannel = false;  // palette index: looked up, not scaled
    FloatRange floatRange;         // float pages; set before unpacking

    std::uint8_t greyLut[256] = {};       // 8-bit grey -> output grey (MinIsWhite inverted)
    bool greyIdentity = false;            // greyLut[v] == v
    std::uint8_t bilevel[256][8] = {};    // bilevel byte -> its 8 output pixels
    std::vector<std::uint8_t> sampleLut;  // stored value -> 8 bits, depths 2..15 bits
    std::vector<std::uint32_t> palette;   // index -> 0xFFRRGGBB
    std::unique_ptr<LabToSrgb> lab;       // CIELab pages
};

// Picks the unpacker for `layout` (photometric MinIsWhite, MinIsBlack, RGB,
// Palette or Separated with unsigned, signed or float samples of any depth
// libtiff delivers; 8-bit CIELab) and fills its tables. False when our own conversion does not
// handle the kind.
bool prepareRowContext(const PageLayout& layout, RowContext& ctx);

// Float pages: widens [low, high] by the finite colour samples of the row.
void scanFloatRow(const RowContext& ctx, const RowInput& in, double& low, double& high);

// Sample `index` of a stored row: host order for whole-byte depths, an
// MSB-first bit stream for the others.
std::uint64_t readStoredSample(const std::uint8_t* row, std::uint64_t index, unsigned bits);

// Stage parts, chosen by prepareRowContext.
FetchFn pickFetch(const PageLayout& layout);
ComposeFn pickCompose(const PageLayout& layout);

}  // namespace vftv::imaging::decode
