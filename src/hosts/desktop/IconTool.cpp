// kestrune-icon: draws the game's icon from the logo's SVG into a PNG of a given size, for the icon theme's
// fixed sizes and the browser version's app icons at build time; "maskable" draws the one a phone cuts to
// its own shape, on the page's theme colour.
#include "hosts/desktop/Icon.hpp"

#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const bool maskable = argc == 5 && std::string(argv[4]) == "maskable";
    if (argc != 4 && !maskable) {
        std::fprintf(stderr, "usage: kestrune-icon LOGO.svg SIZE OUT.png [maskable]\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "kestrune-icon: a size is 16 to 1024 pixels, not %s\n", argv[2]);
        return 2;
    }
    // The page's theme colour (src/hosts/web/page), which the installed app's splash shows too.
    const SDL_Color theme{0x10, 0x20, 0x2e, 255};
    SDL_Surface* icon = maskable ? kestrune::desktop::drawMaskableIcon(argv[1], size, theme)
                                 : kestrune::desktop::drawIcon(argv[1], size);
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
