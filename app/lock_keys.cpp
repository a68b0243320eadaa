/*
 * Reads Caps, Num and Scroll Lock from the X server's keyboard indicators; a build without X11
 * gives no value.
 */
#include "lock_keys.h"

#include <QGuiApplication>
#include <array>

#if defined(VFTV_HAVE_X11)
#include <X11/XKBlib.h>
#endif

namespace vftv::app {

std::optional<LockKeys> readLockKeys() {
#if defined(VFTV_HAVE_X11)
    // Null when there is no application object or Qt runs on another platform, such as Wayland.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    // Indicators are found by name once (their numbers differ between
    // keymaps); then one request a refresh reads all of them.
    static const std::array<int, 3> index = [display] {
        std::array<int, 3> found{-1, -1, -1};
        const char* const names[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};
        for (int i = 0; i < 3; ++i) {
            // True asks only for an existing atom; an unknown name gives None and leaves the index
            // at -1.
            const Atom atom = XInternAtom(display, names[i], True);
            int ndx = -1;
            if (atom != None &&
                XkbGetNamedIndicator(display, atom, &ndx, nullptr, nullptr, nullptr))
                found[i] = ndx;
        }
        return found;
    }();
    unsigned state = 0;
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    // Each indicator is one bit: index 1 with state 2 is lit. The range test keeps -1 out of the
    // shift.
    const auto lit = [state](int ndx) { return ndx >= 0 && ndx < 32 && (state >> ndx) & 1u; };
    return LockKeys{lit(index[0]), lit(index[1]), lit(index[2])};
#else
    return std::nullopt;
#endif
}

}  // namespace vftv::app
