#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/test_ui.h"
#include "platform/testing/test_window.h"
#include "tests/common/test_support.h"
#include "viewer/document.h"
#include "viewer/view.h"

namespace vftv::test {

struct PageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PageSize&) const = default;
};
void PrintTo(const PageSize& s, std::ostream* os);

// Writes an 8-bit grey TIFF with one page per size; each page's pixels differ.
void writePages(const std::filesystem::path& path, const std::vector<PageSize>& sizes);

// The pages of `path` as libtiff reads them, every strip or tile decoded;
// nothing when the file is missing, is no TIFF or any page fails to decode.
std::optional<std::vector<PageSize>> readPages(const std::filesystem::path& path);

// The file's bytes (empty when it cannot be read).
std::string fileBytes(const std::filesystem::path& path);

// Entries of a folder (names only, sorted); empty when it does not exist.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

// A folder of test files, the temporary base pointed into it, an 800 x 600
// window, the test user interface, and a document with its view.
class ViewerTest : public ::testing::Test {
  protected:
    ViewerTest();
    ~ViewerTest() override;

    // Opens `path` as the framework opens a document: path, then the view's
    // initial update.
    void open(const std::filesystem::path& path);
    // Opens the path exactly as spelled (not made absolute).
    void openSpelled(const std::string& path);

    std::string file(const std::string& name) const { return (dir / name).string(); }
    // The temporary base folder of the commits ($XDG_CACHE_HOME/Temp).
    std::filesystem::path tempBase() const { return cache.path() / "Temp"; }
    // The folder list as names relative to `dir`.
    std::vector<std::string> listedNames() const;

    TempDir dir;
    TempDir cache;
    testing::TestWindow window{800, 600, 17};
    testing::TestUserInterface ui;
    CVelloxFreeTiffViewerDoc doc;
    std::unique_ptr<CVelloxFreeTiffViewerView> view;

  private:
    std::optional<std::string> savedCacheHome_;
};

}  // namespace vftv::test
