// Building blocks of the synthesiser: seeded noise, filters, envelopes, and a track that sounds are added
// into, circular for the clips that loop.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune::synth {

constexpr int kSampleRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

// Frequency of a MIDI note number: A4 = 69 = 440 Hz.
double noteHz(double midi);

// Raised-cosine ramps, 0 at `from` and 1 at `from + length` (fadeIn) or the other way round (fadeOut);
// outside the ramp they hold their end values.
double fadeIn(double t, double from, double length);
double fadeOut(double t, double from, double length);

// A note's loudness: a raised-cosine attack, held until `hold`, then a raised-cosine release to exactly 0.
double envelope(double t, double attack, double hold, double release);

// A splitmix64 generator: the same seed gives the same noise on every build and every platform.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint64_t bits();
    // Uniform in [lo, hi).
    double uniform(double lo, double hi);
    // Uniform in [-1, 1).
    double white() { return uniform(-1, 1); }

  private:
    std::uint64_t state_;
};

// A two-pole filter (the RBJ cookbook forms), starting at rest.
class Biquad {
  public:
    static Biquad lowPass(double hz, double q);
    static Biquad highPass(double hz, double q);
    // Unit gain at the centre frequency.
    static Biquad bandPass(double hz, double q);
    // Lifts (or, with a negative gain, lowers) everything above `hz` by `gainDb`.
    static Biquad highShelf(double hz, double q, double gainDb);
    double operator()(double x);

  private:
    Biquad(double b0, double b1, double b2, double a0, double a1, double a2);
    double b0_, b1_, b2_, a1_, a2_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A mono buffer of a fixed number of frames. A circular track wraps whatever is added past its end round to
// its start, so a clip rendered into it loops without a seam, as if it were played on and on; an open
// track drops what falls past its end.
class Track {
  public:
    Track(std::size_t frames, bool circular) : samples_(frames, 0.0), circular_(circular) {}

    std::size_t frames() const { return samples_.size(); }
    bool circular() const { return circular_; }
    const std::vector<double>& samples() const { return samples_; }
    std::vector<double>& samples() { return samples_; }

    void add(long long frame, double value);
    // Adds `sound(t)` from `start` seconds on, for `length` seconds; `sound` is called once per frame with
    // t = 0, 1/rate, 2/rate, ... in order, so it may keep state such as an oscillator's phase.
    template <class Sound> void addSound(double start, double length, Sound&& sound) {
        const long long first = std::llround(start * kSampleRate);
        const long long count = std::llround(length * kSampleRate);
        for (long long i = 0; i < count; ++i)
            add(first + i, sound(static_cast<double>(i) / kSampleRate));
    }
    // Adds `other` times `gain`, frame by frame; both tracks have the same length.
    void mix(const Track& other, double gain);
    // Adds `repeats` copies of the track as it is now, each `delay` seconds after the one before and
    // `feedback` times as loud.
    void echo(double delay, double feedback, int repeats);

  private:
    std::vector<double> samples_;
    bool circular_;
};

} // namespace kestrune::synth
