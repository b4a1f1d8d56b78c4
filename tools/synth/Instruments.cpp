// The instruments: additive tones with their envelopes, and filtered-noise percussion.
#include "Instruments.hpp"

#include <algorithm>

namespace kestrune::synth {
namespace {

// Partials above this are left out: they would only alias.
constexpr double kHighestPartial = 16000;

// A vibrato that fades in after `delay` seconds: a frequency factor close to 1.
double vibrato(double t, double delay, double rate, double depth) {
    return 1 + depth * fadeIn(t, delay, 0.25) * std::sin(kTwoPi * rate * t);
}

} // namespace

void pluck(Track& track, const Note& note, double brightness, double decay) {
    const double hz = noteHz(note.midi);
    static constexpr double partials[] = {1.0, 0.42, 0.2, 0.09, 0.04};
    const double length = note.seconds + note.release;
    track.addSound(note.start, length, [&](double t) {
        double v = 0;
        // The bound of 5 matches the table, and the loop ends at the first partial that is too
        // high: at 4000 Hz, the fourth lands on 16000 and only three sound.
        for (int k = 1; k <= 5 && k * hz < kHighestPartial; ++k) {
            // The fundamental ignores `brightness`, so 0 leaves a plain sine rather than silence.
            const double weight = k == 1 ? 1.0 : partials[k - 1] * brightness;
            // Higher partials die sooner: with a decay of 3 the first fades at 3 per second and
            // the fifth at 3 * 4.2 = 12.6.
            v += weight * std::exp(-t * decay * (1 + 0.8 * (k - 1))) * std::sin(kTwoPi * k * hz * t);
        }
        return note.gain * envelope(t, 0.004, note.seconds, note.release) * v;
    });
}

void brass(Track& track, const Note& note) {
    const double hz = noteHz(note.midi);
    double phase = 0;
    track.addSound(note.start, note.seconds + note.release, [&](double t) {
        // The tone opens up in the first tens of milliseconds, then settles.
        const double dullness = 0.35 + 0.9 * std::exp(-t / 0.05);
        // `dullness` falls from 1.25 towards 0.35, so the second harmonic starts at a weight of
        // about 0.14 and grows to about 0.35.
        double v = 0;
        for (int k = 1; k <= 12 && k * hz < kHighestPartial; ++k)
            v += std::exp(-(k - 1) * dullness) / k * std::sin(k * phase);
        // The phase is summed frame by frame because the frequency changes; this relies on
        // addSound calling in order. It advances after use, so the tone begins at sin(0).
        phase += kTwoPi * hz * vibrato(t, 0.3, 5.5, 0.005) / kSampleRate;
        return note.gain * envelope(t, 0.025, note.seconds, note.release) * v;
    });
}

// Each frame draws one value from the shared `noise`, so the order in which notes are rendered
// decides which noise each one gets.
void flute(Track& track, const Note& note, Noise& noise, double glide) {
    const double hz = noteHz(note.midi), length = note.seconds + note.release;
    // The breath noise is centred an octave above the note.
    Biquad breath = Biquad::bandPass(2 * hz, 2);
    double phase = 0;
    track.addSound(note.start, length, [&](double t) {
        const double v = std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.04 * std::sin(3 * phase) +
                         0.25 * breath(noise.white());
        // The bend is even in semitones: a glide of 2 is one semitone down halfway and two at the
        // end, a factor of about 0.89. A length of zero renders no frames, so it never divides
        // here.
        const double bend = std::pow(2.0, -glide * t / length / 12);
        phase += kTwoPi * hz * bend * vibrato(t, 0.2, 4.8, 0.006) / kSampleRate;
        return note.gain * envelope(t, 0.06, note.seconds, note.release) * v;
    });
}

void bass(Track& track, const Note& note) {
    const double hz = noteHz(note.midi);
    track.addSound(note.start, note.seconds + note.release, [&](double t) {
        const double w = kTwoPi * hz * t;
        const double v = std::sin(w) + 0.35 * std::sin(2 * w) + 0.12 * std::sin(3 * w);
        // The extra decay runs even while the note is held, leaving about 37% after 0.6 seconds.
        return note.gain * envelope(t, 0.006, note.seconds, note.release) * std::exp(-t / 0.6) * v;
    });
}

void kick(Track& track, double start, double gain) {
    double phase = 0;
    const double length = 0.4;
    track.addSound(start, length, [&](double t) {
        // The pitch drops from 148 Hz towards 48 Hz, passing about 85 Hz after 25 ms.
        const double hz = 48 + 100 * std::exp(-t / 0.025);
        const double v = std::sin(phase);
        phase += kTwoPi * hz / kSampleRate;
        return gain * fadeIn(t, 0, 0.0015) * fadeOut(t, length - 0.05, 0.05) * std::exp(-t / 0.13) * v;
    });
}

// Filtered noise carries the tail, while the 185 Hz tone beneath it fades faster. The noise is
// drawn for the full 0.3 seconds even where an open track drops the frames, so later sounds get
// the same noise wherever this hit lands.
void snare(Track& track, double start, double gain, Noise& noise) {
    Biquad body = Biquad::bandPass(1800, 0.8);
    const double length = 0.3;
    track.addSound(start, length, [&](double t) {
        const double v = body(noise.white()) * std::exp(-t / 0.07) +
                         0.35 * std::sin(kTwoPi * 185 * t) * std::exp(-t / 0.04);
        return gain * fadeIn(t, 0, 0.001) * fadeOut(t, length - 0.05, 0.05) * v;
    });
}

void hat(Track& track, double start, double gain, Noise& noise) {
    Biquad sizzle = Biquad::highPass(7000, 0.7);
    const double length = 0.09;
    track.addSound(start, length, [&](double t) {
        const double v = sizzle(noise.white()) * std::exp(-t / 0.018);
        // By the time the last 20 ms begin the decay has left about 2%, and the fade takes that
        // remainder to zero.
        return gain * fadeIn(t, 0, 0.0005) * fadeOut(t, length - 0.02, 0.02) * v;
    });
}

} // namespace kestrune::synth
