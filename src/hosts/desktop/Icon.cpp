// The icon is the logo's SVG drawn by SDL2_image at the size asked for.
#include "hosts/desktop/Icon.hpp"

#include <SDL_image.h>

namespace kestrune::desktop {

std::string windowTitle(const std::string& profile) {
    if (profile.empty() || profile == "default") return "Kestrune";
    return "Kestrune \u2014 " + profile;
}

SDL_Surface* drawIcon(const std::filesystem::path& logoSvg, int size) {
    SDL_RWops* rw = SDL_RWFromFile(logoSvg.c_str(), "rb");
    if (!rw) return nullptr;
    SDL_Surface* drawn = IMG_LoadSizedSVG_RW(rw, size, size);
    SDL_RWclose(rw);
    if (!drawn) return nullptr;
    SDL_Surface* icon = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(drawn);
    return icon;
}

} // namespace kestrune::desktop
