/*
 * Runs one file through an off-screen mvImage and records in a JourneyOutcome how far it got.
 * Every page shown takes its turn and zoom count from one shared Choices, so the order of the
 * draws decides what each page gets. The write-back starts from the turns those pages left behind,
 * and its result is loaded into the same image.
 */
#include "file_journey.h"

#include <filesystem>
#include <system_error>

#include "image/mvImage.h"
#include "image/rotated_writeback.h"
#include "platform/testing/test_window.h"

namespace vftv::fuzz {
namespace {

namespace fs = std::filesystem;

// Takes two bits of `choices` at a time, round and round.
class Choices {
public:
    explicit Choices(std::uint64_t bits) : bits_(bits) {}
    unsigned next() {
        const unsigned v = static_cast<unsigned>((bits_ >> shift_) & 3u);
        // After 32 draws the shift is back at 0 and the values repeat. Bits 1101 give 1 first,
        // then 3.
        shift_ = (shift_ + 2) % 64;
        return v;
    }

private:
    std::uint64_t bits_;
    unsigned shift_ = 0;
};

void showPage(mvImage& image, Choices& choices) {
    image.FitToWindow();
    image.Draw(true);
    switch (choices.next()) {
        case 1: image.RotateRight(); break;
        case 2: image.RotateLeft(); break;
        case 3: image.RotateRight(); image.RotateRight(); break;
        default: break;
    }
    image.Draw(true);
    // One to four steps. A page uses two draws, so the seventeenth page repeats the first one's
    // choices.
    const unsigned zooms = 1 + choices.next();
    for (unsigned i = 0; i < zooms; ++i) image.ZoomIn();
    image.ScrollVert(0, kScrollPageDown, 1);
    image.ScrollHorz(kScrollLineDown, 0);
    image.ScrollVert(7, kScrollThumbTrack, 1);
    image.Draw(true);
    image.ActualSize();
    image.ScrollHorz(kScrollBottom, 0);
    image.Draw(false);
    image.ZoomOut();
    image.Draw(true);
}

void emptyFolder(const fs::path& folder) {
    std::error_code ec;
    // If the folder can't be opened, the range is empty and nothing is removed.
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

JourneyOutcome runFileJourney(const std::string& path, const std::string& scratch,
                              std::uint64_t choices) {
    JourneyOutcome outcome;
    Choices pick(choices);
    testing::TestWindow window(320, 240, 17);
    mvImage image(&window);
    if (!image.Load(path)) return outcome;
    outcome.loaded = true;
    outcome.pages = image.m_nPageCount;

    const std::uint32_t shown = std::min(image.m_nPageCount, kJourneyPageLimit);
    for (std::uint32_t i = 0; i < shown; ++i) {
        if (i > 0) image.SelectPage(i);
        showPage(image, pick);
    }
    outcome.pagesShown = shown;
    // A draw is at most 3, so one of the first four pages becomes active; with three shown, 3
    // wraps to page 0.
    if (shown > 1) image.SelectPage(pick.next() % shown);
    // At least one turn, so that the write-back re-encodes a page.
    if (image.HasNoRotation()) image.RotateRight();

    const fs::path folder = fs::path(scratch) / "pages";
    const fs::path output = fs::path(scratch) / "turned.tif";
    std::error_code ec;
    fs::create_directories(folder, ec);
    outcome.writtenBack = !ec && SaveRotated(folder.string(), image, output.string());
    if (outcome.writtenBack && image.Load(output.string())) {
        outcome.reloaded = true;
        image.FitToWindow();
        image.Draw(true);
    }
    // Unloaded before the folder is emptied, as turned.tif may be the file now loaded.
    image.Unload();
    emptyFolder(scratch);
    return outcome;
}

}  // namespace vftv::fuzz
