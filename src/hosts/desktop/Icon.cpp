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
    // The sized SVG loader leaves the stream open, so it is closed here whether or not the drawing
    // succeeded.
    SDL_RWclose(rw);
    if (!drawn) return nullptr;
    SDL_Surface* icon = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(drawn);
    return icon;
}

SDL_Surface* drawMaskableIcon(const std::filesystem::path& logoSvg, int size, SDL_Color background) {
    // Multiplying first keeps the integer division from giving 0: a size of 192 gives 1344 / 10 =
    // 134.
    const int inner = size * 7 / 10;
    SDL_Surface* logo = drawIcon(logoSvg, inner);
    if (!logo) return nullptr;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
    if (!icon) {
        SDL_FreeSurface(logo);
        return nullptr;
    }
    // The alpha is 255 whatever `background.a` holds, so the square is opaque to its corners.
    SDL_FillRect(icon, nullptr, SDL_MapRGBA(icon->format, background.r, background.g, background.b, 255));
    // Blending lets the background show through the logo's transparent pixels instead of being
    // overwritten by them.
    SDL_SetSurfaceBlendMode(logo, SDL_BLENDMODE_BLEND);
    // At 192 the margin is (192 - 134) / 2 = 29; an odd difference leaves its spare pixel at the
    // right and bottom.
    SDL_Rect at{(size - inner) / 2, (size - inner) / 2, inner, inner};
    SDL_BlitSurface(logo, nullptr, icon, &at);
    SDL_FreeSurface(logo);
    return icon;
}

} // namespace kestrune::desktop
