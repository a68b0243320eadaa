#pragma once

#include <optional>

namespace vftv::app {

struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

// The keyboard's lock state, where the window system tells it (X11); nothing
// elsewhere.
std::optional<LockKeys> readLockKeys();

}  // namespace vftv::app
