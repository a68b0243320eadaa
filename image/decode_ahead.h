#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/imaging/decoded_image.h"

namespace vftv {

// Decodes the files a person is likely to open next (the neighbours of the
// file on display in its folder) on a thread of its own, so that Right or
// Left shows a decoded page at once. What it holds is exactly what a load
// would give: a file changed on disk since it was decoded (its identity differs)
// is not handed out, and a file that fails to load is simply not held, so the
// load that follows fails and says so as before.
//
// The thread runs at idle priority and never takes the draw pool's helper: it
// uses only what the page on display leaves unused. Its decoded pages stay
// within a memory budget; a page that does not fit is not kept.
class DecodeAhead {
  public:
    struct Options {
        std::size_t budgetBytes = std::size_t{400} << 20;
        // Idle scheduling; tests that wait for the thread turn it off, since
        // a busy machine may starve an idle thread for a long time.
        bool idlePriority = true;
        // How long the files wanted must stay the same before a decode
        // starts: the page just shown is presented first, undisturbed. An
        // idle thread that holds what the page's threads need (the memory
        // map, while it faults pages in) delayed a first paint by half a
        // second.
        std::chrono::milliseconds settle{300};
    };

    explicit DecodeAhead(Options options);
    DecodeAhead() : DecodeAhead(Options{}) {}
    // Waits for a decode in progress, then lets everything go.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // A page of a file: the one a Page Down would show.
    struct PageOf {
        std::string path;
        std::uint32_t page = 0;
    };

    // The files wanted, the likeliest first, to be loaded for a first draw
    // fitted into `fit` (see imaging::FitBox), and before them `page`, when
    // given. What is held of any other file or page, or for another box,
    // goes; the rest are decoded in this order, a likelier one taking the
    // room of a less likely one when the budget is short.
    void want(std::vector<std::string> paths, imaging::FitBox fit = {},
              std::optional<PageOf> page = std::nullopt);

    // The decoded image of `path` as loadFromFile(path, image, fit) would
    // give it, when it is held and the file is unchanged since it was
    // read; else null. Waits when `path` is being decoded.
    std::unique_ptr<imaging::DecodedImage> take(const std::string& path, imaging::FitBox fit = {});
    // The file opened apart (DecodedImage::openFile) with `page` selected and
    // prepared for a fitted draw into `fit`, when it is held and the file's
    // identity, when it was read and now, is `loaded` (the identity of the
    // file the page is to join); else null. Does not wait for a decode in
    // progress: the page is decoded afresh then.
    std::unique_ptr<imaging::DecodedImage> takePage(const PageOf& page, imaging::FitBox fit,
                                                    const files::FileIdentity& loaded);

    // Bytes the held pages take.
    std::size_t heldBytes() const;
    // Returns once nothing wanted is left to decode (tests).
    void waitUntilIdle();

  private:
    // Refused: the load failed, or the page is larger than the whole budget.
    // NoRoom: decoded, but the budget was taken by likelier files; tried
    // again when the files wanted change.
    enum class State { Pending, Held, Refused, NoRoom };
    static constexpr std::int64_t kWholeFile = -1;  // Entry::page of a file as a load gives it
    struct Entry {
        std::string path;
        std::int64_t page = kWholeFile;
        imaging::FitBox fit;
        State state = State::Pending;
        std::unique_ptr<imaging::DecodedImage> image;
        files::FileIdentity identity;  // taken before it was read
        std::size_t bytes = 0;
    };

    void run();
    Entry* nextPending();  // under mutex_
    // The entry of (path, page), or the list's end.
    std::vector<Entry>::iterator find(const std::string& path, std::int64_t page);  // under mutex_
    // Takes the entry of (path, page) out of the list; an empty entry when
    // there is none.
    Entry takeEntry(const std::string& path, std::int64_t page);  // under mutex_
    // The image of `e`: loaded, or opened with its page selected, and
    // prepared for its fitted draw; null when that fails.
    static std::unique_ptr<imaging::DecodedImage> decode(const Entry& e);
    std::size_t heldBytesLocked() const;
    static bool fitsBox(const Entry& e, imaging::FitBox fit);
    // Gives `entry` the image when the budget has room for it, making room
    // from files wanted less; what had to go is moved into `freed`.
    bool keep(Entry& entry, std::unique_ptr<imaging::DecodedImage>& image, std::size_t bytes,
              std::vector<std::unique_ptr<imaging::DecodedImage>>& freed);

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;  // in the order wanted
    std::string decoding_;        // the path the thread decodes now, if any
    std::int64_t decodingPage_ = kWholeFile;
    std::chrono::steady_clock::time_point lastWant_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vftv
