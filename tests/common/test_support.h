#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vftv::test {

// ../shared beside the project (CI has it; a plain clone does not).
std::filesystem::path sharedDir();
// The corpus folder, or nothing when it is not there.
std::optional<std::filesystem::path> corpusDir();
// The vftv-render binary of this build.
std::string renderTool();

// Skips the current test, saying why, when the corpus is missing.
#define VFTV_REQUIRE_CORPUS(var)                                                   \
    const auto var##_opt = ::vftv::test::corpusDir();                              \
    if (!var##_opt) GTEST_SKIP() << "no ../shared/corpus beside the project";      \
    const std::filesystem::path var = *var##_opt

// A fresh folder under the system temporary folder, removed with everything in
// it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole files as bytes: written (replacing), read (empty when unreadable), and
// the permission bits (0 when the file cannot be examined).
void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);
unsigned modeOf(const std::filesystem::path& path);

// Runs `command` through /bin/sh; captures stdout (and stderr when asked).
struct CommandResult {
    int exitCode = -1;
    std::string out;
};
CommandResult runCommand(const std::string& command, bool withStderr = false);
// Quotes `s` for /bin/sh.
std::string shellQuote(const std::string& s);
// True when an executable exists at `path`.
bool haveTool(const std::string& path);

// An 8-bit RGB picture for comparisons.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// Page `page` of `file` as ImageMagick decodes it, auto-oriented, flattened
// over white. Nothing when ImageMagick cannot read it. `extraArgs` act on the
// page once read; `readArgs` (such as "-define quantum:...") on its reading.
std::optional<RgbImage> imageMagickPage(const std::filesystem::path& file, int page,
                                        const std::string& extraArgs = "",
                                        const std::string& readArgs = "");
// Reads a PNG (through ImageMagick).
std::optional<RgbImage> readPng(const std::filesystem::path& file);

// Mean absolute difference per channel and the largest difference.
struct Difference {
    double mean = 0;
    int max = 0;
};
Difference compare(const RgbImage& a, const RgbImage& b);

}  // namespace vftv::test
