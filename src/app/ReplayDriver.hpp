// A match record (as kestrune-server gives it at GET /matches/ID) played in a running game at the game's
// own pace, for a person to watch: the menus tapped as a player would, a match against the mobile on the
// record's board with the record's rolls rigged in their order, the player's dice tapped when the phone
// would roll, and each roll's landing checked against the record.
#pragma once
#include "app/App.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace kestrune::app {

struct ReplayRecord {
    struct Roll {
        std::string player;
        int number = 0;
        float force = 0.5f;
        int cell = -1;
    };
    int board = 0;
    std::string first, second; // the players, the first roller first
    std::map<std::string, std::string> names;
    std::vector<Roll> rolls;
};

// Why the record cannot be played (with `boards` boards), or nothing.
std::string readReplayRecord(const nlohmann::json& j, int boards, ReplayRecord& out);

class ReplayDriver {
  public:
    ReplayDriver(App& app, ReplayRecord record);
    // After every frame: the next tap once the game is at rest for it, and the check of the last roll.
    void step();
    // The record played to its end, or stopped where it disagreed (`failure` says where).
    bool done() const { return done_; }
    const std::string& failure() const { return failure_; }

  private:
    bool tap(const std::string& name);
    void check(std::size_t roll);

    App& app_;
    ReplayRecord record_;
    bool started_ = false, done_ = false;
    std::string player_; // the record's player on the game's player side
    std::size_t drawn_ = 0, checked_ = 0;
    double turnSince_ = -1;
    std::string failure_;
};

} // namespace kestrune::app
