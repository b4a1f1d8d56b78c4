// What the game keeps of online matches against a person, beside the game itself: every roll of the match
// as it happens (whose, the number, the force as it went on the wire, the coin's cell after it), handed to
// the game services when the match ends, and the player's records shown under the name in the main menu,
// and the head-to-head on the searching screen and the result card.
#pragma once
#include "platform/Events.hpp"
#include "platform/GameServices.hpp"
#include "scene/Game.hpp"

#include <deque>
#include <string>
#include <utility>

namespace kestrune::app {

// "12 wins · 9 losses"; "You 3 – 2 Rex".
std::string recordText(const platform::PlayerRecords::Tally& t);
std::string headToHeadText(const platform::PlayerRecords::Tally& t, const std::string& opponent);

class MatchRecords {
  public:
    // Adds its labels to the scene: `textRecordInMenu`, `textHeadToHeadInSearching`, `textHeadToHeadInWon`
    // and `textHeadToHeadInLose`.
    MatchRecords(platform::Engine& engine, scene::Game& game);
    // Every event of the game, before the host hears it.
    void hear(const platform::Event& e);
    // Once a frame: the labels follow the records the services last heard.
    void refresh();

  private:
    void begin();
    void end(bool won, bool wonByMe);

    platform::Engine& engine_;
    scene::Game& game_;
    platform::Label *menu_ = nullptr, *searching_ = nullptr, *won_ = nullptr, *lose_ = nullptr;
    bool recording_ = false;
    platform::MatchEnd match_;
    int myCell_ = -1, theirCell_ = -1;
    // The opponent's rolls as they came (number and force), before their dice are thrown.
    std::deque<std::pair<int, std::string>> arriving_;
    // What the labels were made from.
    unsigned heard_ = 0;
    bool roomShown_ = false, signedInShown_ = false;
    std::string opponentShown_;
};

} // namespace kestrune::app
