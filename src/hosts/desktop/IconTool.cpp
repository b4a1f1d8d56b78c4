// kestrune-icon: draws the game's icon from the logo's SVG into a PNG of a given size, for the icon theme's
// fixed sizes at build time.
#include "hosts/desktop/Icon.hpp"

#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrune-icon LOGO.svg SIZE OUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "kestrune-icon: a size is 16 to 1024 pixels, not %s\n", argv[2]);
        return 2;
    }
    SDL_Surface* icon = kestrune::desktop::drawIcon(argv[1], size);
    if (!icon) {
        std::fprintf(stderr, "kestrune-icon: %s cannot be drawn: %s\n", argv[1], SDL_GetError());
        return 1;
    }
    const int saved = IMG_SavePNG(icon, argv[3]);
    SDL_FreeSurface(icon);
    if (saved != 0) {
        std::fprintf(stderr, "kestrune-icon: %s cannot be written: %s\n", argv[3], IMG_GetError());
        return 1;
    }
    return 0;
}
