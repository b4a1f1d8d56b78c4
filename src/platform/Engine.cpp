// The frame loop.
#include "platform/Engine.hpp"

namespace kestrune::platform {

Engine::Engine(OutsideWorld h, std::uint64_t seed) : random(seed), host(h) {}

void Engine::queueClick(Button& button) {
    input_.push_back({&button, 0, 0});
}

void Engine::queueTouch(float x, float y) {
    input_.push_back({nullptr, x, y});
}

void Engine::queueChoice(Dropdown& dropdown, int option) {
    input_.push_back({nullptr, 0, 0, &dropdown, option});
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
    inputNow_.swap(input_);
    // A list left open on a screen that has gone is closed.
    for (Dropdown* d : scene.dropdowns())
        if (d->expanded && !d->isVisible()) d->expanded = false;
    for (const Input& in : inputNow_) {
        if (in.button) {
            in.button->click();
        } else if (in.dropdown) {
            if (!in.dropdown->expanded || !in.dropdown->isVisible()) continue;
            in.dropdown->expanded = false;
            in.dropdown->select(in.option);
        } else if (Dropdown* open = scene.openDropdown()) {
            open->touchOpenList(in.x, in.y);
        } else if (SceneObject* t = scene.touchableAt(in.x, in.y)) {
            if (auto* b = dynamic_cast<Button*>(t))
                b->click();
            else if (auto* d = dynamic_cast<Dropdown*>(t))
                d->open();
        }
    }
    inputNow_.clear();
    pausesNow_.swap(pauseChanges_);
    for (bool p : pausesNow_)
        for (auto& l : pauseListeners_)
            l(p);
    pausesNow_.clear();

    // 2. Game duties.
    if (gameFrame_) gameFrame_();
    // 3. Tweens and their completion calls.
    tweens.advance(dt);
    // 4. Delayed calls.
    calls.runDue();
    // 5. Routines.
    routines.resumeDue();
    // 6. Platform callbacks, taken as a batch so a callback that posts again waits for the next frame.
    {
        std::lock_guard lock(postMutex_);
        postedNow_.swap(posted_);
    }
    for (auto& cb : postedNow_)
        cb();
    postedNow_.clear();
    // 7. Render.
    if (render_) render_();
}

} // namespace kestrune::platform
