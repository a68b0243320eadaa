#include "decode_ahead.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <system_error>

#include "mvImage.h"
#include "platform/imaging/render/draw_pool.h"

namespace vftv {
namespace {

// Only the time no other thread wants: the thread yields to the page on
// display, and to everything else the person runs.
void lowerToIdlePriority() {
#if defined(__linux__) && defined(SCHED_IDLE)
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}

// The page and the levels its fitted draw into `fit` samples (a file is
// shown upright and fitted), so that the first draw after Right or Left only
// samples.
imaging::Status prepareFitted(imaging::DecodedImage& image, imaging::FitBox fit) {
    std::int32_t w = 0, h = 0;
    if (fit.width <= 0 || fit.height <= 0 || !mvImage::DisplaySizeOf(image, w, h))
        return image.prepareActivePage();
    std::int32_t drawW = 0, drawH = 0;
    mvImage::FittedSize(w, h, static_cast<std::int32_t>(fit.width),
                        static_cast<std::int32_t>(fit.height), 0, drawW, drawH);
    return image.prepareLevelsFor(drawW, drawH);
}

}  // namespace

DecodeAhead::DecodeAhead(Options options) : options_(options) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: nothing is decoded ahead, every take() finds nothing.
    }
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DecodeAhead::want(std::vector<std::string> paths, imaging::FitBox fit,
                       std::optional<PageOf> page) {
    std::vector<std::pair<std::string, std::int64_t>> keys;
    keys.reserve(paths.size() + 1);
    if (page) keys.emplace_back(std::move(page->path), page->page);
    for (std::string& path : paths) keys.emplace_back(std::move(path), kWholeFile);
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        std::vector<Entry> next;
        next.reserve(keys.size());
        for (auto& key : keys) {
            // Named, not bound: a lambda may not capture a structured binding (clang).
            std::string& path = key.first;
            const std::int64_t index = key.second;
            const auto same = [&](const Entry& e) { return e.path == path && e.page == index; };
            if (std::any_of(next.begin(), next.end(), same)) continue;
            auto old = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return same(e) && fitsBox(e, fit); });
            if (old != entries_.end()) {
                if (old->state == State::NoRoom) old->state = State::Pending;
                next.push_back(std::move(*old));
                entries_.erase(old);
            } else {
                Entry fresh;
                fresh.path = std::move(path);
                fresh.page = index;
                fresh.fit = fit;
                next.push_back(std::move(fresh));
            }
        }
        dropped = std::exchange(entries_, std::move(next));
        lastWant_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
    // `dropped` frees its pages here, outside the lock.
}

std::unique_ptr<imaging::DecodedImage> DecodeAhead::take(const std::string& path,
                                                          imaging::FitBox fit) {
    Entry taken;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return decoding_ != path || decodingPage_ != kWholeFile; });
        taken = takeEntry(path, kWholeFile);
    }
    changed_.notify_all();  // the budget it took is free again
    if (taken.state != State::Held || !fitsBox(taken, fit)) return nullptr;
    const std::optional<files::FileIdentity> now = files::identify(path);
    if (!now || *now != taken.identity) return nullptr;  // changed since: decoded afresh
    return std::move(taken.image);
}

std::unique_ptr<imaging::DecodedImage> DecodeAhead::takePage(const PageOf& page,
                                                              imaging::FitBox fit,
                                                              const files::FileIdentity& loaded) {
    Entry taken;
    {
        std::lock_guard lock(mutex_);
        taken = takeEntry(page.path, page.page);
    }
    changed_.notify_all();
    if (taken.state != State::Held || !fitsBox(taken, fit) || taken.identity != loaded)
        return nullptr;
    // Read from the file the page joins, and that file is still as it was.
    const std::optional<files::FileIdentity> now = files::identify(page.path);
    if (!now || *now != loaded) return nullptr;
    return std::move(taken.image);
}

std::vector<DecodeAhead::Entry>::iterator DecodeAhead::find(const std::string& path,
                                                             std::int64_t page) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.path == path && e.page == page; });
}

DecodeAhead::Entry DecodeAhead::takeEntry(const std::string& path, std::int64_t page) {
    const auto it = find(path, page);
    if (it == entries_.end()) return Entry{};
    Entry taken = std::move(*it);
    entries_.erase(it);
    return taken;
}

