// Menu navigation and the player's side of a match.
#include "hosts/headless/MatchDriver.hpp"

#include "core/ControllerFields.hpp"
#include "core/Pace.hpp"

#include <stdexcept>

namespace kestrune::headless {

// Drives the running game as a player would: each step taps a named control through the host, then
// runs frames until the game's mode shows that the step has landed. The steps build on each other:
// toMainMenu, startMatch, playToResult, leaveResult. startMatch notes the match's start time,
// which playToResult needs for pacing and for the reported duration. A refused tap or a state not
// reached in time ends the step with an exception.
MatchDriver::MatchDriver(HeadlessHost& host) : host_(host) {}

void MatchDriver::tap(const std::string& name) {
    if (auto refused = host_.tap(name)) throw std::runtime_error("cannot tap " + name + ": " + *refused);
}

// The limit is on the engine's clock, not real time. `done` is tested before the deadline, so a
// condition that already holds runs no frame.
void MatchDriver::until(const std::function<bool()>& done, double seconds, const std::string& what) {
    const double deadline = host_.engine().clock.now() + seconds;
    while (!done()) {
        if (host_.engine().clock.now() > deadline) throw std::runtime_error("the game did not reach " + what);
        host_.runFrames(1);
    }
}

// The privacy button is tapped only if its screen is visible on entry; otherwise this just waits
// for the menu.
void MatchDriver::toMainMenu() {
    GameController& gc = host_.game().controller();
    if (gc.GAME_MODE == GameController::LOGO && gc.screenLogoPrivacyPolicy->isVisible())
        tap("privacyContinueButton");
    until(
        [&] { return gc.GAME_MODE == GameController::MAIN_MENU && !host_.game().session().isScreenChanging; },
        30, "the main menu");
}

void MatchDriver::startMatch(int board, int coin) {
    GameController& gc = host_.game().controller();
    tap("singlePlayerButton");
    until(
        [&] {
            return gc.GAME_MODE == GameController::BOARD_SELECTION &&
                   !host_.game().session().isScreenChanging;
        },
        10, "the board selection");
    tap("boardButton" + std::to_string(board));
    until(
        [&] {
            return gc.GAME_MODE == GameController::COIN_SELECTION && !host_.game().session().isScreenChanging;
        },
        10, "the coin selection");
    // Taken before the tap, so the frames spent changing to the game screen count towards the
    // match and the first roll's wait.
    matchStart_ = host_.engine().clock.now();
    tap("coinButton" + std::to_string(coin));
    until(
        [&] { return gc.GAME_MODE == GameController::GAME_PLAY && !host_.game().session().isScreenChanging; },
        10, "the game");
}

MatchDriver::Result MatchDriver::playToResult(const std::function<void()>& perFrame, Pace pace) {
    GameController& gc = host_.game().controller();
    Result r;
    int lastSide = -1;
    // Rolls are counted from the host's events, which reach listeners even when the host is muted.
    // Player, player, opponent, player gives 3 player rolls, 1 opponent roll and 3 turns.
    const int listener = host_.addEventListener([&](const nlohmann::json& e) {
        if (e["event"] != "roll") return;
        const int side = e["side"] == "player" ? 0 : 1;
        (side == 0 ? r.playerRolls : r.opponentRolls)++;
        if (lastSide == -1) r.playerMovedFirst = side == 0;
        if (side != lastSide) ++r.turns;
        lastSide = side;
    });
    // A match of thousands of turns means the game has stopped playing.
    const double deadline = host_.engine().clock.now() + 6 * 3600.0;
    // At the phone's pace the first roll waits from the start, every later one from when the dice came back.
    double since = matchStart_;
    double wait = pace::firstPhoneRoll;
    bool first = true;
    bool mayRoll = false;
    while (!gc.screenWon->isShown() && !gc.screenLose->isShown()) {
        const double now = host_.engine().clock.now();
        if (now > deadline) throw std::runtime_error("the match did not end");
        const bool could = ControllerFields::isPlayerTurn(gc) && !ControllerFields::isInMoving(gc) &&
                           !host_.game().session().isScreenChanging;
        // The wait restarts only when rolling becomes possible again, not on each frame it stays
        // possible. Before any roll `since` stays at the match start.
        if (could && !mayRoll && !first) since = now, wait = pace::phoneRoll;
        mayRoll = could;
        // Rolls of either side count as the first: the mobile may have moved first.
        if (lastSide != -1) first = false;
        // The small tolerance keeps rounding in the summed frame times from delaying a due roll by
        // one frame.
        if (could && (pace == Pace::prompt || now >= since + wait - 1e-9)) {
            tap("diceButton");
            first = false;
            // Makes the next chance to roll count as new, so its wait is measured afresh.
            mayRoll = false;
        }
        host_.runFrames(1);
        if (perFrame) perFrame();
    }
    r.seconds = host_.engine().clock.now() - matchStart_;
    host_.removeEventListener(listener);
    r.playerWon = gc.screenWon->isShown();
    return r;
}

void MatchDriver::leaveResult() {
    GameController& gc = host_.game().controller();
    // The headline grows for 2.5 s; the button works at once, but a person reads the result first.
    host_.advance(2.5);
    // The result screen still showing decides which of the two buttons exists to be tapped.
    tap(gc.screenWon->isShown() ? "wonMenuButton" : "loseMenuButton");
    until(
        [&] { return gc.GAME_MODE == GameController::MAIN_MENU && !host_.game().session().isScreenChanging; },
        10, "the main menu");
}

} // namespace kestrune::headless
