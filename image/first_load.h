#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/imaging/decoded_image.h"
#include "platform/imaging/render/page_bands.h"
#include "platform/window.h"

namespace vftv {

class LoadPreview;

// Loads the file the program was started with on a thread of its own, from
// the program's first moment, while the toolkit starts and the window is
// built: that takes about as long as decoding a large scan's first third.
// The window's load of the same file then takes what this has, showing the
// page's rows as they come while it waits.
//
// What it hands out is exactly what a load would give: a file changed on
// disk since it was read is not handed out, nor a page whose decode depends
// on the window's size (a JPEG page, decoded reduced to fit); a file that
// fails to load is not held, so the load that follows fails and says so as
// before.
class FirstLoad final : private imaging::PageBandsListener {
  public:
    // When the load starts: at once, or (tests) once take is called, so
    // that all of it happens while the window waits.
    enum class Start { Now, WhenAsked };
    // `path` as the document keeps it (absolute, normalised).
    explicit FirstLoad(std::string path, Start start = Start::Now);
    // Waits for the thread.
    ~FirstLoad();
    FirstLoad(const FirstLoad&) = delete;
    FirstLoad& operator=(const FirstLoad&) = delete;

    // The image loadFromFile(path, image, fit) would give, whatever the
    // fit, when `path` is the file this loads and the file's identity is
    // `identity` (taken by the caller before it asked) as it was when read;
    // else null, and the caller loads the file itself. Waits for the load, meanwhile showing
    // the rows decoded into `window` (which the calling thread owns) as
    // LoadPreview does. Only the first call can take anything: what is not
    // taken then is let go.
    std::unique_ptr<imaging::DecodedImage> take(const std::string& path,
                                                const std::optional<files::FileIdentity>& identity,
                                                Window* window);

    // Returns once the load has ended (tests).
    void waitUntilDone();

  private:
    void run();
    // On the loading thread: draws a look when the window waits for one.
    void bandsDecoded(const imaging::PageBands& bands) override;

    const std::string path_;
    const Start start_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<imaging::DecodedImage> image_;  // when loaded and as a load gives it
    std::optional<files::FileIdentity> identity_;   // taken before it was read
    bool done_ = false;
    bool asked_ = false;              // take has been called
    bool unwanted_ = false;           // for another file
    LoadPreview* preview_ = nullptr;  // the waiting window's, while it waits
    bool lookDrawn_ = false;          // a look waits to be presented
    std::vector<imaging::PixelRect> lookAreas_;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace vftv
