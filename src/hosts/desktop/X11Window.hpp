// What SDL leaves undone for a window under X without a window manager.
#pragma once
#include <SDL.h>

namespace kestrune::desktop {

// Whether a window manager runs on the window's X display (true for a window that is not X's).
bool x11HasWindowManager(SDL_Window* window);
// Moves and sizes the window over its display, as a window manager does for a full-screen window.
void x11CoverTheDisplay(SDL_Window* window);

} // namespace kestrune::desktop
