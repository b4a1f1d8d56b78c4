// How each clip is made, and the finishing every clip gets: fades, its loudness and 16-bit samples.
#include "Clips.hpp"

#include "Analysis.hpp"
#include "Dsp.hpp"
#include "Instruments.hpp"
#include "scene/AssetNames.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace kestrune::synth {
namespace {

// ---- bg: a light tune in C major for the loop, 16 bars of 4 beats with a tempo that fills the clip ----

struct Step {
    double beats;
    int midi; // 0: a rest
};

// A chord: the bass's root and three tones around middle C for the broken chords.
struct Chord {
    int root, low, mid, high;
};

constexpr Chord kC{48, 60, 64, 67}, kG{43, 59, 62, 67}, kAm{45, 60, 64, 69}, kF{41, 60, 65, 69};

struct Bar {
    Chord chord;
    std::vector<Step> melody;
};

const std::vector<Bar>& tune() {
    static const std::vector<Bar> bars = {
        {kC, {{1, 76}, {0.5, 79}, {0.5, 76}, {1, 72}, {1, 74}}},
        {kG, {{1.5, 74}, {0.5, 71}, {1, 67}, {1, 71}}},
        {kAm, {{1, 72}, {0.5, 76}, {0.5, 72}, {1, 69}, {1, 72}}},
        {kF, {{1.5, 77}, {0.5, 76}, {2, 74}}},

        {kC, {{1, 76}, {0.5, 79}, {0.5, 76}, {1, 72}, {1, 74}}},
        {kG, {{1.5, 74}, {0.5, 79}, {1, 79}, {1, 77}}},
        {kF, {{1, 76}, {0.5, 77}, {0.5, 76}, {1, 74}, {1, 72}}},
        {kG, {{3, 74}, {1, 0}}},

        {kAm, {{1, 81}, {0.5, 79}, {0.5, 76}, {1, 72}, {1, 76}}},
        {kF, {{1, 77}, {1, 81}, {1.5, 84}, {0.5, 81}}},
        {kC, {{1, 79}, {0.5, 76}, {0.5, 79}, {1, 84}, {1, 79}}},
        {kG, {{1.5, 79}, {0.5, 77}, {2, 74}}},

        {kC, {{1, 76}, {0.5, 79}, {0.5, 76}, {1, 72}, {1, 74}}},
        {kG, {{1.5, 74}, {0.5, 71}, {1, 67}, {1, 71}}},
        {kF, {{1, 72}, {1, 77}, {1, 81}, {1, 77}}},
        {kG, {{1, 79}, {1, 74}, {1, 71}, {1, 74}}},
    };
    return bars;
}

// The track is circular: notes still ringing at the end sound on at the start, so the loop has no seam.
void renderMusic(Track& out) {
    const auto& bars = tune();
    const double beat = static_cast<double>(out.frames()) / kSampleRate / (4.0 * bars.size());
    Noise noise(0x6B657374'72756E65ull);
    Track melody(out.frames(), out.circular());
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const Bar& bar = bars[b];
        const double t0 = 4 * beat * b;

        double at = 0;
        for (const Step& step : bar.melody) {
            if (step.midi)
                pluck(melody, {t0 + at * beat, 0.85 * step.beats * beat, double(step.midi), 0.5, 0.1}, 0.9,
                      2.5);
            at += step.beats;
        }
        if (at != 4)
            throw std::logic_error("bar " + std::to_string(b + 1) + " of the tune is not four beats long");

        const int broken[] = {bar.chord.low, bar.chord.mid, bar.chord.high, bar.chord.mid};
        for (int e = 0; e < 8; ++e)
            pluck(out, {t0 + e * beat / 2, 0.45 * beat, double(broken[e % 4]), 0.15, 0.08}, 0.5, 4);

        const Step bassLine[] = {{1.5, 0}, {0.5, 0}, {1, 7}, {1, 12}};
        at = 0;
        for (const Step& step : bassLine) {
            bass(out,
                 {t0 + at * beat, 0.8 * step.beats * beat, double(bar.chord.root + step.midi), 0.4, 0.06});
            at += step.beats;
        }

        kick(out, t0, 0.5);
        kick(out, t0 + 2 * beat, 0.5);
        if (b % 4 == 3) kick(out, t0 + 2.5 * beat, 0.35);
        snare(out, t0 + beat, 0.14, noise);
        snare(out, t0 + 3 * beat, 0.14, noise);
        if (b + 1 == bars.size()) snare(out, t0 + 3.5 * beat, 0.1, noise);
        for (int e = 0; e < 8; ++e)
            hat(out, t0 + e * beat / 2, e % 2 ? 0.08 : 0.05, noise);
    }
    melody.echo(0.75 * beat, 0.3, 2);
    out.mix(melody, 1);
}

// ---- the short clips ----

// A coin steps one cell: a soft knock on wood, a few damped modes over a low pop.
void renderCoinMove(Track& out) {
    Noise noise(0xC017);
    Biquad tick = Biquad::bandPass(3000, 1);
    double popPhase = 0;
    out.addSound(0.002, 0.2, [&](double t) {
        const double wood = std::exp(-t / 0.03) * std::sin(kTwoPi * 620 * t) +
                            0.45 * std::exp(-t / 0.016) * std::sin(kTwoPi * 1480 * t) +
                            0.2 * std::exp(-t / 0.008) * std::sin(kTwoPi * 2750 * t);
        const double pop = 0.6 * std::exp(-t / 0.02) * std::sin(popPhase);
        popPhase += kTwoPi * (200 + 180 * std::exp(-t / 0.012)) / kSampleRate;
        const double knock = 0.5 * std::exp(-t / 0.0015) * tick(noise.white());
        return fadeIn(t, 0, 0.0006) * fadeOut(t, 0.15, 0.05) * (wood + pop + knock);
    });
}

// A button: a short bright click.
void renderButtonClick(Track& out) {
    Noise noise(0xC11C);
    Biquad snap = Biquad::bandPass(4000, 1.2);
    out.addSound(0.002, 0.09, [&](double t) {
        const double v = std::exp(-t / 0.006) * std::sin(kTwoPi * 2300 * t) +
                         0.5 * std::exp(-t / 0.012) * std::sin(kTwoPi * 1150 * t) +
                         0.6 * std::exp(-t / 0.0012) * snap(noise.white());
        return fadeIn(t, 0, 0.0003) * fadeOut(t, 0.06, 0.03) * v;
    });
}

// A cheerful rising fanfare in C, landing on a held chord.
void renderWin(Track& out) {
    const Note rise[] = {{0.01, 0.10, 67, 0.5, 0.05},  {0.15, 0.10, 72, 0.5, 0.05},
                         {0.29, 0.10, 76, 0.5, 0.05},  {0.43, 0.22, 79, 0.5, 0.06},
                         {0.72, 0.10, 76, 0.45, 0.05}, {0.86, 0.10, 79, 0.5, 0.05}};
    for (const Note& n : rise)
        brass(out, n);
    const double held = 1.0, hold = 1.35, release = 0.5;
    brass(out, {held, hold, 84, 0.6, release});
    for (const int midi : {72, 76, 79})
        brass(out, {held, hold, double(midi), 0.2, release});
    brass(out, {held, hold, 48, 0.3, release});
    int i = 0;
    for (const int midi : {88, 91, 96})
        pluck(out, {held + 0.12 + 0.1 * i++, 0.3, double(midi), 0.12, 0.1}, 0.3, 4);
}

// A gentle falling phrase on a soft flute, coming to rest on A over a quiet chord.
void renderLose(Track& out) {
    Noise noise(0x105E);
    const Note fall[] = {{0.02, 0.40, 76, 0.5, 0.12},
                         {0.52, 0.40, 74, 0.5, 0.12},
                         {1.02, 0.40, 72, 0.5, 0.12},
                         {1.52, 0.32, 71, 0.5, 0.12}};
    for (const Note& n : fall)
        flute(out, n, noise);
    const double last = 1.95, hold = 0.55, release = 0.4;
    flute(out, {last, hold, 69, 0.55, release}, noise, 0.6);
    flute(out, {last, hold, 57, 0.12, release}, noise);
    flute(out, {last, hold, 60, 0.1, release}, noise);
    flute(out, {last, hold, 64, 0.08, release}, noise);
}

// A coin slides down a snake: a slide whistle falling from high to low over a soft hiss.
void renderSnake(Track& out) {
    Noise noise(0x5A4E);
    const double start = 0.005, length = static_cast<double>(out.frames()) / kSampleRate - 0.02;
    const double glide = length - 0.2, release = 0.25;
    double phase = 0;
    out.addSound(start, length, [&](double t) {
        const double hz = 1500 * std::pow(220.0 / 1500.0, std::min(t / glide, 1.0)) *
                          (1 + 0.012 * std::sin(kTwoPi * 7 * t));
        const double v = std::sin(phase) + 0.1 * std::sin(2 * phase);
        phase += kTwoPi * hz / kSampleRate;
        return 0.6 * envelope(t, 0.03, length - release, release) * v;
    });
    Biquad hiss = Biquad::highPass(3500, 0.7);
    out.addSound(start, length, [&](double t) {
        return 0.12 * envelope(t, 0.02, length - release, release) * std::exp(-t / 0.35) *
               hiss(noise.white());
    });
}

// A coin climbs a ladder: a plucked major scale up an octave, a note per rung.
void renderLadder(Track& out) {
    const int scale[] = {72, 74, 76, 77, 79, 81, 83, 84};
    for (int i = 0; i < 8; ++i) {
        const bool last = i == 7;
        const Note note{0.01 + 0.13 * i, last ? 0.45 : 0.1, double(scale[i]), 0.5, last ? 0.2 : 0.1};
        pluck(out, note, 0.8, 3);
        pluck(out, {note.start, note.seconds, note.midi - 12, 0.18, note.release}, 0.5, 3);
    }
}

// Dice rattling in a cup: clacks of filtered noise at uneven times, over a faint rumble. Both are
// circular, so the clip loops without a seam.
void renderDice(Track& out) {
    Noise noise(0xD1CE);
    const double length = static_cast<double>(out.frames()) / kSampleRate;
    const int clacks = static_cast<int>(std::lround(length / 0.032));
    for (int i = 0; i < clacks; ++i) {
        const double at = (i + noise.uniform(-0.3, 0.3)) * length / clacks;
        const double gain = noise.uniform(0.35, 1.0), body = noise.uniform(280, 520);
        const int hits = noise.uniform(0, 1) < 0.3 ? 2 : 1;
        for (int h = 0; h < hits; ++h) {
            Biquad ring = Biquad::bandPass(noise.uniform(1800, 4800), 2.5);
            const double g = h ? 0.5 * gain : gain;
            out.addSound(at + 0.008 * h, 0.04, [&](double t) {
                const double v = 2 * std::exp(-t / 0.004) * ring(noise.white()) +
                                 0.35 * std::exp(-t / 0.008) * std::sin(kTwoPi * body * t);
                return g * fadeIn(t, 0, 0.0003) * fadeOut(t, 0.03, 0.01) * v;
            });
        }
    }
    // Filtered noise over two rounds of the clip: the filter settles in the first, and the second, now
    // periodic, is kept.
    Biquad rumble = Biquad::lowPass(900, 0.7);
    std::vector<double> round(out.frames());
    for (int pass = 0; pass < 2; ++pass)
        for (double& v : round)
            v = rumble(noise.white());
    for (std::size_t i = 0; i < round.size(); ++i)
        out.add(static_cast<long long>(i), 0.05 * round[i]);
}

// Holds the clip's peaks to at most kCrestDb above its loudness, so that short clacks and snaps do not
// take the mix's headroom: a gain that falls within a millisecond before a peak that would pass the ceiling
// and comes back over 30 ms. The gain never lets a sample pass the ceiling.
double crestDb(const std::vector<double>& s) {
    double top = 0;
    for (const double v : s)
        top = std::max(top, std::abs(v));
    return dbfs(top) - loudness(s);
}

void limitPeaks(std::vector<double>& s) {
    const double ceiling = std::pow(10.0, (loudness(s) + kCrestDb) / 20);
    const std::size_t n = s.size(), ahead = kSampleRate / 1000;
    std::vector<double> need(n);
    for (std::size_t i = 0; i < n; ++i)
        need[i] = std::abs(s[i]) > ceiling ? ceiling / std::abs(s[i]) : 1.0;
    // The least gain needed from each sample to `ahead` samples later, then its mean over the `ahead`
    // samples before: at each sample no more than that sample needs, and without a step.
    std::vector<double> least(n);
    for (std::size_t i = 0; i < n; ++i) {
        double m = 1;
        for (std::size_t k = i; k < std::min(n, i + ahead + 1); ++k)
            m = std::min(m, need[k]);
        least[i] = m;
    }
    const double back = 1 - std::exp(-1.0 / (0.03 * kSampleRate));
    double gain = 1, sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += least[i];
        if (i > ahead) sum -= least[i - ahead - 1];
        const double smooth = (sum + static_cast<double>(i < ahead ? ahead - i : 0)) / (ahead + 1);
        gain = std::min(smooth, gain + (1 - gain) * back);
        s[i] *= gain;
    }
}

