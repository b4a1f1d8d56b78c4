// Channel state over game time.
#include "platform/Audio.hpp"

namespace kestrune::platform {

void AudioChannel::play() {
    if (!clip) return;
    started_ = true;
    stopped_ = false;
    startedAt_ = clock_.now();
    deviceLoops_ = loop;
    device_.played(number_, *clip, volume, loop);
}

void AudioChannel::stop() {
    const bool was = isPlaying() || (started_ && !stopped_ && clip && deviceLoops_);
    stopped_ = true;
    if (was) device_.stopped(number_);
}

bool AudioChannel::isPlaying() const {
    if (!started_ || stopped_ || !clip) return false;
    // A looping channel sounds until stopped; otherwise until its clip has run out.
    return loop || clock_.now() < startedAt_ + clip->length - timeEpsilon;
}

} // namespace kestrune::platform
