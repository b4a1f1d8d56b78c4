// Control colours and caption contrast.
#include "hosts/desktop/Palette.hpp"

#include "hosts/desktop/Drawing.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::desktop {

using Tone = platform::Style::Tone;

namespace {
const SDL_Color darkInk = rgba(28, 22, 30), white = rgba(255, 255, 255);

// captionColour, captionShadowed and buttonPressed all ask this one test, so letters, shadow and
// darkening agree for a role; a tone not listed here counts as dark.
bool lightFace(Tone t) {
    return t == Tone::main || t == Tone::on || t == Tone::off || t == Tone::win;
}

// Undoes the sRGB curve, since luminance adds up linear light: 10 takes the straight part, 10 /
// 255 / 12.92 = 0.003, and 255 gives 1.
double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

SDL_Color buttonColour(Tone t) {
    switch (t) {
    case Tone::on:
        return rgba(58, 168, 92); // green
    case Tone::off:
        return rgba(150, 150, 160); // grey
    case Tone::quiet:
        return rgba(70, 86, 114); // slate
    case Tone::danger:
        return rgba(184, 50, 44); // red
    case Tone::win:
        return gold;
    case Tone::main:
        break;
    }
    return rgba(242, 158, 38); // amber
}

SDL_Color captionColour(Tone t) {
    return lightFace(t) ? darkInk : white;
}

bool captionShadowed(Tone t) {
    return !lightFace(t);
}

float buttonPressed(Tone t) {
    return lightFace(t) ? 0.9f : 0.8f;
}

// The order is raised top, raised bottom, pressed top, pressed bottom, by the same shades as
// ScenePainter::addButton; change both together.
std::array<SDL_Color, 4> buttonFaces(Tone t) {
    const SDL_Color raised = buttonColour(t), pressed = shade(raised, buttonPressed(t));
    return {shade(raised, buttonTopLight), raised, shade(pressed, buttonTopLight), pressed};
}

double relativeLuminance(SDL_Color c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrastRatio(SDL_Color a, SDL_Color b) {
    // Ordering the two makes the arguments interchangeable, and 0.05 keeps the divisor above zero:
    // white with black is 1.05 / 0.05 = 21.
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kestrune::desktop