using Renderer = void (*)(Track&);

struct Entry {
    platform::Clip scene::Clips::*clip;
    bool loops;
    Renderer render;
};

constexpr Entry kEntries[] = {
    {&scene::Clips::bg, true, renderMusic},
    {&scene::Clips::coinmove, false, renderCoinMove},
    {&scene::Clips::resultWin, false, renderWin},
    {&scene::Clips::resultLose, false, renderLose},
    {&scene::Clips::buttonClick, false, renderButtonClick},
    {&scene::Clips::snakeKick, false, renderSnake},
    {&scene::Clips::ladderMove, false, renderLadder},
    {&scene::Clips::rollingDice, true, renderDice},
};
static_assert(sizeof(scene::Clips) == std::size(kEntries) * sizeof(platform::Clip),
              "every clip of scene::Clips needs an entry here");

const Entry& entryOf(const ClipSound& clip) {
    const auto& sounds = clipSounds();
    for (std::size_t i = 0; i < sounds.size(); ++i)
        if (sounds[i].name == clip.name) return kEntries[i];
    throw std::invalid_argument("the game has no clip named \"" + clip.name + "\"");
}

} // namespace

const std::vector<ClipSound>& clipSounds() {
    static const std::vector<ClipSound> sounds = [] {
        const scene::Clips clips;
        std::vector<ClipSound> out;
        for (const Entry& e : kEntries) {
            const platform::Clip& clip = clips.*(e.clip);
            out.push_back({clip.name, clip.length, e.loops});
        }
        return out;
    }();
    return sounds;
}

