#include "png_out.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// A file that exists is written over where it stands and cut to its new
// length once written (endWrittenOver), not emptied when opened: emptying
// frees its blocks, and ext4 then has the close wait for new ones (here 0.1
// to 5 ms to open a fax's PNG written again, against 0.03, in a render of
// about 8 ms). Nothing else differs: a failed write leaves a broken file
// either way, and the tool says so.
std::FILE* openToWriteOver(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

// Cuts what is left of the file's old content past what was written; a
// pipe or a device has none.
bool endWrittenOver(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    const off_t end = ftello(f);
    return end >= 0 && ftruncate(fileno(f), end) == 0;
}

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

// One part of the image data and its share of the zlib stream (run_deflate):
// the parts' streams, one after the other, are one deflate stream. Its rows
// are filtered a few at a time into a buffer that stays in the cache and
// deflated from there, so that no image-sized buffer is faulted in.
struct Part {
    // The rows filtered at a time: a block of run_deflate's.
    static constexpr std::size_t kChunkBytes = 32768;

    int y0 = 0;
    int y1 = 0;
    std::unique_ptr<unsigned char[]> packed;
    std::size_t packedBytes = 0;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
    bool ok = false;

    // Sets `ok`: false, with nothing to write, when `grey` and a row holds a
    // pixel that is not grey, or when memory runs out.
    void compress(const Image& im, bool grey, bool last) {
        ok = false;
        packedBytes = 0;
        adler = 1;
        const std::size_t rowBytes = 1 + static_cast<std::size_t>(im.width) * (grey ? 1 : 3);
        const int rows = y1 - y0;
        const int chunkRows = static_cast<int>(std::max<std::size_t>(1, kChunkBytes / rowBytes));
        const std::size_t chunks =
            rows == 0 ? 1 : (static_cast<std::size_t>(rows) + chunkRows - 1) / chunkRows;
        rawBytes = rowBytes * static_cast<std::size_t>(rows);
        // Neither zeroed: all written first, the output only as far as used.
        std::unique_ptr<unsigned char[]> chunk(
            new (std::nothrow) unsigned char[rowBytes * chunkRows]);
        packed.reset(
            new (std::nothrow) unsigned char[chunks * deflateRunsBound(rowBytes * chunkRows)]);
        if (!chunk || !packed) return;
        int y = y0;
        do {
            const int n = std::min(chunkRows, y1 - y);
            unsigned char* out = chunk.get();
            for (int r = 0; r < n; ++r, out += rowBytes) {
                out[0] = kFilterSub;
                if (!grey)
                    filterRgbRow(im.row(y + r), im.width, out + 1);
                else if (!filterGreyRow(im.row(y + r), im.width, out + 1))
                    return;
            }
            const std::size_t bytes = rowBytes * static_cast<std::size_t>(n);
            adler = libdeflate_adler32(adler, chunk.get(), bytes);
            y += n;
            packedBytes +=
                deflateRuns(chunk.get(), bytes, last && y == y1, packed.get() + packedBytes);
        } while (y < y1);
        ok = true;
    }
};

}  // namespace

bool writePngRgb(const std::string& path, const std::uint32_t* pixels, int width, int height,
                 int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    const Image im{pixels, width, height, stride};
    std::array<Part, kParts> parts;
    for (int p = 0; p < kParts; ++p) {
        parts[p].y0 = static_cast<int>(static_cast<std::int64_t>(height) * p / kParts);
        parts[p].y1 = static_cast<int>(static_cast<std::int64_t>(height) * (p + 1) / kParts);
    }

    // A page of greys (a fax, a grey scan, white) is written as grey: a third
    // of the bytes to compress. A part that meets a pixel of colour stops,
    // and the image is written again as RGB.
    imaging::runParts(kParts, [&](int p) { parts[p].compress(im, true, p == kParts - 1); });
    const bool grey = std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.ok; });
    if (!grey)
        imaging::runParts(kParts, [&](int p) { parts[p].compress(im, false, p == kParts - 1); });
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

    std::unique_ptr<std::FILE, FileCloser> file(openToWriteOver(path));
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
        writeChunk(file.get(), "IEND", std::array<Piece, 0>{}) && endWrittenOver(file.get());
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace vftv::render
