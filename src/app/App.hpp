// The game as every host runs it: the engine built on the services a host hands over, the scene and the
// game built into it and booted, and frames run on demand. A host brings only its own side (a window,
// a terminal, stand-ins) and listens to the game's events and log.
#pragma once
#include "app/MatchRecords.hpp"
#include "platform/Engine.hpp"
#include "scene/Boards.hpp"
#include "scene/Game.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::app {

struct AppOptions {
    std::uint64_t seed = 1;
    // The display in pixels; the scene is laid out in the logical portrait space on it.
    int width = 1080;
    int height = 1920;
    // Keeps the game's log on after the game switches it off at start.
    bool keepLog = false;
    // Opened from an invitation link: the game signs in at its start, as one whose last run ended signed
    // in does (asking the name the first time), so that the link can be taken.
    bool signInAtStart = false;
};

class App {
  public:
    // Builds the engine and the game (not yet booted). Throws scene::BoardTableError when a board cannot be
    // played and scene::SceneBuildError when a control or a scheduled name is misbound.
    App(platform::OutsideWorld host, AppOptions options,
        const std::vector<scene::BoardDefinition>& boards = scene::boardDefinitions());
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Attach these before boot to hear the start. One listener each; a later one replaces the earlier.
    void onEvent(platform::Events::Listener listener) { hostListener_ = std::move(listener); }
    void onLog(platform::Log::Sink sink) { engine_->log.setSink(std::move(sink)); }

    // Starts the game as the scene loading does: the components' creation and start. It then reports the
    // mode it starts in, and from here on every screen and popup shown or hidden. What the start changed in
    // the preferences is stored before it returns.
    void boot();
    // Runs one frame of `seconds`, then stores the preferences the frame changed.
    void frame(double seconds) {
        engine_->frame(seconds);
        records_->refresh();
        engine_->host.preferences.flush();
    }

    platform::Engine& engine() { return *engine_; }
    const platform::Engine& engine() const { return *engine_; }
    scene::Game& game() { return *game_; }
    const scene::Game& game() const { return *game_; }
    Session& session() { return game_->session(); }
    GameController& controller() { return game_->controller(); }

  private:
    std::unique_ptr<platform::Engine> engine_;
    std::unique_ptr<scene::Game> game_;
    // Hears the game's events before the host does.
    std::unique_ptr<MatchRecords> records_;
    platform::Events::Listener hostListener_;
};

} // namespace kestrune::app
