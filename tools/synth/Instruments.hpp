// The synthesiser's instruments. Each adds one note or one hit into a track, shaped so that it starts and
// ends at silence: nothing clicks.
#pragma once
#include "Dsp.hpp"

namespace kestrune::synth {

struct Note {
    double start = 0;   // seconds
    double seconds = 0; // held this long, then released
    double midi = 60;
    double gain = 1;
    double release = 0.08;
};

// A plucked, music-box-like tone that dies away; `brightness` 0..1 sets how much of the upper partials
// sounds, `decay` how fast the fundamental fades (per second).
void pluck(Track& track, const Note& note, double brightness = 1, double decay = 3);
// A brass-like tone: many harmonics, brighter at the attack, with a slow vibrato when held.
void brass(Track& track, const Note& note);
// A soft, breathy flute-like tone with vibrato; `glide` bends it down that many semitones over its length.
void flute(Track& track, const Note& note, Noise& noise, double glide = 0);
// A round bass tone.
void bass(Track& track, const Note& note);

// Percussion: a soft kick drum, a brushed snare and a closed hi-hat.
void kick(Track& track, double start, double gain);
void snare(Track& track, double start, double gain, Noise& noise);
void hat(Track& track, double start, double gain, Noise& noise);

} // namespace kestrune::synth
