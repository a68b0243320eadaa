#include "png_out.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/imaging/render/draw_pool.h"
#include "run_deflate.h"

namespace vftv::render {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kFilterSub = 1;
constexpr unsigned char kColourGrey = 0;
constexpr unsigned char kColourRgb = 2;
// The zlib header of a stream with a 32 KiB window at the fastest level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x01};
// The image is compressed in two halves at once, one on the draw pool's
// helper thread.
constexpr int kParts = 2;

void putBigEndian(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

// A run of bytes of a chunk's data.
struct Piece {
    const unsigned char* data;
    std::size_t size;
};

// One chunk: its length, type, data (given in pieces) and the CRC of type
// and data.
template <std::size_t N>
bool writeChunk(std::FILE* file, const char (&type)[5], const std::array<Piece, N>& pieces) {
    std::size_t size = 0;
    for (const Piece& p : pieces) size += p.size;
    if (size > 0x7FFFFFFFu) return false;
    unsigned char head[8];
    putBigEndian(head, static_cast<std::uint32_t>(size));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(type[i]);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head;
    for (const Piece& p : pieces) {
        crc = libdeflate_crc32(crc, p.data, p.size);
        ok = ok && std::fwrite(p.data, 1, p.size, file) == p.size;
    }
    unsigned char tail[4];
    putBigEndian(tail, crc);
    return ok && std::fwrite(tail, 1, sizeof tail, file) == sizeof tail;
}

struct Image {
    const std::uint32_t* pixels;
    int width;
    int height;
    int stride;
    const std::uint32_t* row(int y) const { return pixels + static_cast<std::size_t>(stride) * y; }
};

// The image data before compression: each row its filter byte, then every
// sample minus the same sample of the pixel to its left (the "sub" filter,
// which turns the runs of a page's margins and flat areas into zeros). The
// rows are written through pointers that alias nothing, so that the loops
// vectorise (the bytes written might otherwise be the pixels read).

// One row of a page of greys, one sample a pixel; false when a pixel of it
// is not grey.
bool filterGreyRow(const std::uint32_t* __restrict src, int width, unsigned char* __restrict out) {
    std::uint32_t differ = ((src[0] >> 16) ^ src[0]) | ((src[0] >> 8) ^ src[0]);
    out[0] = static_cast<unsigned char>(src[0]);
    for (int x = 1; x < width; ++x) {
        const std::uint32_t p = src[x];
        differ |= ((p >> 16) ^ p) | ((p >> 8) ^ p);
        out[x] = static_cast<unsigned char>(p - src[x - 1]);
    }
    return (differ & 0xFF) == 0;
}

void filterRgbRow(const std::uint32_t* __restrict src, int width, unsigned char* __restrict out) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = src[x];
        const std::uint32_t left = x > 0 ? src[x - 1] : 0;
        out[3 * x] = static_cast<unsigned char>((p >> 16) - (left >> 16));
        out[3 * x + 1] = static_cast<unsigned char>((p >> 8) - (left >> 8));
        out[3 * x + 2] = static_cast<unsigned char>(p - left);
    }
}

// Rows [y0, y1) as grey; false, as soon as a row holds a pixel that is not
// grey, for the caller to write them as RGB.
bool filterGreyRows(const Image& im, int y0, int y1, unsigned char* out) {
    for (int y = y0; y < y1; ++y) {
        *out++ = kFilterSub;
        if (!filterGreyRow(im.row(y), im.width, out)) return false;
        out += im.width;
    }
    return true;
}

void filterRgbRows(const Image& im, int y0, int y1, unsigned char* out) {
    for (int y = y0; y < y1; ++y) {
        *out++ = kFilterSub;
        filterRgbRow(im.row(y), im.width, out);
        out += 3 * static_cast<std::size_t>(im.width);
    }
}

// One part of the image data and its share of the zlib stream (run_deflate):
// the parts' streams, one after the other, are one deflate stream.
struct Part {
    int y0 = 0;
    int y1 = 0;
    unsigned char* raw = nullptr;
    std::size_t rawBytes = 0;
    std::unique_ptr<unsigned char[]> packed;
    std::size_t packedBytes = 0;
    std::uint32_t adler = 1;
    bool grey = true;
    bool ok = false;

    void compress(bool last) {
        // Not zeroed: all written first.
        packed.reset(new (std::nothrow) unsigned char[deflateRunsBound(rawBytes)]);
        if (!packed) return;
        packedBytes = deflateRuns(raw, rawBytes, last, packed.get());
        adler = libdeflate_adler32(1, raw, rawBytes);
        ok = true;
    }
};

}  // namespace

bool writePngRgb(const std::string& path, const std::uint32_t* pixels, int width, int height,
                 int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    const Image im{pixels, width, height, stride};
    const std::size_t greyRow = 1 + static_cast<std::size_t>(width);
    const std::size_t rgbRow = 1 + static_cast<std::size_t>(width) * 3;
    // Sized for RGB, but not zeroed: only what is written is ever touched.
    std::unique_ptr<unsigned char[]> raw(
        new (std::nothrow) unsigned char[rgbRow * static_cast<std::size_t>(height)]);
    if (!raw) return false;
    std::array<Part, kParts> parts;
    for (int p = 0; p < kParts; ++p) {
        parts[p].y0 = static_cast<int>(static_cast<std::int64_t>(height) * p / kParts);
        parts[p].y1 = static_cast<int>(static_cast<std::int64_t>(height) * (p + 1) / kParts);
    }

    // A page of greys (a fax, a grey scan, white) is written as grey: a third
    // of the bytes to compress.
    imaging::runParts(kParts, [&](int p) {
        Part& part = parts[p];
        part.grey = filterGreyRows(im, part.y0, part.y1, raw.get() + greyRow * part.y0);
    });
    bool grey = true;
    for (const Part& part : parts) grey = grey && part.grey;
    if (!grey) {
        imaging::runParts(kParts, [&](int p) {
            filterRgbRows(im, parts[p].y0, parts[p].y1, raw.get() + rgbRow * parts[p].y0);
        });
    }
    const std::size_t rowBytes = grey ? greyRow : rgbRow;
    for (Part& part : parts) {
        part.raw = raw.get() + rowBytes * part.y0;
        part.rawBytes = rowBytes * static_cast<std::size_t>(part.y1 - part.y0);
    }
    imaging::runParts(kParts, [&](int p) { parts[p].compress(p == kParts - 1); });
    uLong adler = 1;
    for (const Part& part : parts) {
        if (!part.ok) return false;
        adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.rawBytes));
    }

    unsigned char header[13];
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;  // bits per sample
    header[9] = grey ? kColourGrey : kColourRgb;
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced
    unsigned char check[4];
    putBigEndian(check, static_cast<std::uint32_t>(adler));

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    static_assert(kParts == 2, "the image data below is written in two parts");
    const bool written =
        std::fwrite(kSignature, 1, sizeof kSignature, file.get()) == sizeof kSignature &&
        writeChunk(file.get(), "IHDR", std::array{Piece{header, sizeof header}}) &&
        writeChunk(file.get(), "IDAT",
                   std::array{Piece{kZlibHeader, sizeof kZlibHeader},
                              Piece{parts[0].packed.get(), parts[0].packedBytes},
                              Piece{parts[1].packed.get(), parts[1].packedBytes},
                              Piece{check, sizeof check}}) &&
        writeChunk(file.get(), "IEND", std::array<Piece, 0>{});
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace vftv::render
