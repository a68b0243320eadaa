#include "lock_keys.h"

#include <QGuiApplication>

#if defined(VFTV_HAVE_X11)
#include <X11/XKBlib.h>
#endif

namespace vftv::app {

std::optional<LockKeys> readLockKeys() {
#if defined(VFTV_HAVE_X11)
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    // Indicators are looked up by name: their numbers differ between keymaps.
    const auto lit = [display](const char* name) {
        const Atom atom = XInternAtom(display, name, True);
        Bool on = False;
        return atom != None &&
               XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
    };
    return LockKeys{lit("Caps Lock"), lit("Num Lock"), lit("Scroll Lock")};
#else
    return std::nullopt;
#endif
}

}  // namespace vftv::app
