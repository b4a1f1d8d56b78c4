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

// Every clip's loudest sample sits at this level.
constexpr double kPeakDbfs = -3.0;

// The number of frames of a clip that lasts `seconds`, at kSampleRate.
std::size_t frameCount(double seconds);
// The finished mono clip: kSampleRate, 16 bits, its peak at kPeakDbfs. The same on every run.
Wav renderClip(const ClipSound& clip);

} // namespace kestrune::synth
