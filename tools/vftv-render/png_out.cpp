#include "png_out.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace vftv::render {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool writePngRgb(const std::string& path, const std::uint32_t* pixels, int width, int height,
                 int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A page of greys (a fax, a grey scan, white) is written as grey: a third
    // of the bytes to compress.
    bool grey = true;
    for (int y = 0; y < height && grey; ++y) {
        const std::uint32_t* src = pixels + static_cast<std::size_t>(stride) * y;
        std::uint32_t differ = 0;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = src[x];
            differ |= ((p >> 16) ^ p) | ((p >> 8) ^ p);
        }
        grey = (differ & 0xFF) == 0;
    }
    const int channels = grey ? 1 : 3;
    // Allocated before setjmp, so a longjmp out of libpng leaves nothing to leak.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * channels);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The "sub" filter and run-length deflate at the fastest level: a few times
    // smaller than raw on pages with white margins, at a fraction of the
    // default's cost (RLE beat level 1's string matching on both counts on
    // faxes, scans and photos).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = pixels + static_cast<std::size_t>(stride) * y;
        png_byte* out = row.data();
        if (grey) {
            for (int x = 0; x < width; ++x) out[x] = static_cast<png_byte>(src[x]);
        } else {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = src[x];
                out[0] = static_cast<png_byte>(p >> 16);
                out[1] = static_cast<png_byte>(p >> 8);
                out[2] = static_cast<png_byte>(p);
                out += 3;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

}  // namespace vftv::render
