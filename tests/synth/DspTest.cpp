// The synthesiser's building blocks: a circular track is the open performance folded onto one loop, the
// envelopes start and end at exact silence, the noise repeats with its seed, and the filters pass what
// they should.
#include "Dsp.hpp"
#include "Analysis.hpp"
#include "Instruments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrune::synth {
namespace {

TEST(Track, ACircularTrackIsTheOpenPerformanceFoldedOntoOneLoop) {
    // Two loops' worth on an open track against one loop on a circular one, with notes that ring on past
    // the loop's end: each frame of the loop is what sounds there plus what spilled over from the end.
    const std::size_t n = kSampleRate / 2;
    Track open(2 * n, false), loop(n, true);
    for (Track* t : {&open, &loop}) {
        pluck(*t, {0.0, 0.1, 72, 0.5, 0.1});
        pluck(*t, {0.45, 0.2, 79, 0.5, 0.1}); // rings 0.25 s past the loop's end
        bass(*t, {0.3, 0.3, 43, 0.4, 0.06});
        t->echo(0.1, 0.5, 2);
    }
    double spill = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(loop.samples()[i], open.samples()[i] + open.samples()[i + n], 1e-12) << i;
        spill = std::max(spill, std::abs(open.samples()[i + n]));
    }
    EXPECT_GT(spill, 0.1) << "nothing rang past the end: the case proves nothing";
}

TEST(Track, AnOpenTrackDropsWhatFallsOutsideIt) {
    Track t(10, false);
    t.add(-1, 1);
    t.add(10, 1);
    t.add(3, 0.5);
    EXPECT_EQ(t.samples(), std::vector<double>({0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0}));
    Track c(10, true);
    c.add(-1, 1);
    c.add(13, 0.5);
    EXPECT_EQ(c.samples(), std::vector<double>({0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1}));
    Track other(11, false);
    EXPECT_THROW(t.mix(other, 1), std::logic_error);
}

TEST(Envelope, StartsAndEndsAtExactSilence) {
    EXPECT_EQ(envelope(0, 0.01, 0.5, 0.1), 0);
    EXPECT_NEAR(envelope(0.005, 0.01, 0.5, 0.1), 0.5, 1e-9);
    EXPECT_EQ(envelope(0.2, 0.01, 0.5, 0.1), 1);
    EXPECT_NEAR(envelope(0.55, 0.01, 0.5, 0.1), 0.5, 1e-9);
    EXPECT_EQ(envelope(0.6, 0.01, 0.5, 0.1), 0);
    EXPECT_EQ(envelope(5, 0.01, 0.5, 0.1), 0);
    EXPECT_EQ(fadeIn(-1, 0, 1), 0);
    EXPECT_EQ(fadeOut(2, 0, 1), 0);
}

TEST(Instruments, EveryNoteAndHitStartsAndEndsAtSilence) {
    Noise noise(7);
    // Each sound alone on a track long enough to hold it whole.
    const std::vector<void (*)(Track&, Noise&)> sounds = {
        [](Track& t, Noise&) {
            pluck(t, {0, 0.3, 72, 1, 0.1});
        },
        [](Track& t, Noise&) {
            brass(t, {0, 0.3, 72, 1, 0.1});
        },
        [](Track& t, Noise& n) {
            flute(t, {0, 0.3, 72, 1, 0.1}, n, 1);
        },
        [](Track& t, Noise&) {
            bass(t, {0, 0.3, 43, 1, 0.1});
        },
        [](Track& t, Noise&) { kick(t, 0, 1); },
        [](Track& t, Noise& n) { snare(t, 0, 1, n); },
        [](Track& t, Noise& n) { hat(t, 0, 1, n); },
    };
    for (std::size_t k = 0; k < sounds.size(); ++k) {
        SCOPED_TRACE(k);
        Track track(kSampleRate, false);
        sounds[k](track, noise);
        const auto& s = track.samples();
        EXPECT_EQ(s.front(), 0);
        EXPECT_GT(peak(s), 0.05);
        // Everything after the sound's end is silence.
        std::size_t last = s.size();
        while (last > 0 && s[last - 1] == 0)
            --last;
        EXPECT_LT(last, s.size() / 2);
        EXPECT_LT(std::abs(s[last - 1]), 0.01 * peak(s));
    }
}

TEST(Noise, RepeatsWithItsSeedAndStaysInRange) {
    Noise a(42), b(42), c(43);
    double lo = 1, hi = -1, sum = 0;
    bool differs = false;
    for (int i = 0; i < 10000; ++i) {
        const double x = a.white();
        EXPECT_EQ(x, b.white());
        differs = differs || x != c.white();
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
    }
    EXPECT_TRUE(differs);
    EXPECT_GE(lo, -1);
    EXPECT_LT(hi, 1);
    EXPECT_LT(lo, -0.99);
    EXPECT_GT(hi, 0.99);
    EXPECT_NEAR(sum / 10000, 0, 0.03);
    // The sequence itself is fixed: the clips' bytes depend on it.
    EXPECT_EQ(Noise(0).bits(), 0xE220A8397B1DCDAFull);
}

TEST(Biquad, PassesAndStopsWhatItShould) {
    struct Case {
        const char* filter;
        Biquad (*make)();
        double hz;
        double lowGain, highGain; // the bounds of the gain through it
    };
    const Case cases[] = {
        {"low-pass 1 kHz, at 200 Hz", [] { return Biquad::lowPass(1000, 0.7); }, 200, 0.95, 1.05},
        {"low-pass 1 kHz, at 8 kHz", [] { return Biquad::lowPass(1000, 0.7); }, 8000, 0, 0.03},
        {"high-pass 5 kHz, at 500 Hz", [] { return Biquad::highPass(5000, 0.7); }, 500, 0, 0.02},
        {"high-pass 5 kHz, at 15 kHz", [] { return Biquad::highPass(5000, 0.7); }, 15000, 0.9, 1.1},
        {"band-pass 2 kHz, at 2 kHz", [] { return Biquad::bandPass(2000, 2); }, 2000, 0.97, 1.03},
        {"band-pass 2 kHz, at 200 Hz", [] { return Biquad::bandPass(2000, 2); }, 200, 0, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Biquad f = c.make();
        std::vector<double> out;
        for (int i = 0; i < kSampleRate / 2; ++i)
            out.push_back(f(std::sin(kTwoPi * c.hz * i / kSampleRate)));
        // Past the first tenth, where the filter settles.
        const std::vector<double> settled(out.begin() + kSampleRate / 20, out.end());
        const double gain = peak(settled);
        EXPECT_GE(gain, c.lowGain);
        EXPECT_LE(gain, c.highGain);
    }
}

} // namespace
} // namespace kestrune::synth
