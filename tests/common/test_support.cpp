/*
 * Gives tests temporary folders, whole-file access, shell commands and picture comparison.
 * Pictures take one path: imageMagickPage and readPng quote the file name and hand it to
 * readMagick, which runs convert through runCommand and parses the PPM it prints into an RgbImage;
 * compare then measures two of those. A picture that cannot be had is an empty optional, so
 * callers check it before comparing.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace vftv::test {

std::filesystem::path sharedDir() { return std::filesystem::path(VFTV_SHARED_DIR); }

std::optional<std::filesystem::path> corpusDir() {
    const auto dir = sharedDir() / "corpus";
    if (std::filesystem::exists(dir / "MANIFEST.tsv")) return dir;
    return std::nullopt;
}

std::string renderTool() { return VFTV_RENDER_TOOL; }

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto p = std::filesystem::temp_directory_path() /
                 ("vftv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        // True only when this call made the folder, so one that already exists is passed over and
        // another name is tried.
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission away; give it back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The walk does not yield path_ itself, so it gets its permissions here; removing entries
    // needs write access to the folder that holds them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    // The mask drops the file type and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens it
// again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

CommandResult runCommand(const std::string& command, bool withStderr) {
    CommandResult r;
    const std::string cmd = command + (withStderr ? " 2>&1" : "");
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // The output is read to its end first, or the child could block on a full pipe while pclose
    // waits for it.
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool haveTool(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

namespace {

// Reads ImageMagick's "WIDTH HEIGHT" header line followed by raw RGB.
std::optional<RgbImage> readMagick(const std::string& input, const std::string& args) {
    if (!haveTool("/usr/bin/convert")) return std::nullopt;
    const std::string cmd = "/usr/bin/convert " + input + " " + args +
                            " -background white -alpha remove -alpha off -depth 8"
                            " -set comment '' ppm:- 2>/dev/null";
    const CommandResult r = runCommand(cmd);
    if (r.exitCode != 0 || r.out.size() < 2 || r.out[0] != 'P' || r.out[1] != '6')
        return std::nullopt;
    std::istringstream in(r.out);
    // The header may hold comment lines ("#", ImageMagick writes one even for
    // an empty comment) between its fields.
    auto skipComments = [&in] {
        while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    };
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    in >> magic;
    skipComments();
    in >> w;
    skipComments();
    in >> h;
    skipComments();
    in >> maxv;
    // Exactly one whitespace byte ends the header; skipping more would eat first pixels whose
    // value happens to be a space or newline.
    in.get();
    if (w <= 0 || h <= 0 || maxv != 255) return std::nullopt;
    RgbImage img;
    img.width = w;
    img.height = h;
    // The cast comes first so the product is not computed in int, which 40000 x 40000 x 3 would
    // overflow.
    img.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(img.rgb.size())) return std::nullopt;
    return img;
}

}  // namespace

std::optional<RgbImage> imageMagickPage(const std::filesystem::path& file, int page,
                                        const std::string& extraArgs,
                                        const std::string& readArgs) {
    // The page suffix counts from 0 and sits inside the quotes, so the shell does not take the
    // brackets for a pattern.
    return readMagick(
        readArgs + " " + shellQuote(file.string() + "[" + std::to_string(page) + "]"),
        "-auto-orient " + extraArgs);
}

std::optional<RgbImage> readPng(const std::filesystem::path& file) {
    return readMagick(shellQuote(file.string()), "");
}

Difference compare(const RgbImage& a, const RgbImage& b) {
    Difference d;
    // Pictures of different sizes count as wholly different, so a tolerance below 255 rejects
    // them.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) {
        d.mean = 255;
        d.max = 255;
        return d;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const int diff = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        sum += diff;
        if (diff > d.max) d.max = diff;
    }
    // Samples 10, 20, 30 against 10, 26, 30 sum to 6, so the mean is 2 and the maximum 6. Empty
    // pictures give 0 instead of 0 / 0.
    d.mean = a.rgb.empty() ? 0 : sum / static_cast<double>(a.rgb.size());
    return d;
}

}  // namespace vftv::test
