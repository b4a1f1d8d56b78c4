// The frame loop.
#include "platform/Engine.hpp"

namespace kestrune::platform {

Engine::Engine(HostServices h, std::uint64_t seed) : random(seed), host(h) {}

void Engine::queueClick(Button& button) {
    clicks_.push_back(&button);
}

void Engine::setPaused(bool paused) {
    pauseChanges_.push_back(paused);
}

void Engine::post(std::function<void()> callback) {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(callback));
}

void Engine::frame(double dt) {
    clock.beginFrame(dt);

    // 1. Input.
    backThisFrame_ = backPending_;
    backPending_ = false;
    auto clicks = std::move(clicks_);
    clicks_.clear();
    for (Button* b : clicks)
        b->click();
    auto pauses = std::move(pauseChanges_);
    pauseChanges_.clear();
    for (bool p : pauses)
        for (auto& l : pauseListeners_)
            l(p);

    // 2. Game duties.
    if (gameFrame_) gameFrame_();
    // 3. Tweens and their completion calls.
    tweens.advance(dt);
    // 4. Delayed calls.
    calls.runDue();
    // 5. Routines.
    routines.resumeDue();
    // 6. Platform callbacks, taken as a batch so a callback that posts again waits for the next frame.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(postMutex_);
        batch.swap(posted_);
    }
    for (auto& cb : batch)
        cb();
    // 7. Render.
    if (render_) render_();
}

} // namespace kestrune::platform
