// The game's window title and icon, and the icon's pictures for the desktop's icon theme.
#pragma once
#include <SDL.h>

#include <filesystem>
#include <string>

namespace kestrune::desktop {

// The window's title: the game's name, and the profile's beside it unless it is the default profile, so
// that two players' windows on one desktop are told apart.
std::string windowTitle(const std::string& profile);

// The logo drawn at `size` x `size` pixels, 32-bit RGBA; nullptr, with SDL's error, when it cannot be.
// The caller frees it.
SDL_Surface* drawIcon(const std::filesystem::path& logoSvg, int size);
// The icon a phone may cut to its own shape (a circle, a rounded square): the logo at 70 % of the size, in
// the middle of a square of `background`, so that it stays whole inside the central circle of 80 %.
SDL_Surface* drawMaskableIcon(const std::filesystem::path& logoSvg, int size, SDL_Color background);

} // namespace kestrune::desktop
