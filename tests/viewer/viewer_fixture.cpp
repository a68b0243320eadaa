/*
 * Gives the viewer tests their files, their ways of looking at the disk, and a view wired to a
 * test window. The constructor points XDG_CACHE_HOME at a temporary folder before it creates the
 * view, and the destructor restores it after the view is gone. open() hands the view its path
 * through the document, while openSpelled() replaces the view with one bound to a fixed path. The
 * free functions write TIFF pages and read them back through libtiff, so tests can judge results
 * from the disk.
 */
#include "viewer_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/common/tiff_fixtures.h"

namespace vftv::test {

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise show raw bytes.
void PrintTo(const PageSize& s, std::ostream* os) {
    *os << s.width << "x" << s.height;
}

void writePages(const std::filesystem::path& path, const std::vector<PageSize>& sizes) {
    std::vector<FixturePage> pages;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        FixturePage p;
        p.width = sizes[i].width;
        p.height = sizes[i].height;
        p.rowsPerStrip = 16;
        // Shifts the pattern from page to page: pixel (1, 1) is 7 + 13 = 20 on the first page and
        // 73 on the second.
        const auto seed = static_cast<std::uint32_t>(i * 53);
        p.sample = [seed](std::uint32_t x, std::uint32_t y, std::uint16_t) {
            return (x * 7 + y * 13 + seed) & 0xff;
        };
        pages.push_back(std::move(p));
    }
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(writeFixtureTiff(path, pages));
}

std::optional<std::vector<PageSize>> readPages(const std::filesystem::path& path) {
    // The handlers are process-wide; clearing them keeps files that are meant to fail from
    // printing to stderr.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return std::nullopt;
    std::vector<PageSize> pages;
    bool ok = true;
    do {
        PageSize s;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height)) {
            ok = false;
            break;
        }
        const bool tiled = TIFFIsTiled(tif);
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        // At least one byte, so that buffer.data() is usable even when libtiff reports a size of
        // 0.
        std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max<tmsize_t>(size, 1)));
        for (std::uint32_t i = 0; i < count && ok; ++i) {
            const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                     : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
            ok = n >= 0;
        }
        pages.push_back(s);
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    if (!ok) return std::nullopt;
    return pages;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // With an error code, a missing folder ends the loop at once instead of throwing.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ViewerTest::ViewerTest() {
    // The optional keeps "not set" apart from "set but empty", so the destructor knows whether to
    // restore or unset.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) savedCacheHome_ = old;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    view =
        std::make_unique<CVelloxFreeTiffViewerView>(&window, [this] { return doc.GetPathName(); });
    doc.AddView(view.get());
}

ViewerTest::~ViewerTest() {
    // The document was given a raw pointer, so the view is taken off it before being destroyed.
    doc.RemoveView(view.get());
    view.reset();
    if (savedCacheHome_)
        ::setenv("XDG_CACHE_HOME", savedCacheHome_->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

void ViewerTest::open(const std::filesystem::path& path) {
    doc.SetPathName(path.string());
    view->OnInitialUpdate();
}

void ViewerTest::openSpelled(const std::string& path) {
    doc.RemoveView(view.get());
    view = std::make_unique<CVelloxFreeTiffViewerView>(&window, [path] { return path; });
    doc.AddView(view.get());
    view->OnInitialUpdate();
}

std::vector<std::string> ViewerTest::listedNames() const {
    std::vector<std::string> names;
    // Paths outside `dir` stay whole, so a stray entry shows up in a comparison.
    const std::string prefix = dir.path().string() + "/";
    for (const std::string& f : view->m_arrFiles)
        names.push_back(f.rfind(prefix, 0) == 0 ? f.substr(prefix.size()) : f);
    return names;
}

}  // namespace vftv::test
