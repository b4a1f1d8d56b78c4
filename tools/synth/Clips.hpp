// Every sound clip the game plays, and the synthesiser's rendering of each. The names and lengths come
// from the game's own table, scene::Clips, so the files and the game's timing cannot drift apart.
#pragma once
#include "Wav.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::synth {

struct ClipSound {
    std::string name;
    double seconds = 0;
    // Played on a loop: rendered so that its end runs on into its start without a seam, and not faded.
    bool loops = false;
};

// In the order of scene::Clips.
const std::vector<ClipSound>& clipSounds();
// nullptr for a name the game has no clip for.
const ClipSound* findClip(const std::string& name);

// Every clip sounds as loud as every other: its loudness (see loudness() in Analysis.hpp) is this many dB
// of full scale. The level leaves the mixer room for the clips that can sound at once, which the game adds
// at full volume: the music, a click, the dice and a ladder's climb together peak below -1 dBFS even where
// all their loudest samples meet.
constexpr double kLoudnessDb = -26.0;
// The synthesiser holds each clip's peaks to about this far above its loudness as it makes it.
constexpr double kCrestDb = 12.0;

// The number of frames of a clip that lasts `seconds`, at kSampleRate.
std::size_t frameCount(double seconds);
// The finished mono clip: kSampleRate, 16 bits, at kLoudnessDb. The same on every run.
Wav renderClip(const ClipSound& clip);

} // namespace kestrune::synth
