// The game's sound clips as the build made them: one valid file for each clip of the game's table, of the
// clip's length, at its loudness without clipping, silent at the ends of the clips that do not loop and
// without a seam in those that do, the same bytes on every run; and, in place of listening, what each one
// sounds like measured: which way its pitch goes, its key, where its energy lies.
#include "Clips.hpp"
#include "Analysis.hpp"
#include "Dsp.hpp"
#include "Wav.hpp"
#include "platform/Audio.hpp"
#include "scene/AssetNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace kestrune::synth {

// Test names and messages show a clip by its name.
void PrintTo(const ClipSound& clip, std::ostream* out) {
    *out << clip.name;
}

namespace {

std::string fileOf(const ClipSound& clip) {
    return std::string(KESTRUNE_SOUNDS_DIR) + "/" + clip.name + ".wav";
}

TEST(ClipTable, HoldsEveryClipOfTheGameOnce) {
    const auto& clips = clipSounds();
    EXPECT_EQ(clips.size(), sizeof(scene::Clips) / sizeof(platform::Clip));
    std::set<std::string> names;
    for (const ClipSound& clip : clips) {
        EXPECT_TRUE(names.insert(clip.name).second) << clip.name;
        EXPECT_GT(clip.seconds, 0) << clip.name;
        EXPECT_EQ(findClip(clip.name), &clip);
    }
    const scene::Clips game;
    EXPECT_EQ(findClip(game.bg.name)->seconds, game.bg.length);
    EXPECT_TRUE(findClip(game.bg.name)->loops);
    EXPECT_TRUE(findClip(game.rollingDice.name)->loops);
    EXPECT_FALSE(findClip(game.resultWin.name)->loops);
    EXPECT_EQ(findClip("no such clip"), nullptr);
    EXPECT_THROW(renderClip({"no such clip", 1.0, false}), std::invalid_argument);
}

TEST(ClipTable, TheBuildMadeAFileForEachClipAndNoOther) {
    std::set<std::string> expected, found;
    for (const ClipSound& clip : clipSounds())
        expected.insert(clip.name + ".wav");
    for (const auto& entry : std::filesystem::directory_iterator(KESTRUNE_SOUNDS_DIR))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
}

class BuiltClip : public ::testing::TestWithParam<ClipSound> {
  protected:
    void SetUp() override {
        bytes = readFile(fileOf(GetParam()));
        wav = parseWav(bytes);
        unit = toUnit(wav.samples);
    }
    std::vector<std::uint8_t> bytes;
    Wav wav;
    std::vector<double> unit;
};

TEST_P(BuiltClip, IsAWavOfTheClipsLength) {
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_NEAR(wav.seconds(), GetParam().seconds, 0.001);
}

TEST_P(BuiltClip, SitsAtItsLevelWithoutClipping) {
    const auto [low, high] = std::minmax_element(wav.samples.begin(), wav.samples.end());
    EXPECT_GT(*low, -32767);
    EXPECT_LT(*high, 32767);
    // As loud as every other clip, and its peaks well under full scale.
    EXPECT_NEAR(loudness(unit), kLoudnessDb, 0.5);
    EXPECT_LT(dbfs(peak(unit)), kLoudnessDb + kCrestDb + 3);
    EXPECT_GT(dbfs(rms(unit)), kLoudnessDb - 6) << "next to silent";
}

TEST_P(BuiltClip, EndsWithoutAClick) {
    ASSERT_FALSE(wav.samples.empty());
    if (GetParam().loops) {
        // The step from the last sample back to the first is one like any other in the clip: no larger than
        // the largest, and not among the largest hundredth either.
        const LoopSeam seam = loopSeam(wav.samples);
        EXPECT_LE(seam.seamJump, seam.largestJump);
        std::vector<int> steps;
        for (std::size_t i = 1; i < wav.samples.size(); ++i)
            steps.push_back(std::abs(wav.samples[i] - wav.samples[i - 1]));
        std::sort(steps.begin(), steps.end());
        EXPECT_LE(seam.seamJump, steps[steps.size() * 99 / 100]);
    } else {
        EXPECT_EQ(wav.samples.front(), 0);
        EXPECT_EQ(wav.samples.back(), 0);
    }
}

TEST_P(BuiltClip, IsTheSameOnEveryRun) {
    const auto first = encodeWav(renderClip(GetParam()));
    const auto second = encodeWav(renderClip(GetParam()));
    EXPECT_TRUE(first == second);
    // And the same as the build's own run of the tool, another process.
    EXPECT_TRUE(first == bytes);
}

INSTANTIATE_TEST_SUITE_P(Clips, BuiltClip, ::testing::ValuesIn(clipSounds()),
                         [](const auto& info) { return info.param.name; });

Wav built(const std::string& name) {
    const ClipSound* clip = findClip(name);
    if (!clip) throw std::invalid_argument("no clip " + name);
    return parseWav(readFile(fileOf(*clip)));
}

// The music and the effects sound equally loud at the game's volumes (all full), and the clips that can
// sound at once leave the mix room even where all their loudest samples meet: the dice thrown with its click
// while the music plays and a ladder or a snake still sounds, a click during a coin's steps, and the result
// fanfares (which stop the music) with the last step and a click.
TEST(ClipSounds, TheMusicAndTheEffectsAreLevelledAndTheirMixNeverClips) {
    const double music = loudness(toUnit(built("bg").samples));
    for (const ClipSound& clip : clipSounds()) {
        const double level = loudness(toUnit(built(clip.name).samples));
        std::printf("%-11s loudness %5.1f dB, %+4.1f dB beside the music\n", clip.name.c_str(), level,
                    level - music);
        EXPECT_NEAR(level, music, 1.0) << clip.name;
    }
    const std::vector<std::vector<std::string>> together = {
        {"bg", "buttonClick", "rollingDice", "ladderMove"},
        {"bg", "buttonClick", "rollingDice", "snakeKick"},
        {"bg", "buttonClick", "coinmove"},
        {"resultWin", "coinmove", "buttonClick"},
        {"resultLose", "coinmove", "buttonClick"},
    };
    for (const auto& clips : together) {
        double sum = 0;
        std::string names;
        for (const std::string& name : clips) {
            sum += peak(toUnit(built(name).samples));
            names += " " + name;
        }
        std::printf("peaks of%s add up to %5.1f dBFS\n", names.c_str(), dbfs(sum));
        EXPECT_LT(dbfs(sum), -1.0) << names;
    }
}

TEST(ClipSounds, FanfaresAndSlidesGoTheirWay) {
    struct Case {
        const char* clip;
        int direction; // +1 rises, -1 falls
    };
    const Case cases[] = {{"resultWin", +1}, {"ladderMove", +1}, {"resultLose", -1}, {"snakeKick", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const auto s = toUnit(built(c.clip).samples);
        const auto track = pitchTrack(s, kSampleRate);
        ASSERT_GE(track.size(), 10u);
        const double trend = pitchTrend(track), span = track.back().hz / track.front().hz;
        std::printf("%-11s pitch %4.0f Hz -> %4.0f Hz, trend %+.2f\n", c.clip, track.front().hz,
                    track.back().hz, trend);
        EXPECT_GT(c.direction * trend, 0.7);
        // From start to end the pitch moves by more than a major third (a factor of 1.26).
        EXPECT_GT(c.direction > 0 ? span : 1 / span, 1.26);
    }
}

TEST(ClipSounds, TheMusicIsInAMajorKeyAndLoudEnoughThroughout) {
    const auto s = toUnit(built("bg").samples);
    const ScaleFit fit = majorScale(s, kSampleRate);
    std::printf("bg          %.0f%% of the pitched energy in %s major\n", 100 * fit.share,
                pitchClassName(fit.tonic).c_str());
    EXPECT_GT(fit.share, 0.85);
    // No stretch of a bar (two seconds) falls quiet: the tune, bass and drums play all through.
    const std::size_t bar = 2 * kSampleRate;
    for (std::size_t from = 0; from + bar <= s.size(); from += bar) {
        const std::vector<double> stretch(s.begin() + static_cast<long>(from),
                                          s.begin() + static_cast<long>(from + bar));
        EXPECT_GT(dbfs(rms(stretch)), dbfs(rms(s)) - 6) << "the bar from " << from / kSampleRate << " s";
    }
}

TEST(ClipSounds, EffectsSitInTheirRegisters) {
    struct Case {
        const char* clip;
        double lowHz, highHz; // where the dominant frequency lies
        double minCentroid;   // how bright the whole sound is, at least
    };
    const Case cases[] = {
        {"coinmove", 300, 1500, 400},     // a wooden knock
        {"buttonClick", 800, 4000, 1200}, // a small bright click
        {"rollingDice", 200, 6000, 1500}, // clacks of noise
        {"snakeKick", 180, 1600, 200},    // a whistle from high to low
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const auto s = toUnit(built(c.clip).samples);
        const double dominant = dominantFrequency(s, kSampleRate),
                     centroid = spectralCentroid(s, kSampleRate);
        std::printf("%-11s rms %5.1f dBFS, peak %4.1f dBFS, dominant %4.0f Hz, centroid %4.0f Hz\n", c.clip,
                    dbfs(rms(s)), dbfs(peak(s)), dominant, centroid);
        EXPECT_GE(dominant, c.lowHz);
        EXPECT_LE(dominant, c.highHz);
        EXPECT_GE(centroid, c.minCentroid);
    }
}

TEST(ClipSounds, ShortEffectsAreOverQuickly) {
    // Nearly all of a knock's or a click's energy comes in its first few tens of milliseconds.
    for (const auto& [name, within] : {std::pair{"coinmove", 0.08}, std::pair{"buttonClick", 0.04}}) {
        SCOPED_TRACE(name);
        const auto s = toUnit(built(name).samples);
        double early = 0, total = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            total += s[i] * s[i];
            if (static_cast<double>(i) < within * kSampleRate) early += s[i] * s[i];
        }
        EXPECT_GT(early / total, 0.95);
    }
}

} // namespace
} // namespace kestrune::synth
