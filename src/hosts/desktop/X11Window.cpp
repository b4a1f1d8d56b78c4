// Full screen under X without a window manager: found out on the root window, and done by hand.
#include "hosts/desktop/X11Window.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace kestrune::desktop {

namespace {
bool x11Of(SDL_Window* w, Display*& display, Window& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    window = info.info.x11.window;
    return display != nullptr;
}
} // namespace

bool x11HasWindowManager(SDL_Window* w) {
    Display* display = nullptr;
    Window window = 0;
    if (!x11Of(w, display, window)) return true;
    // A window manager that follows the freedesktop.org hints names its own window on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &items, &left, &data) == Success &&
                       type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return found;
}

void x11CoverTheDisplay(SDL_Window* w) {
    Display* display = nullptr;
    Window window = 0;
    SDL_Rect bounds;
    if (!x11Of(w, display, window) ||
        SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(w)), &bounds) != 0)
        return;
    XMoveResizeWindow(display, window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                      static_cast<unsigned>(bounds.h));
    XRaiseWindow(display, window);
    XFlush(display);
}

} // namespace kestrune::desktop
