// Playing a match record in a running game.
#include "app/ReplayDriver.hpp"

#include "core/ControllerFields.hpp"
#include "core/Pace.hpp"

namespace kestrune::app {

using nlohmann::json;

// Turns a JSON match record into a checked `ReplayRecord`, then plays it in the running app frame
// by frame. `readReplayRecord` returns the first objection in words, or an empty string once
// board, players and rolls have passed. `step` carries the play: it taps through the menus, loads
// the record's numbers into the engine's rigged dice, and from then on reads its progress from how
// many are left there. A newly drawn number sets off `check` on the roll before it, and a mismatch
// fills `failure_` and ends the run.
std::string readReplayRecord(const json& j, int boards, ReplayRecord& r) {
    if (!j.is_object()) return "the file is not a JSON object";
    const auto board = j.find("board");
    if (board == j.end() || !board->is_number_integer() || board->get<int>() < 0 || board->get<int>() >= boards)
        return "\"board\" is not one of the game's boards (0 to " + std::to_string(boards - 1) + ")";
    r.board = board->get<int>();
    const auto players = j.find("players");
    if (players == j.end() || !players->is_array() || players->size() != 2) return "\"players\" are not two";
    for (const json& p : *players) {
        if (!p.is_object() || !p.value("playerId", json()).is_string()) return "a player has no \"playerId\"";
        r.names[p["playerId"].get<std::string>()] = p.value("name", "");
    }
    // The map is keyed by playerId, so two players with the same id fold into one entry and the
    // size is 1.
    if (r.names.size() != 2) return "the two players are one";
    r.first = j.value("first", "");
    if (!r.names.count(r.first)) return "\"first\" is not one of the players";
    for (const auto& [id, name] : r.names)
        if (id != r.first) r.second = id;
    const auto rolls = j.find("rolls");
    if (rolls == j.end() || !rolls->is_array()) return "\"rolls\" is not a list";
    for (const json& roll : *rolls) {
        ReplayRecord::Roll out;
        if (!roll.is_object() || !r.names.count(roll.value("player", ""))) return "a roll has no player";
        out.player = roll["player"];
        // A missing key becomes a null value, which fails the integer test below just as a wrong
        // type does.
        const json n = roll.value("roll", json()), c = roll.value("cell", json());
        if (!n.is_number_integer() || n.get<int>() < 1 || n.get<int>() > 6) return "a roll is not 1 to 6";
        if (!c.is_number_integer() || c.get<int>() < -1 || c.get<int>() > 100) return "a cell is not -1 to 100";
        out.number = n;
        out.cell = c;
        try {
            out.force = std::stof(roll.value("force", "0.5"));
        } catch (const std::exception&) {
            return "a force is not a number";
        }
        r.rolls.push_back(out);
    }
    return {};
}

ReplayDriver::ReplayDriver(App& app, ReplayRecord record) : app_(app), record_(std::move(record)) {}

bool ReplayDriver::tap(const std::string& name) {
    auto* button = dynamic_cast<platform::Button*>(app_.engine().scene.find(name));
    // A name not found and an object that is not a button both give null, so either ends as a tap
    // that did not happen.
    if (!button || !button->isVisible() || app_.engine().scene.blockerOf(*button)) return false;
    button->click();
    return true;
}

void ReplayDriver::check(std::size_t roll) {
    const ReplayRecord::Roll& r = record_.rolls[roll];
    const GameController& gc = app_.controller();
    const int at = r.player == player_ ? ControllerFields::playerCoinIndex(gc) : ControllerFields::opponentCoinIndex(gc);
    // Counted before the comparison, so the check at the match's end does not take the same roll
    // twice.
    checked_ = roll + 1;
    if (at == r.cell) return;
    failure_ = "roll " + std::to_string(roll + 1) + " of " + std::to_string(record_.rolls.size()) + " (" +
               record_.names[r.player] + " rolls " + std::to_string(r.number) + "): the coin stands on " +
               std::to_string(at) + ", the record says " + std::to_string(r.cell);
    done_ = true;
}

void ReplayDriver::step() {
    if (done_) return;
    GameController& gc = app_.controller();
    if (app_.session().isScreenChanging) return;
    const double now = app_.engine().clock.now();
    if (!started_) {
        // Through the menus as a player taps them, each screen at rest.
        if (gc.GAME_MODE == GameController::LOGO && gc.screenLogoPrivacyPolicy->isVisible())
            tap("privacyContinueButton");
        else if (gc.GAME_MODE == GameController::MAIN_MENU)
            tap("singlePlayerButton");
        else if (gc.GAME_MODE == GameController::BOARD_SELECTION)
            tap("boardButton" + std::to_string(record_.board));
        else if (gc.GAME_MODE == GameController::COIN_SELECTION)
            tap("coinButton0");
        else if (gc.GAME_MODE == GameController::GAME_PLAY) {
            started_ = true;
            // The record's first roller takes the side the game lets move first.
            player_ = ControllerFields::isPlayerTurn(gc) ? record_.first : record_.second;
            // The queue must hold the record's numbers alone, since the rolls drawn are counted as
            // the record's size less what is left in it.
            auto& rigged = app_.engine().riggedDice;
            rigged.clear();
            for (const auto& r : record_.rolls)
                rigged.push_back(r.number);
            turnSince_ = now;
        }
        return;
    }
    // A roll drawn this frame: the one before it has come to rest.
    const std::size_t drawn = record_.rolls.size() - app_.engine().riggedDice.size();
    if (drawn != drawn_) {
        drawn_ = drawn;
        // With 10 rolls and 7 left, drawn_ is 3: the third number has just been taken, so index 1,
        // the second roll, is the one to check.
        if (drawn_ >= 2 && checked_ < drawn_ - 1) check(drawn_ - 2);
        if (done_) return;
    }
    const bool over = gc.screenWon->isShown() || gc.screenLose->isShown();
    // The record ends with a win, or with its last roll at rest (a match left or lost).
    if (over || (drawn_ == record_.rolls.size() && !ControllerFields::isInMoving(gc))) {
        // No later draw follows the last roll, so it is checked here; an empty record has drawn_ 0
        // and must not index the list.
        if (drawn_ > 0 && checked_ < drawn_) check(drawn_ - 1);
        done_ = true;
        return;
    }
    const bool mayRoll = ControllerFields::isPlayerTurn(gc) && !ControllerFields::isInMoving(gc);
    if (!mayRoll) {
        // -1 means no wait is running, so the next turn starts its own.
        turnSince_ = -1;
        return;
    }
    if (turnSince_ < 0) turnSince_ = now;
    if (now < turnSince_ + pace::phoneRoll || drawn_ >= record_.rolls.size()) return;
    gc.imgForce->fillAmount = record_.rolls[drawn_].force;
    // A tap that fails keeps the start time, so it is tried again next frame without a new wait.
    if (tap("diceButton")) turnSince_ = -1;
}

} // namespace kestrune::app
