// The measurements that stand in for listening, on signals whose answers are known: they tell a rising
// pitch from a falling one, a major scale from a chromatic cluster, and a seamless loop from one that jumps.
#include "Analysis.hpp"
#include "Dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrune::synth {
namespace {

// A sine of `hz` for `seconds` at `level` of full scale.
std::vector<double> tone(double hz, double seconds, double level = 0.5) {
    std::vector<double> s(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = level * std::sin(kTwoPi * hz * static_cast<double>(i) / kSampleRate);
    return s;
}

std::vector<double> notes(const std::vector<int>& midis, double each) {
    std::vector<double> s;
    for (const int m : midis) {
        const auto t = tone(noteHz(m), each);
        s.insert(s.end(), t.begin(), t.end());
    }
    return s;
}

std::vector<std::int16_t> pcm(const std::vector<double>& s) {
    std::vector<std::int16_t> out;
    for (const double v : s)
        out.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
    return out;
}

TEST(Analysis, LevelsOfASine) {
    const auto s = tone(1000, 0.5, 0.5);
    EXPECT_NEAR(peak(s), 0.5, 1e-3);
    EXPECT_NEAR(rms(s), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(dbfs(0.5), -6.02, 0.01);
    EXPECT_EQ(rms({}), 0);
    EXPECT_TRUE(std::isinf(dbfs(0)));
}

// Loudness weighs what the ear hears: a full-scale 1 kHz sine reads about -3 dB as in BS.1770, treble counts
// more than the middle and deep bass less, silence around a sound does not make it quieter, and a sound
// shorter than a block (a twentieth of a second) reads quieter by its share of one, as the ear hears it.
TEST(Analysis, LoudnessOfKnownSignals) {
    EXPECT_NEAR(loudness(tone(1000, 1, 1.0)), -3.0, 0.4);
    EXPECT_NEAR(loudness(tone(1000, 1, 0.1)), -23.0, 0.4);
    EXPECT_GT(loudness(tone(6000, 1, 0.1)), loudness(tone(1000, 1, 0.1)) + 3);
    EXPECT_LT(loudness(tone(30, 1, 0.1)), loudness(tone(1000, 1, 0.1)) - 3);
    auto padded = std::vector<double>(kSampleRate, 0.0);
    const auto middle = tone(1000, 1, 0.1);
    padded.insert(padded.end(), middle.begin(), middle.end());
    padded.resize(padded.size() + kSampleRate, 0.0);
    EXPECT_NEAR(loudness(padded), loudness(middle), 0.5);
    EXPECT_NEAR(loudness(tone(1000, 0.05, 0.1)), loudness(tone(1000, 1, 0.1)) - 3, 0.5);
    EXPECT_TRUE(std::isinf(loudness(std::vector<double>(1000, 0.0))));
}

TEST(Analysis, DominantFrequencyFindsTheLoudestTone) {
    for (const double hz : {98.0, 440.0, 1234.0, 5000.0}) {
        SCOPED_TRACE(hz);
        auto s = tone(hz, 0.4, 0.5);
        const auto quiet = tone(hz * 1.5, 0.4, 0.1);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] += quiet[i];
        EXPECT_NEAR(dominantFrequency(s, kSampleRate), hz, hz * 0.01);
    }
    // Shorter than one analysis frame.
    EXPECT_NEAR(dominantFrequency(tone(2300, 0.05), kSampleRate), 2300, 23);
    EXPECT_EQ(dominantFrequency(std::vector<double>(5000, 0.0), kSampleRate), 0);
}

TEST(Analysis, CentroidIsHigherForABrighterSound) {
    const double low = spectralCentroid(tone(300, 0.3), kSampleRate);
    const double high = spectralCentroid(tone(3000, 0.3), kSampleRate);
    EXPECT_NEAR(low, 300, 30);
    EXPECT_NEAR(high, 3000, 100);
}

TEST(Analysis, PitchTrendTellsRisingFromFallingAndLeavesOutSilence) {
    auto up = notes({60, 62, 64, 65, 67, 69, 71, 72}, 0.1);
    const auto down = notes({72, 71, 69, 67, 65, 64, 62, 60}, 0.1);
    const auto flat = notes({67, 67, 67, 67}, 0.1);
    EXPECT_GT(pitchTrend(pitchTrack(up, kSampleRate)), 0.9);
    EXPECT_LT(pitchTrend(pitchTrack(down, kSampleRate)), -0.9);
    EXPECT_NEAR(pitchTrend(pitchTrack(flat, kSampleRate)), 0, 0.5);

    // Silence after the scale adds no points to the track.
    const auto points = pitchTrack(up, kSampleRate).size();
    up.resize(up.size() + kSampleRate / 2, 0.0);
    const auto track = pitchTrack(up, kSampleRate);
    EXPECT_EQ(track.size(), points);
    EXPECT_NEAR(track.front().hz, noteHz(60), 6);
    EXPECT_NEAR(track.back().hz, noteHz(72), 6);
    EXPECT_EQ(pitchTrend({}), 0);
}

TEST(Analysis, MajorScaleNamesTheKeyAndTellsAClusterApart) {
    const auto gMajor = notes({67, 69, 71, 72, 74, 76, 78, 79}, 0.2);
    const ScaleFit fit = majorScale(gMajor, kSampleRate);
    // G major and E minor share their notes; the fit names the major one.
    EXPECT_EQ(pitchClassName(fit.tonic), "G");
    EXPECT_GT(fit.share, 0.9);
    const auto cluster = notes({60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71}, 0.2);
    EXPECT_LT(majorScale(cluster, kSampleRate).share, 0.7);
}

TEST(Analysis, LoopSeamOfWholeAndCutCycles) {
    // 440 Hz fills 0.1 s with 44 whole cycles: the loop runs on smoothly.
    const LoopSeam whole = loopSeam(pcm(tone(440, 0.1)));
    EXPECT_LE(whole.seamJump, whole.largestJump);
    // Three quarters of a cycle more ends at the trough of the wave: the loop jumps.
    const LoopSeam cut = loopSeam(pcm(tone(440, 0.1 + 0.75 / 440)));
    EXPECT_GT(cut.seamJump, cut.largestJump);
    EXPECT_EQ(loopSeam({}).seamJump, 0);
}

} // namespace
} // namespace kestrune::synth
