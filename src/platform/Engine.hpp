// The table of engine services the game is given, and the frame loop that runs them in a fixed order:
// input, game duties, tweens, delayed calls, routines, platform callbacks, render.
#pragma once
#include "platform/AdPlatform.hpp"
#include "platform/Assets.hpp"
#include "platform/Audio.hpp"
#include "platform/Clock.hpp"
#include "platform/DelayedCalls.hpp"
#include "platform/Device.hpp"
#include "platform/Events.hpp"
#include "platform/GameServices.hpp"
#include "platform/Log.hpp"
#include "platform/NativePlugin.hpp"
#include "platform/Preferences.hpp"
#include "platform/Random.hpp"
#include "platform/Routines.hpp"
#include "platform/Scene.hpp"
#include "platform/Tweens.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune::platform {

// The outside world a host supplies.
struct OutsideWorld {
    AudioDevice& audio;
    Preferences& preferences;
    Assets& assets;
    Downloader& downloads;
    Device& device;
    NativeBridge& native;
    GameServices& gameServices;
    AdPlatform& ads;
};

class Engine {
  public:
    Engine(OutsideWorld host, std::uint64_t seed);

    Clock clock;
    Log log;
    Random random;
    Events events;
    Scene scene;
    DelayedCalls calls{clock, log};
    Tweens tweens;
    Routines routines{clock, log};
    OutsideWorld host;
    // Test hosts may fix the next dice rolls; the game takes them before drawing at random.
    std::deque<int> riggedDice;

    // Input, delivered at the start of the next frame.
    void pressBack() { backPending_ = true; }
    bool backKeyDown() const { return backThisFrame_; }
    void queueClick(Button& button);
    // A touch at a point in logical coordinates; it reaches the control or drop-down there
    // (Scene::touchableAt).
    void queueTouch(float x, float y);
    // A keyboard's choice in an open drop-down list: the option of that index, or -1 to close the list.
    void queueChoice(Dropdown& dropdown, int option);
    void setPaused(bool paused);
    void onPause(std::function<void(bool paused)> listener) {
        pauseListeners_.push_back(std::move(listener));
    }

    // Platform results from any thread; they reach the game in the frame's callback step.
    void post(std::function<void()> callback);

    void setGameFrame(std::function<void()> duties) { gameFrame_ = std::move(duties); }
    void setRender(std::function<void()> render) { render_ = std::move(render); }

    // Runs one frame of the given duration.
    void frame(double dt);

  private:
    bool backPending_ = false;
    bool backThisFrame_ = false;
    // Input and posted callbacks wait in one vector and are taken by swapping with a second one, so that
    // a steady frame allocates nothing.
    struct Input {
        Button* button; // nullptr: a touch at (x, y), or a choice in `dropdown`
        float x, y;
        Dropdown* dropdown = nullptr;
        int option = -1;
    };
    std::vector<Input> input_, inputNow_;
    std::vector<bool> pauseChanges_, pausesNow_;
    std::vector<std::function<void(bool)>> pauseListeners_;
    std::function<void()> gameFrame_;
    std::function<void()> render_;
    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_, postedNow_;
};

} // namespace kestrune::platform
