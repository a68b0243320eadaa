/*
 * Chooses how a page's stored rows become output pixels and builds the lookup tables for it.
 * prepareRowContext runs first, once per page, and stores function pointers and tables in the
 * RowContext; the unpackers then only read it, row by row. Bilevel grey goes through a byte table,
 * contiguous 8-bit samples go straight to the compose stage, and the rest is fetched into scratch
 * as 8-bit samples and composed from there.
 */
#include "row_unpack.h"

#include <cstring>
#include <new>

namespace vftv::imaging::decode {
namespace {

// 16-bit colormap entry -> 8 bits, rounded.
std::uint8_t mapEntry(std::uint32_t v, bool eightBitMap) {
    // The sum is round(v * 255 / 65535) without a division: 128 gives 0, 129 gives 1 and 65535
    // gives 255. An 8-bit entry must skip it, since 255 would shrink to 1.
    return eightBitMap ? static_cast<std::uint8_t>(v)
                       : static_cast<std::uint8_t>((v * 255u + 32895u) >> 16);
}

// Bilevel: one byte of eight pixels at a time through a table.
void unpackBilevel(const RowContext& ctx, const RowInput& in, std::uint8_t* dst) {
    // With 13 pixels, fullBytes is 1 and tail is 5: the five pixels of byte 1 go to dst 8 to 12,
    // then byte 0 fills dst 0 to 7. Copying only the tail keeps the write inside the row.
    const std::uint8_t* src = in.planes[0];
    const std::uint32_t fullBytes = in.count / 8;
    const std::uint32_t tail = in.count % 8;
    // From the end, so that it can run over its own packed input.
    if (tail) std::memcpy(dst + std::size_t{fullBytes} * 8, ctx.bilevel[src[fullBytes]], tail);
    for (std::uint32_t b = fullBytes; b-- > 0;)
        std::memcpy(dst + std::size_t{b} * 8, ctx.bilevel[src[b]], 8);
}

// 8-bit contiguous samples need no first stage.
void unpackDirect8(const RowContext& ctx, const RowInput& in, std::uint8_t* dst) {
    ctx.compose(ctx, in.planes[0], ctx.samplesPerPixel, in.count, dst);
}

void unpackTwoStage(const RowContext& ctx, const RowInput& in, std::uint8_t* dst) {
    // The scratch buffer must hold stagedChannels bytes for each pixel of the row.
    ctx.fetch(ctx, in, in.scratch);
    ctx.compose(ctx, in.scratch, ctx.stagedChannels, in.count, dst);
}

// Palettes of 9 to 16 bits: the index is wider than an 8-bit sample, so the
// first stage looks the colour up and hands on red, green, blue (and alpha).
void fetchWidePalette(const RowContext& ctx, const RowInput& in, std::uint8_t* out) {
    // A separate plane holds nothing but indices, so they follow each other directly; in a
    // contiguous row they are a whole pixel apart.
    const std::uint32_t spp = ctx.separatePlanes ? 1 : ctx.samplesPerPixel;
    const bool hasAlpha = ctx.usedChannels > 1;
    const std::uint32_t step = ctx.stagedChannels;
    const std::uint32_t maxValue = (1u << ctx.bits) - 1;
    for (std::uint32_t i = 0; i < in.count; ++i) {
        const auto index = static_cast<std::uint32_t>(
            readStoredSample(in.planes[0], std::uint64_t{i} * spp, ctx.bits));
        // The palette has exactly 2^bits entries at these depths, so the mask keeps the index
        // inside it.
        const std::uint32_t px = ctx.palette[index & maxValue];
        std::uint8_t* p = out + std::size_t{i} * step;
        p[0] = static_cast<std::uint8_t>(px >> 16);
        p[1] = static_cast<std::uint8_t>(px >> 8);
        p[2] = static_cast<std::uint8_t>(px);
        if (hasAlpha) {
            const std::uint64_t a =
                ctx.separatePlanes
                    ? readStoredSample(in.planes[1], i, ctx.bits)
                    : readStoredSample(in.planes[0], std::uint64_t{i} * spp + 1, ctx.bits);
            // Alpha is scaled by the full range and rounded: at 12 bits, 2048 gives (522240 +
            // 2047) / 4095 = 128.
            p[3] = static_cast<std::uint8_t>((a * 255 + maxValue / 2) / maxValue);
        }
    }
}

bool prepareLab(const PageLayout& l, RowContext& ctx) {
    const double x = l.whitePoint[0], y = l.whitePoint[1];
    // The negated comparisons also refuse NaN. A y of zero would leave X = x / y undefined, and x
    // + y above 1 would mean a negative z.
    if (!(y > 0.0) || !(x >= 0.0) || x + y > 1.0) return false;
    ctx.lab.reset(new (std::nothrow) LabToSrgb(x, y));
    return ctx.lab != nullptr;
}

bool supportedSamples(const PageLayout& l) {
    const unsigned bits = l.bitsPerSample;
    switch (l.sampleFormat) {
        case SAMPLEFORMAT_UINT:
        case SAMPLEFORMAT_INT:
        case SAMPLEFORMAT_VOID:
            return bits >= 1 && bits <= 64;
        case SAMPLEFORMAT_IEEEFP:
            // A float cannot serve as a palette index, so float palette pages are refused.
            return (bits == 16 || bits == 24 || bits == 32 || bits == 64) &&
                   l.photometric != PHOTOMETRIC_PALETTE;
        default:
            return false;
    }
}

void buildGreyLut(const PageLayout& l, RowContext& ctx) {
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    for (int v = 0; v < 256; ++v) ctx.greyLut[v] = static_cast<std::uint8_t>(invert ? 255 - v : v);
    ctx.greyIdentity = !invert;
    // Uses greyLut, so it has to come after the loop that fills it. The high bit is the leftmost
    // pixel: with MinIsBlack, byte 0xA0 becomes 255, 0, 255 and five zeros.
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j) ctx.bilevel[b][j] = ctx.greyLut[((b >> (7 - j)) & 1) ? 255 : 0];
}

void buildSampleLut(const PageLayout& l, RowContext& ctx) {
    const unsigned bits = l.bitsPerSample;
    // Depths of 16 bits and more, and floats, are computed sample by sample in the fetch stage
    // instead.
    if (bits >= 16 || l.sampleFormat == SAMPLEFORMAT_IEEEFP) return;
    const std::uint32_t size = 1u << bits;
    const std::uint32_t max = size - 1;
    ctx.sampleLut.resize(size);
    for (std::uint32_t v = 0; v < size; ++v) {
        // Flipping the top bit moves the signed range to start at zero: for signed 8-bit, stored
        // 0x80 (-128) maps to 0, 0x00 to 128 and 0x7F to 255.
        const std::uint32_t u = ctx.signedSamples ? v ^ (size >> 1) : v;
        ctx.sampleLut[v] = static_cast<std::uint8_t>((u * 255 + max / 2) / max);
    }
}

void buildPalette(const PageLayout& l, RowContext& ctx) {
    const std::uint32_t entries = 1u << l.bitsPerSample;
    // Some writers store 8-bit values in the 16-bit colormap; libtiff and
    // other readers take a map without any entry above 255 as such.
    bool eightBitMap = true;
    // The choice holds for the whole map: a single entry of 256 or more in one channel makes all
    // entries 16-bit.
    for (std::uint32_t i = 0; i < entries && eightBitMap; ++i)
        eightBitMap = l.colormap[0][i] < 256 && l.colormap[1][i] < 256 && l.colormap[2][i] < 256;
    // composePalette indexes with a whole byte and no check, so shallow palettes are padded to 256
    // entries with opaque black.
    ctx.palette.assign(entries < 256 ? 256 : entries, 0xFF000000u);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t r = mapEntry(l.colormap[0][i], eightBitMap);
        const std::uint32_t g = mapEntry(l.colormap[1][i], eightBitMap);
        const std::uint32_t b = mapEntry(l.colormap[2][i], eightBitMap);
        ctx.palette[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

}  // namespace

bool prepareRowContext(const PageLayout& l, RowContext& ctx) {
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_SEPARATED:  // any ink set is shown as CMYK
            break;
        case PHOTOMETRIC_CIELAB:
            if (l.bitsPerSample != 8 || l.sampleFormat == SAMPLEFORMAT_IEEEFP) return false;
            break;
        default:
            return false;
    }
    // Has to pass before the tables are built, because they shift and divide by values derived
    // from the depth.
    if (!supportedSamples(l)) return false;
    const bool palette = l.photometric == PHOTOMETRIC_PALETTE;
    if (palette && l.bitsPerSample > 16) return false;

    // Drops tables left from an earlier page and puts floatRange back to 0..1, so a float page's
    // range must be set after this call.
    ctx = RowContext{};
    ctx.bits = l.bitsPerSample;
    ctx.samplesPerPixel = l.samplesPerPixel;
    ctx.colorChannels = l.colorChannels;
    ctx.usedChannels = l.usedChannels();
    ctx.separatePlanes = l.separatePlanes;
    // Palette indices must not be offset, and composeLab reads the signs of a and b itself.
    ctx.signedSamples =
        l.sampleFormat == SAMPLEFORMAT_INT && !palette && l.photometric != PHOTOMETRIC_CIELAB;
    ctx.rawFirstChannel = palette;
    // Grey with alpha is composed to four bytes a pixel, so it counts as Rgb32.
    ctx.format = l.isGrey() && l.alpha == Alpha::None ? RasterFormat::Gray8 : RasterFormat::Rgb32;
    buildGreyLut(l, ctx);
    buildSampleLut(l, ctx);
    if (palette) buildPalette(l, ctx);
    if (l.photometric == PHOTOMETRIC_CIELAB && !prepareLab(l, ctx)) return false;

    ctx.stagedChannels = ctx.usedChannels;
    ctx.compose = pickCompose(l);
    if (!ctx.compose) return false;
    const bool plain8 = l.bitsPerSample == 8 && !ctx.signedSamples &&
                        l.sampleFormat != SAMPLEFORMAT_IEEEFP && !l.separatePlanes;
    if (l.bitsPerSample == 1 && l.isGrey() && l.samplesPerPixel == 1) {
        ctx.unpack = unpackBilevel;
        ctx.inPlace = true;
    } else if (plain8) {
        ctx.unpack = unpackDirect8;
        // Packed RGB grows from 3 bytes to 4 and may overwrite its own input; CMYK with alpha
        // shrinks from 5 to 4 and would destroy samples not yet read.
        ctx.inPlace = l.samplesPerPixel <= bytesPerPixel(ctx.format);
    } else if (palette && l.bitsPerSample > 8) {
        // The fetch stage already yields red, green and blue, so the compose stage is picked as if
        // for an RGB page. usedChannels keeps the palette page's own count, from which
        // fetchWidePalette tells whether there is alpha.
        PageLayout asRgb = l;
        asRgb.photometric = PHOTOMETRIC_RGB;
        asRgb.colorChannels = 3;
        ctx.compose = pickCompose(asRgb);
        ctx.stagedChannels = asRgb.usedChannels();
        ctx.fetch = fetchWidePalette;
        ctx.unpack = unpackTwoStage;
    } else {
        ctx.fetch = pickFetch(l);
        ctx.unpack = unpackTwoStage;
    }
    return true;
}

}  // namespace vftv::imaging::decode
