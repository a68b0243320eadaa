/*
 * Copies a file page by page through PageImage's save calls, turning the pages a map names, and
 * checks with libtiff alone that a page came through unturned. The writing side stops at the first
 * Status that is not Ok and hands it to the test. The checking side opens the same page number in
 * both files and compares printed tags and still-compressed strips or tiles. Nothing is decoded
 * there, so different compressed bytes are reported even when they would decode to equal pixels.
 */
#include "rewrite_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/imaging/page_image.h"

namespace vftv::test {

namespace fs = std::filesystem;
using imaging::EncoderParameters;
using imaging::EncoderValue;
using imaging::PageImage;
using imaging::RotateFlipType;
using imaging::Status;

Tiff openPage(const fs::path& file, tdir_t page) {
    // libtiff keeps these handlers for the whole process, so its messages stay off after this
    // returns.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    Tiff t(TIFFOpen(file.c_str(), "r"));
    // A page past the last one makes TIFFSetDirectory fail; the reset closes the file, so callers
    // need only test the pointer.
    if (t && !TIFFSetDirectory(t.get(), page)) t.reset();
    return t;
}

// Angles are not normalised: 0, -90 and 450 all fall to the default and leave the page as it is.
static RotateFlipType turnFor(int angle) {
    switch (angle) {
        case 90:
            return RotateFlipType::Rotate90FlipNone;
        case 180:
            return RotateFlipType::Rotate180FlipNone;
        case 270:
            return RotateFlipType::Rotate270FlipNone;
        default:
            return RotateFlipType::RotateNoneFlipNone;
    }
}

Status rewrite(const fs::path& src, const fs::path& out,
               const std::map<std::uint32_t, int>& angles) {
    // `first` stays on frame 0 and receives the saveAdd calls, while `page` is moved through
    // frames 1 and up.
    std::unique_ptr<PageImage> first, page;
    if (Status s = PageImage::loadFromFile(src.string(), first); s != Status::Ok) return s;
    if (Status s = PageImage::loadFromFile(src.string(), page); s != Status::Ok) return s;
    const std::uint32_t count = first->frameCount();
    auto angleOf = [&](std::uint32_t i) { return angles.count(i) ? angles.at(i) : 0; };
    first->rotateFlip(turnFor(angleOf(0)));
    EncoderParameters params{EncoderValue::MultiFrame};
    if (Status s = first->saveToFile(out.string(), &params); s != Status::Ok) return s;
    for (std::uint32_t i = 1; i < count; ++i) {
        if (Status s = page->selectActiveFrame(i); s != Status::Ok) return s;
        page->rotateFlip(turnFor(angleOf(i)));
        params.saveFlag = EncoderValue::FrameDimensionPage;
        if (Status s = first->saveAdd(*page, params); s != Status::Ok) return s;
    }
    // Three pages give saveToFile, saveAdd twice, then this closing call; a single page goes from
    // saveToFile straight here.
    params.saveFlag = EncoderValue::Flush;
    return first->saveAdd(params);
}

// The directory as libtiff prints it, less the lines that name file offsets.
static std::string tagDump(TIFF* tif) {
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    TIFFPrintDirectory(tif, f, 0);
    // The stream's buffer and length are valid only once it is flushed or closed, so the close
    // comes before the copy.
    std::fclose(f);
    std::istringstream in(std::string(buf, len));
    std::free(buf);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("Directory at offset") == std::string::npos &&
            line.find("IFDOffset") == std::string::npos && line.find("SubIFD") == std::string::npos)
            kept += line + "\n";
    return kept;
}

static std::vector<std::string> rawChunks(TIFF* tif) {
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<std::string> chunks;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::string c(TIFFGetStrileByteCount(tif, i), '\0');
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, c.data(), c.size())
                                   : TIFFReadRawStrip(tif, i, c.data(), c.size());
        // A failed read returns a negative count, which would become a huge size in resize; it is
        // kept as an empty chunk.
        c.resize(got < 0 ? 0 : got);
        chunks.push_back(std::move(c));
    }
    return chunks;
}

void expectPageUnchanged(const fs::path& src, const fs::path& out, tdir_t page) {
    SCOPED_TRACE("page " + std::to_string(page));
    Tiff a = openPage(src, page), b = openPage(out, page);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(tagDump(a.get()), tagDump(b.get()));
    // EXPECT_EQ would print the binary chunks on a mismatch.
    EXPECT_TRUE(rawChunks(a.get()) == rawChunks(b.get())) << "compressed data differs";
}

}  // namespace vftv::test
