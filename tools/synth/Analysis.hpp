// Measurements of a clip that stand in for listening to it: level, peak, dominant frequency, brightness,
// how its pitch moves, which major scale its notes belong to, and whether its loop point jumps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::synth {

// Samples as fractions of full scale (32768).
std::vector<double> toUnit(const std::vector<std::int16_t>& samples);

double rms(const std::vector<double>& s);
double peak(const std::vector<double>& s);
// Decibels relative to full scale; -inf for 0.
double dbfs(double level);

// How loud s sounds, in decibels of full scale: the gated loudness of ITU-R BS.1770 (K-weighted, blocks
// above -70 dB, then the blocks within 10 dB of their mean), with blocks of 100 ms every 25 ms rather than
// 400 ms, so that the game's short clicks and knocks are measured as the ear hears a short sound. A full
// scale sine at 1 kHz reads about -3 dB. -inf for silence. Only for s at kSampleRate.
double loudness(const std::vector<double>& s);

// The frequency (Hz) of the strongest peak of the averaged spectrum of s, between minHz and maxHz, or 0 for
// silence.
double dominantFrequency(const std::vector<double>& s, int sampleRate, double minHz = 40,
                         double maxHz = 16000);

// The power-weighted mean frequency (Hz) of the spectrum of s: where its brightness lies.
double spectralCentroid(const std::vector<double>& s, int sampleRate);

struct PitchPoint {
    double seconds; // the window's middle
    double hz;      // its dominant frequency
};
// The dominant frequency of each `window`-second stretch that is at least a tenth as loud (RMS) as the
// loudest one; quieter stretches are left out.
std::vector<PitchPoint> pitchTrack(const std::vector<double>& s, int sampleRate, double window = 0.05);
// Spearman's rank correlation of the track's frequencies with time: +1 for a pitch that only rises, -1 for
// one that only falls. 0 for fewer than two points.
double pitchTrend(const std::vector<PitchPoint>& track);

struct ScaleFit {
    int tonic = 0;    // pitch class, 0 = C
    double share = 0; // the part of the pitched energy (80 Hz to 2 kHz) that falls on that scale's notes
};
// The major scale that holds most of the clip's pitched energy.
ScaleFit majorScale(const std::vector<double>& s, int sampleRate);
std::string pitchClassName(int pitchClass);

struct LoopSeam {
    int seamJump = 0;    // |first - last|: the step a loop takes from its end back to its start
    int largestJump = 0; // the largest step between neighbouring samples inside the clip
};
// For a mono clip.
LoopSeam loopSeam(const std::vector<std::int16_t>& samples);

} // namespace kestrune::synth
