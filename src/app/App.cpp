// Building and booting the game for a host.
#include "app/App.hpp"

namespace kestrune::app {

App::App(platform::OutsideWorld host, AppOptions options, const std::vector<scene::BoardDefinition>& boards)
    : engine_(std::make_unique<platform::Engine>(host, options.seed)) {
    engine_->scene.display.width = options.width;
    engine_->scene.display.height = options.height;
    engine_->log.forceOn(options.keepLog);
    if (options.signInAtStart) engine_->host.preferences.setString("isSigned", "1");
    game_ = std::make_unique<scene::Game>(*engine_, boards);
    records_ = std::make_unique<MatchRecords>(*engine_, *game_);
    engine_->events.setListener([this](const platform::Event& e) {
        records_->hear(e);
        if (hostListener_) hostListener_(e);
    });
}

void App::boot() {
    game_->boot();
    engine_->events.emit(platform::ModeEvent{game_->controller().GAME_MODE});
    for (platform::SceneObject* s : game_->namedScreens())
        s->reportShownTo(&engine_->events);
    records_->refresh();
    // What the start stored is written once it is done, as after a frame.
    engine_->host.preferences.flush();
}

} // namespace kestrune::app
