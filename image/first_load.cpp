#include "first_load.h"

#include <chrono>
#include <utility>

#include "load_preview.h"

namespace vftv {

FirstLoad::FirstLoad(std::string path, Start start)
    : path_(std::move(path)), start_(start), thread_([this] { run(); }) {}

FirstLoad::~FirstLoad() {
    if (thread_.joinable()) thread_.join();
}

void FirstLoad::waitUntilDone() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
}

void FirstLoad::run() {
    using imaging::DecodedImage;
    if (start_ == Start::WhenAsked) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return asked_; });
    }
    // Identified before it is opened: a change made while it decodes shows
    // as another identity when it is taken.
    // Only a regular file: opening a named pipe would wait for a writer.
    std::optional<files::FileIdentity> identity;
    if (files::opensForReading(path_)) identity = files::identify(path_);
    std::unique_ptr<DecodedImage> image;
    // A page decoded to fit needs the window's size, not known yet: the
    // window's own load decodes it (a JPEG page is quick to decode reduced).
    if (identity && DecodedImage::openFile(path_, image, {}) == imaging::Status::Ok && image &&
        !image->dependsOnFitBox()) {
        image->finishLoad(this);
    } else {
        image.reset();
    }
    std::unique_lock lock(mutex_);
    if (!unwanted_) {
        image_ = std::move(image);
        identity_ = identity;
    }
    done_ = true;
    changed_.notify_all();
    lock.unlock();
    image.reset();  // asked for another file meanwhile: let go here, not under the lock
}

void FirstLoad::bandsDecoded(const imaging::PageBands& bands) {
    std::lock_guard lock(mutex_);
    // The window's thread waits in take (it owns the backing surface and
    // touches it only to present a look drawn here).
    if (!preview_ || lookDrawn_) return;
    if (preview_->drawIfDue(bands, lookAreas_)) {
        lookDrawn_ = true;
        changed_.notify_all();
    }
}

std::unique_ptr<imaging::DecodedImage> FirstLoad::take(
    const std::string& path, const std::optional<files::FileIdentity>& identity, Window* window) {
    std::unique_lock lock(mutex_);
    if (asked_) return nullptr;
    asked_ = true;
    changed_.notify_all();
    if (path != path_) {
        // Another file: what was loaded goes now, what is loading when done.
        unwanted_ = true;
        std::unique_ptr<imaging::DecodedImage> unwanted = std::move(image_);
        lock.unlock();
        return nullptr;
    }
    // Rows decoded so far show at once: the window has just come up.
    const std::chrono::milliseconds now(0);
    LoadPreview preview(window, LoadPreview::Pace{now, std::chrono::milliseconds(60),
                                                  std::chrono::milliseconds(250)});
    if (window) preview_ = &preview;
    for (;;) {
        changed_.wait(lock, [&] { return done_ || lookDrawn_; });
        if (lookDrawn_) {
            // Presented on this thread while the load goes on.
            const std::vector<imaging::PixelRect> areas = lookAreas_;
            lock.unlock();
            window->presentNow(areas);
            lock.lock();
            preview.presented();
            lookDrawn_ = false;
            continue;
        }
        break;
    }
    preview_ = nullptr;
    std::unique_ptr<imaging::DecodedImage> image = std::move(image_);
    if (!image || !identity || !identity_ || *identity != *identity_) return nullptr;
    return image;
}

}  // namespace vftv