// A page decoded for another box is what a load for `fit` gives unless the
// box changes how it is decoded; one not decoded yet is decoded for `fit`.
bool DecodeAhead::fitsBox(const Entry& e, imaging::FitBox fit) {
    if (e.fit.width == fit.width && e.fit.height == fit.height) return true;
    return e.state == State::Held && !e.image->dependsOnFitBox();
}

std::size_t DecodeAhead::heldBytes() const {
    std::lock_guard lock(mutex_);
    return heldBytesLocked();
}

std::size_t DecodeAhead::heldBytesLocked() const {
    std::size_t bytes = 0;
    for (const Entry& e : entries_) bytes += e.bytes;
    return bytes;
}

bool DecodeAhead::keep(Entry& entry, std::unique_ptr<imaging::DecodedImage>& image,
                       std::size_t bytes, std::vector<std::unique_ptr<imaging::DecodedImage>>& freed) {
    std::size_t held = heldBytesLocked();
    // The entries after `entry` are wanted less: the last goes first.
    for (auto e = entries_.rbegin(); held + bytes > options_.budgetBytes && &*e != &entry; ++e) {
        if (e->state != State::Held) continue;
        held -= e->bytes;
        freed.push_back(std::move(e->image));
        e->bytes = 0;
        e->state = State::NoRoom;
    }
    if (held + bytes > options_.budgetBytes) return false;
    entry.state = State::Held;
    entry.image = std::move(image);
    entry.bytes = bytes;
    return true;
}

void DecodeAhead::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !thread_.joinable() || (decoding_.empty() && !nextPending()); });
}

DecodeAhead::Entry* DecodeAhead::nextPending() {
    for (Entry& e : entries_)
        if (e.state == State::Pending) return &e;
    return nullptr;
}

std::unique_ptr<imaging::DecodedImage> DecodeAhead::decode(const Entry& e) {
    using imaging::Status;
    std::unique_ptr<imaging::DecodedImage> image;
    if (e.page == kWholeFile) {
        if (imaging::DecodedImage::loadFromFile(e.path, image, e.fit) != Status::Ok || !image)
            return nullptr;
    } else {
        // Opened with no page prepared, then the page wanted.
        if (imaging::DecodedImage::openFile(e.path, image, e.fit) != Status::Ok || !image ||
            image->selectActiveFrame(imaging::kFrameDimensionPage,
                                     static_cast<std::uint32_t>(e.page)) != Status::Ok)
            return nullptr;
    }
    if (prepareFitted(*image, e.fit) != Status::Ok) return nullptr;
    return image;
}

void DecodeAhead::run() {
    if (options_.idlePriority) lowerToIdlePriority();
    const imaging::KeepHelperFree keepHelperFree;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || nextPending(); });
        if (stop_) return;
        const auto start = lastWant_ + options_.settle;
        if (std::chrono::steady_clock::now() < start) {
            changed_.wait_until(lock, start, [&] { return stop_; });
            continue;  // the files wanted may have changed meanwhile
        }
        const Entry* next = nextPending();
        Entry job;
        job.path = next->path;
        job.page = next->page;
        job.fit = next->fit;
        decoding_ = job.path;
        decodingPage_ = job.page;
        lock.unlock();

        // Identified before it is opened: a change made while it decodes shows
        // as another identity when it is taken.
        const std::optional<files::FileIdentity> identity = files::identify(job.path);
        std::unique_ptr<imaging::DecodedImage> image;
        if (identity) image = decode(job);
        const std::size_t bytes = image ? image->heldBytes() : 0;

        lock.lock();
        decoding_.clear();
        decodingPage_ = kWholeFile;
        const auto it = find(job.path, job.page);
        std::vector<std::unique_ptr<imaging::DecodedImage>> freed;
        if (it != entries_.end() && it->state == State::Pending) {
            if (!image || bytes > options_.budgetBytes)
                it->state = State::Refused;
            else if (keep(*it, image, bytes, freed))
                it->identity = *identity;
            else
                it->state = State::NoRoom;
        }
        changed_.notify_all();
        if (image || !freed.empty()) {
            // Not wanted any more, or no room: freed outside the lock.
            lock.unlock();
            image.reset();
            freed.clear();
            lock.lock();
        }
    }
}

}  // namespace vftv
