// The colours of the controls and of the captions on them, and the contrast between two colours by WCAG
// 2's relative luminance, so that every caption can be checked to read on every face of its control.
#pragma once
#include "platform/SceneObject.hpp"

#include <SDL.h>

#include <array>

namespace kestrune::desktop {

// The game's gold (a winning control, the last cell, the meter's middle) and red (the meter's top, the
// snakes' tongues).
inline constexpr SDL_Color gold{255, 212, 70, 255}, red{214, 72, 64, 255};

// A control's face lightens towards its top edge by this factor of `shade`.
inline constexpr float buttonTopLight = 1.12f;

// A control's colour by its role.
SDL_Color buttonColour(platform::Style::Tone tone);
// The colour of a caption on a control of that role: dark letters on the light faces, white on the dark.
SDL_Color captionColour(platform::Style::Tone tone);
// Whether the caption takes a drop shadow (white letters do, dark ones do not).
bool captionShadowed(platform::Style::Tone tone);
// The factor of `shade` by which a pressed control darkens: less under dark letters, which it must not
// swallow, more under white ones.
float buttonPressed(platform::Style::Tone tone);
// Every colour a control of that role shows under its caption: its gradient's top and bottom, raised and
// pressed.
std::array<SDL_Color, 4> buttonFaces(platform::Style::Tone tone);

double relativeLuminance(SDL_Color c);
// From 1 (the same) to 21 (black on white); 4.5 is the least for normal text (WCAG 2, level AA).
double contrastRatio(SDL_Color a, SDL_Color b);

} // namespace kestrune::desktop
