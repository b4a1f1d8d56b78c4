// Game time as the frame loop sees it. Nothing in the game reads a real clock: time only moves when a
// host runs a frame, so a recorded run replays exactly.
#pragma once
#include <cstdint>

namespace kestrune::platform {

class Clock {
  public:
    double now() const { return now_; }
    // Duration of the last frame, in seconds.
    double deltaTime() const { return delta_; }
    std::int64_t frameCount() const { return frames_; }

    void beginFrame(double dt) {
        delta_ = dt;
        now_ += dt;
        ++frames_;
    }

  private:
    double now_ = 0;
    double delta_ = 0;
    std::int64_t frames_ = 0;
};

// Tolerance for "is this due yet" tests, far below any frame length.
inline constexpr double timeEpsilon = 1e-9;

} // namespace kestrune::platform
