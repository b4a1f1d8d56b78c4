// Drives the game through its menus and plays the player's side, as a person tapping the screen would.
#pragma once
#include "hosts/headless/HeadlessHost.hpp"

#include <functional>
#include <string>

namespace kestrune::headless {

class MatchDriver {
  public:
    explicit MatchDriver(HeadlessHost& host);

    // From the start of the app (first start or a later one) to the main menu at rest.
    void toMainMenu();
    // From the main menu at rest into a match against the mobile on `board` with coin colour `coin`.
    void startMatch(int board, int coin);
    struct Result {
        bool playerWon = false;
        bool playerMovedFirst = false;
        int playerRolls = 0, opponentRolls = 0, turns = 0;
        double seconds = 0; // from the coin's tap that started the match to the result screen
    };
    // How promptly the player's dice are tapped: as soon as they may be, or at the phone's own pace (its
    // first roll's wait after the start, its next roll's wait after each change of turn).
    enum class Pace { prompt, likeThePhone };
    // Taps the dice whenever it is the player's turn until a result screen shows. `perFrame` runs after
    // every frame.
    Result playToResult(const std::function<void()>& perFrame = {}, Pace pace = Pace::prompt);
    // From the result screen back to the main menu at rest.
    void leaveResult();

  private:
    void tap(const std::string& name);
    // Runs frames until `done` holds; throws when it does not within `seconds` of game time.
    void until(const std::function<bool()>& done, double seconds, const std::string& what);
    HeadlessHost& host_;
    double matchStart_ = 0; // when the coin's tap set the last match up
};

} // namespace kestrune::headless
