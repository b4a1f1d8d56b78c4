// The replay of a match record: its rolls rigged in order, the player's side tapped as a person would.
#include "hosts/headless/Replay.hpp"

#include "app/ReplayDriver.hpp"
#include "core/ControllerFields.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <fstream>
#include <sstream>

namespace kestrune::headless {

using nlohmann::json;

using Record = app::ReplayRecord;
using Roll = app::ReplayRecord::Roll;

// Replays a recorded match inside a private offline host and compares it with the record as it
// goes. The recorded numbers are queued as rigged dice, the frame loop taps for the player's side,
// and a listener on the host's events follows both sides. Loop and listener share the count of
// rolls thrown, the last cell of each coin, and the failure text. A coin's resting place is known
// only when the next roll starts, so each roll is checked one roll late and the last one after the
// loop.
int runReplay(HostOptions options, const std::string& file, std::ostream& out) {
    // Text that is not valid UTF-8 is written with replacement characters; the default handler
    // would throw in the middle of the replay.
    auto line = [&](json j) { out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; };
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    Record record;
    // Parsing with exceptions off turns malformed JSON into a discarded value, so a bad file ends
    // in the error line below and not in a throw.
    const std::string problem =
        in ? app::readReplayRecord(json::parse(text.str(), nullptr, false),
                                   static_cast<int>(scene::boardDefinitions().size()), record)
           : "cannot read " + file;
    if (!problem.empty()) {
        line({{"t", 0}, {"event", "replay"}, {"error", problem}});
        return 1;
    }

    options.offline = true;
    // The host keeps a reference to this stream, so it is declared first and outlives the host. It
    // swallows the startup events, which are written before muting is possible.
    std::ostringstream discard;
    HeadlessHost host(options, discard);
    host.setEventsMuted(true);
    MatchDriver driver(host);
    GameController& gc = host.game().controller();
    driver.toMainMenu();
    driver.startMatch(record.board, 0);
    // The game decides who moves first: the record's first roller takes that side.
    const bool firstIsPlayer = ControllerFields::isPlayerTurn(gc);
    const std::string player = firstIsPlayer ? record.first : record.second;
    const std::string opponent = firstIsPlayer ? record.second : record.first;
    // One queue serves both sides, in the order of the record. It is cleared first so that no
    // earlier entry shifts the rolls.
    auto& rigged = host.engine().riggedDice;
    rigged.clear();
    for (const Roll& r : record.rolls)
        rigged.push_back(r.number);
    line({{"t", host.engine().clock.now()},
          {"event", "replay"},
          {"player", player},
          {"opponent", opponent},
          {"board", record.board}});

    std::size_t next = 0; // rolls thrown so far
    // Index 0 is the player's coin, 1 the opponent's; -1 means no cell event has come for that
    // side yet.
    int cells[2] = {-1, -1};
    std::string failure;
    bool ended = false;
    auto sideOf = [&](const std::string& p) { return p == player ? "player" : "opponent"; };
    // Where the last roll's coin stands, against the record; false when they differ.
    auto settled = [&] {
        if (next == 0) return true;
        const Roll& r = record.rolls[next - 1];
        // With next at 3 the roll checked is rolls[2], the third, against the coin of whoever
        // threw it.
        const int at = cells[r.player == player ? 0 : 1];
        if (at == r.cell) return true;
        failure = "roll " + std::to_string(next) + " of " + std::to_string(record.rolls.size()) + " (" +
                  record.names[r.player] + " rolls " + std::to_string(r.number) + "): the coin stands on " +
                  std::to_string(at) + ", the record says " + std::to_string(r.cell);
        return false;
    };
    const int listener = host.addEventListener([&](const json& e) {
        // After the first failure or the end of the record nothing more is printed or counted, so
        // the first failure is the one reported.
        if (ended || !failure.empty()) return;
        const std::string kind = e.value("event", "");
        if (kind != "roll" && kind != "cell") return;
        const bool mine = e["side"] == "player";
        if (kind == "roll") {
            // A new roll means the previous coin has come to rest, so its last cell is compared
            // before this roll is counted.
            if (!settled()) return;
            // A roll beyond the record is neither an error nor printed: for a record of 12 rolls,
            // the 13th roll event stops the loop.
            if (next == record.rolls.size()) {
                ended = true; // the record ends here (left, or a lost connection)
                return;
            }
            const Roll& r = record.rolls[next];
            if (sideOf(r.player) != e["side"]) {
                failure = "roll " + std::to_string(next + 1) + " is " + record.names[r.player] +
                          "'s in the record, but the game gives the turn to the other player";
                return;
            }
            ++next;
        } else {
            cells[mine ? 0 : 1] = e["cell"];
        }
        json shown = e;
        shown["player"] = mine ? player : opponent;
        line(shown);
    });
    // The player's dice are tapped as soon as they may be, each roll flying as far as it did in the match.
    const double deadline = host.engine().clock.now() + 6 * 3600.0;
    while (failure.empty() && !ended && !gc.screenWon->isShown() && !gc.screenLose->isShown() &&
           host.engine().clock.now() < deadline) {
        if (ControllerFields::isPlayerTurn(gc) && !ControllerFields::isInMoving(gc) &&
            !host.game().session().isScreenChanging) {
            // The force is set just before the tap, and only when the next recorded roll is the
            // player's. On a mismatch the tap still goes out, and the listener reports the wrong
            // turn.
            if (next < record.rolls.size() && record.rolls[next].player == player)
                gc.imgForce->fillAmount = record.rolls[next].force;
            // A refusal is dropped here; the conditions are tested again after the next frame,
            // which retries the tap.
            host.tap("diceButton");
        }
        host.runFrames(1);
    }
    host.removeEventListener(listener);
    // No roll event follows the final roll, so its coin is checked here. When the record ended
    // early, the listener has already done it.
    if (failure.empty() && !ended) settled();
    if (failure.empty() && next < record.rolls.size())
        failure = "the match ended after roll " + std::to_string(next) + " of " +
                  std::to_string(record.rolls.size());
    const double t = host.engine().clock.now();
    if (!failure.empty()) {
        line({{"t", t}, {"event", "replay"}, {"error", failure}});
        return 1;
    }
    line({{"t", t}, {"event", "replay"}, {"ok", next}});
    return 0;
}

} // namespace kestrune::headless
