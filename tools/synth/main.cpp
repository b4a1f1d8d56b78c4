// kestrune-synth: renders the game's sound clips into WAV files, and measures WAV files in place of a
// listener.
#include "Analysis.hpp"
#include "Clips.hpp"
#include "Wav.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace kestrune::synth;

// Printed to standard error when the arguments fit no command; run() has to be kept in step with
// this text.
const char* const kUsage = "usage: kestrune-synth write NAME FILE   render the game's clip NAME into FILE\n"
                           "       kestrune-synth all DIR           render every clip into DIR/NAME.wav\n"
                           "       kestrune-synth list              name, seconds and looping of every clip\n"
                           "       kestrune-synth analyse FILE...   level, peak, dominant frequency, pitch\n";

std::string clipNames() {
    std::string names;
    for (const ClipSound& clip : clipSounds())
        names += (names.empty() ? "" : ", ") + clip.name;
    return names;
}

// The clip is rendered and encoded in memory before writeFile opens anything, so a failure up to
// there leaves an existing file untouched. An unknown name lists the valid ones in its error.
void write(const std::string& name, const std::string& path) {
    const ClipSound* clip = findClip(name);
    if (!clip) throw std::runtime_error("no clip named \"" + name + "\"; the clips are " + clipNames());
    writeFile(path, encodeWav(renderClip(*clip)));
}

// Formats into a string, so the precision is set for one number and std::cout keeps its own
// settings, which the list command relies on for its seconds. For example, 3.14159 with 2 decimals
// gives 3.14.
std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

void analyse(const std::string& path) {
    const Wav wav = parseWav(readFile(path));
    std::vector<std::int16_t> mono;
    // Takes the first channel of each frame and doesn't average the others in, so the measurements
    // below describe that channel alone. The step is at least 1 because parseWav refuses a file
    // without channels.
    for (std::size_t i = 0; i < wav.samples.size(); i += static_cast<std::size_t>(wav.channels))
        mono.push_back(wav.samples[i]);
    const auto s = toUnit(mono);
    const auto track = pitchTrack(s, wav.sampleRate);
    const ScaleFit scale = majorScale(s, wav.sampleRate);
    const LoopSeam seam = loopSeam(mono);
    std::cout << path << ": " << fixed(wav.seconds(), 4) << " s, " << wav.sampleRate << " Hz, "
              << wav.channels << (wav.channels == 1 ? " channel" : " channels") << "\n  rms "
              << fixed(dbfs(rms(s)), 1) << " dBFS, peak " << fixed(dbfs(peak(s)), 1) << " dBFS, loudness "
              << fixed(loudness(s), 1) << " dB, dominant " << fixed(dominantFrequency(s, wav.sampleRate), 0)
              << " Hz, centroid " << fixed(spectralCentroid(s, wav.sampleRate), 0) << " Hz\n  pitch trend "
              << fixed(pitchTrend(track), 2) << " over " << track.size() << " windows:";
    // At most a dozen points of the track, spread over it.
    const std::size_t every = track.size() / 12 + 1;
    // The 1 added to the step keeps it above zero for a short or empty track and holds the count
    // to twelve: 30 windows give a step of 3 and 10 points, 100 give a step of 9 and 12 points.
    for (std::size_t i = 0; i < track.size(); i += every)
        std::cout << " " << fixed(track[i].seconds, 2) << "s:" << fixed(track[i].hz, 0);
    std::cout << "\n  most in the scale of " << pitchClassName(scale.tonic) << " major ("
              << fixed(100 * scale.share, 0) << "% of the pitched energy); loop seam " << seam.seamJump
              << ", largest step " << seam.largestJump << "\n";
}

// Each command needs its exact number of arguments, except analyse, which takes one file or more;
// anything else prints the usage and returns 2. Failures inside a command arrive as exceptions
// instead.
int run(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "write") {
        write(args[1], args[2]);
    } else if (args.size() == 2 && args[0] == "all") {
        // Clips are written one at a time, so an error partway ends the run but keeps the files
        // already finished.
        for (const ClipSound& clip : clipSounds())
            write(clip.name, args[1] + "/" + clip.name + ".wav");
    } else if (args.size() == 1 && args[0] == "list") {
        for (const ClipSound& clip : clipSounds())
            std::cout << clip.name << " " << clip.seconds << (clip.loops ? " loop" : "") << "\n";
    } else if (args.size() >= 2 && args[0] == "analyse") {
        // The first file that can't be read or parsed ends the run, and the files after it are not
        // measured.
        for (std::size_t i = 1; i < args.size(); ++i)
            analyse(args[i]);
    } else {
        std::cerr << kUsage;
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // The program's own name is skipped, so args[0] is the command.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // The message goes to standard error, apart from any results, and status 1 tells a failed
        // command from the 2 of wrong usage.
        std::cerr << "kestrune-synth: " << e.what() << "\n";
        return 1;
    }
}
