// The synthesiser's building blocks.
#include "Dsp.hpp"

#include <stdexcept>

namespace kestrune::synth {

// Twelve semitones double the frequency, so 81 gives 880 Hz and 57 gives 220 Hz; fractional notes
// fall in between.
double noteHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// The two early returns also cover a length of zero, which becomes a plain step at `from` and
// never reaches the division.
double fadeIn(double t, double from, double length) {
    if (t <= from) return 0;
    if (t >= from + length) return 1;
    return 0.5 - 0.5 * std::cos(kPi * (t - from) / length);
}

double fadeOut(double t, double from, double length) {
    return 1 - fadeIn(t, from, length);
}

// Both `attack` and `hold` count from the note's start, so `hold` includes the attack and the
// release ends at hold + release.
double envelope(double t, double attack, double hold, double release) {
    if (t < attack) return fadeIn(t, 0, attack);
    if (t < hold) return 1;
    return fadeOut(t, hold, release);
}

// The state moves by a fixed odd step and the mixing works on a copy. Each value therefore depends
// only on the seed and on how many draws came before it, so an added or dropped draw shifts
// everything that follows.
std::uint64_t Noise::bits() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Noise::uniform(double lo, double hi) {
    // 53 random bits make a double in [0, 1).
    const double unit = static_cast<double>(bits() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * unit;
}

// Dividing by a0 here lets the per-sample step do without a division.
Biquad::Biquad(double b0, double b1, double b2, double a0, double a1, double a2)
    : b0_(b0 / a0), b1_(b1 / a0), b2_(b2 / a0), a1_(a1 / a0), a2_(a2 / a0) {}

Biquad Biquad::lowPass(double hz, double q) {
    const double w = kTwoPi * hz / kSampleRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::highPass(double hz, double q) {
    const double w = kTwoPi * hz / kSampleRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::bandPass(double hz, double q) {
    const double w = kTwoPi * hz / kSampleRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return Biquad(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

// `a` is the square root of the shelf's linear gain: 6 dB gives about 1.41, and the response at
// the top of the band is a * a, about 2, while at 0 Hz it stays 1.
Biquad Biquad::highShelf(double hz, double q, double gainDb) {
    const double a = std::pow(10.0, gainDb / 40), w = kTwoPi * hz / kSampleRate, c = std::cos(w),
                 alpha = std::sin(w) / (2 * q), r = 2 * std::sqrt(a) * alpha;
    return Biquad(a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c),
                  a * ((a + 1) + (a - 1) * c - r), (a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c),
                  (a + 1) - (a - 1) * c - r);
}

// Each call advances the filter by one sample, so one instance serves one signal, fed in time
// order. The older history values must be overwritten first, or x2_ and y2_ would receive the new
// sample.
double Biquad::operator()(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
}

void Track::add(long long frame, double value) {
    const auto n = static_cast<long long>(samples_.size());
    // An empty track has nowhere to wrap to, and the modulo below would divide by zero.
    if (n == 0) return;
    if (circular_) {
        frame %= n;
        // The remainder keeps the sign of `frame`: with 100 frames, -1 stays -1 and becomes 99
        // here.
        if (frame < 0) frame += n;
    } else if (frame < 0 || frame >= n) {
        return;
    }
    samples_[static_cast<std::size_t>(frame)] += value;
}

void Track::mix(const Track& other, double gain) {
    if (other.frames() != frames()) throw std::logic_error("mixing tracks of different lengths");
    for (std::size_t i = 0; i < samples_.size(); ++i)
        samples_[i] += gain * other.samples_[i];
}

void Track::echo(double delay, double feedback, int repeats) {
    // The copies are taken from this snapshot, because add() changes samples_ during the loop and
    // would otherwise echo the echoes.
    const std::vector<double> dry = samples_;
    const long long step = std::llround(delay * kSampleRate);
    double gain = 1;
    for (int r = 1; r <= repeats; ++r) {
        gain *= feedback;
        for (std::size_t i = 0; i < dry.size(); ++i)
            add(static_cast<long long>(i) + r * step, gain * dry[i]);
    }
}

} // namespace kestrune::synth
