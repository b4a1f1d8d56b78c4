// Audio channels: whether a channel sounds, worked out from game time and the clip, and what the device
// is told.
#include "platform/Audio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::unit {
namespace {

using platform::AudioChannel;
using platform::AudioDevice;
using platform::Clip;
using platform::Clock;

// Writes down every report as text.
class RecordingDevice : public AudioDevice {
  public:
    void played(int channel, const Clip& clip, float volume, bool loop) override {
        events.push_back("play " + std::to_string(channel) + " " + clip.name + " " +
                         std::to_string(static_cast<int>(volume * 100)) + (loop ? " loop" : ""));
    }
    void stopped(int channel) override { events.push_back("stop " + std::to_string(channel)); }
    std::vector<std::string> events;
};

class AudioChannelTest : public ::testing::Test {
  protected:
    Clock clock;
    RecordingDevice device;
    Clip click{"click", 1.0};
    Clip music{"music", 2.0};
    AudioChannel channel{3, clock, device};

    void advance(double seconds) {
        // Quarter-second frames add up exactly.
        for (double t = 0; t < seconds - 1e-12; t += 0.25)
            clock.beginFrame(0.25);
    }
};

TEST_F(AudioChannelTest, PlaysForTheLengthOfItsClipInGameTime) {
    channel.clip = &click;
    channel.volume = 0.5f;
    EXPECT_FALSE(channel.isPlaying());
    advance(0.5);
    channel.play();
    EXPECT_EQ(device.events, std::vector<std::string>{"play 3 click 50"});
    struct Check {
        double after; // seconds since play
        bool playing;
    };
    for (const Check c : {Check{0.0, true}, Check{0.75, true}, Check{1.0, false}, Check{3.0, false}}) {
        while (clock.now() < 0.5 + c.after - 1e-12)
            clock.beginFrame(0.25);
        EXPECT_EQ(channel.isPlaying(), c.playing) << c.after << " s after play";
    }
    EXPECT_EQ(device.events.size(), 1u) << "running out is not a stop the device is told of";
}

TEST_F(AudioChannelTest, LoopingChannelPlaysUntilStopped) {
    channel.clip = &music;
    channel.loop = true;
    channel.play();
    advance(600);
    EXPECT_TRUE(channel.isPlaying());
    channel.stop();
    EXPECT_FALSE(channel.isPlaying());
    EXPECT_EQ(device.events, (std::vector<std::string>{"play 3 music 100 loop", "stop 3"}));
}

// The device was told to loop: clearing the flag afterwards does not silence it, so the stop that follows
// is reported even when the clip's own length has long run out.
TEST_F(AudioChannelTest, ALoopWhoseFlagIsClearedIsStillReportedStopped) {
    channel.clip = &click;
    channel.loop = true;
    channel.play();
    advance(5);
    channel.loop = false;
    channel.stop();
    EXPECT_EQ(device.events, (std::vector<std::string>{"play 3 click 100 loop", "stop 3"}));
    channel.stop();
    EXPECT_EQ(device.events.size(), 2u) << "a second stop is not reported";
}

TEST_F(AudioChannelTest, PlayWhilePlayingStartsAgainFromTheBeginning) {
    channel.clip = &click;
    channel.play();
    advance(0.75);
    channel.play();
    advance(0.5); // 1.25 s after the first play, 0.5 s after the second
    EXPECT_TRUE(channel.isPlaying());
    advance(0.5);
    EXPECT_FALSE(channel.isPlaying());
    EXPECT_EQ(device.events, (std::vector<std::string>{"play 3 click 100", "play 3 click 100"}));
}

TEST_F(AudioChannelTest, StopOnASilentChannelIsNotReported) {
    channel.stop(); // never played
    channel.play(); // no clip: nothing to play
    EXPECT_FALSE(channel.isPlaying());
    channel.stop();
    EXPECT_TRUE(device.events.empty());

    channel.clip = &click;
    channel.play();
    advance(2);
    channel.stop(); // the clip has run out
    EXPECT_EQ(device.events, std::vector<std::string>{"play 3 click 100"});

    channel.play();
    channel.stop();
    channel.stop(); // a second stop on the now silent channel
    EXPECT_EQ(device.events, (std::vector<std::string>{"play 3 click 100", "play 3 click 100", "stop 3"}));
}

TEST_F(AudioChannelTest, StoppedChannelStaysSilentAsTimeGoesOn) {
    channel.clip = &music;
    channel.play();
    channel.stop();
    advance(0.5);
    EXPECT_FALSE(channel.isPlaying()) << "a stop is not undone by time";
    channel.loop = true; // changing the flag after the stop does not start it
    EXPECT_FALSE(channel.isPlaying());
}

} // namespace
} // namespace kestrune::unit