const ClipSound* findClip(const std::string& name) {
    for (const ClipSound& clip : clipSounds())
        if (clip.name == name) return &clip;
    return nullptr;
}

std::size_t frameCount(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kSampleRate));
}

Wav renderClip(const ClipSound& clip) {
    const Entry& entry = entryOf(clip);
    Track track(frameCount(clip.seconds), entry.loops);
    entry.render(track);
    auto& s = track.samples();
    if (!entry.loops) {
        // Whatever the sound does, the clip starts and ends at silence.
        const double length = static_cast<double>(s.size()) / kSampleRate;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            s[i] *= fadeIn(t, 0, 0.001) * fadeOut(t, length - 0.01, 0.01 - 1.0 / kSampleRate);
        }
    }
    if (!std::isfinite(loudness(s))) throw std::logic_error("clip \"" + clip.name + "\" came out silent");
    // Holding the peaks takes loudness too, most from the short clicks, so the ceiling is set again from what
    // is left until it holds.
    for (int round = 0; round < 8 && crestDb(s) > kCrestDb + 0.25; ++round)
        limitPeaks(s);
    const double level = loudness(s);
    if (!std::isfinite(level)) throw std::logic_error("clip \"" + clip.name + "\" came out silent");
    const double scale = std::pow(10.0, (kLoudnessDb - level) / 20) * 32767;
    double peak = 0;
    for (const double v : s)
        peak = std::max(peak, std::abs(v * scale));
    if (peak >= 32767)
        throw std::logic_error("clip \"" + clip.name +
                               "\" would clip at its loudness: its peaks are too high");
    Wav wav;
    wav.sampleRate = kSampleRate;
    wav.channels = 1;
    wav.samples.reserve(s.size());
    for (const double v : s)
        wav.samples.push_back(
            static_cast<std::int16_t>(std::clamp<long long>(std::llround(v * scale), -32767, 32767)));
    return wav;
}

} // namespace kestrune::synth
