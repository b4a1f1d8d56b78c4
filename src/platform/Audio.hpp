// Audio channels: a clip, a volume, a loop flag, play, stop and is-playing. Whether a channel sounds is
// worked out from game time and the clip's length, so both hosts agree; the host's AudioDevice makes the
// noise.
#pragma once
#include "platform/Clock.hpp"

#include <string>

namespace kestrune::platform {

struct Clip {
    std::string name;
    double length = 0; // seconds
};

// What a host does with the channels' sound: mix it, or record it.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    virtual void played(int channel, const Clip& clip, float volume, bool loop) = 0;
    virtual void stopped(int channel) = 0;
};

class AudioChannel {
  public:
    AudioChannel(int number, const Clock& clock, AudioDevice& device)
        : number_(number), clock_(clock), device_(device) {}

    int number() const { return number_; }
    const Clip* clip = nullptr;
    float volume = 1.0f;
    bool loop = false;
    bool playOnAwake = true;

    // Plays the clip from its start, even when it is already sounding.
    void play();
    void stop();
    bool isPlaying() const;

  private:
    int number_;
    const Clock& clock_;
    AudioDevice& device_;
    bool started_ = false;
    bool stopped_ = true;
    // The device was told to loop the clip: it sounds until stopped, whatever `loop` says since.
    bool deviceLoops_ = false;
    double startedAt_ = 0;
};

} // namespace kestrune::platform
