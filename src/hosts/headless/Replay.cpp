// The replay of a match record: its rolls rigged in order, the player's side tapped as a person would.
#include "hosts/headless/Replay.hpp"

#include "core/ControllerFields.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::headless {

using nlohmann::json;

namespace {
struct Roll {
    std::string player;
    int number = 0;
    float force = 0.5f;
    int cell = -1;
};

struct Record {
    int board = 0;
    std::string first, second;
    std::map<std::string, std::string> names;
    std::vector<Roll> rolls;
};

// Why the record cannot be played, or nothing.
std::string readRecord(const json& j, Record& r) {
    if (!j.is_object()) return "the file is not a JSON object";
    const auto board = j.find("board");
    const int boards = static_cast<int>(scene::boardDefinitions().size());
    if (board == j.end() || !board->is_number_integer() || board->get<int>() < 0 ||
        board->get<int>() >= boards)
        return "\"board\" is not one of the game's boards (0 to " + std::to_string(boards - 1) + ")";
    r.board = board->get<int>();
    const auto players = j.find("players");
    if (players == j.end() || !players->is_array() || players->size() != 2) return "\"players\" are not two";
    for (const json& p : *players) {
        if (!p.is_object() || !p.value("playerId", json()).is_string()) return "a player has no \"playerId\"";
        r.names[p["playerId"].get<std::string>()] = p.value("name", "");
    }
    r.first = j.value("first", "");
    if (!r.names.count(r.first)) return "\"first\" is not one of the players";
    for (const auto& [id, name] : r.names)
        if (id != r.first) r.second = id;
    const auto rolls = j.find("rolls");
    if (rolls == j.end() || !rolls->is_array()) return "\"rolls\" is not a list";
    for (const json& roll : *rolls) {
        Roll out;
        if (!roll.is_object() || !r.names.count(roll.value("player", ""))) return "a roll has no player";
        out.player = roll["player"];
        const json n = roll.value("roll", json()), c = roll.value("cell", json());
        if (!n.is_number_integer() || n.get<int>() < 1 || n.get<int>() > 6) return "a roll is not 1 to 6";
        if (!c.is_number_integer() || c.get<int>() < -1 || c.get<int>() > 100)
            return "a cell is not -1 to 100";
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

} // namespace

int runReplay(HostOptions options, const std::string& file, std::ostream& out) {
    auto line = [&](json j) { out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; };
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    Record record;
    const std::string problem =
        in ? readRecord(json::parse(text.str(), nullptr, false), record) : "cannot read " + file;
    if (!problem.empty()) {
        line({{"t", 0}, {"event", "replay"}, {"error", problem}});
        return 1;
    }

    options.offline = true;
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
    int cells[2] = {-1, -1};
    std::string failure;
    bool ended = false;
    auto sideOf = [&](const std::string& p) { return p == player ? "player" : "opponent"; };
    // Where the last roll's coin stands, against the record; false when they differ.
    auto settled = [&] {
        if (next == 0) return true;
        const Roll& r = record.rolls[next - 1];
        const int at = cells[r.player == player ? 0 : 1];
        if (at == r.cell) return true;
        failure = "roll " + std::to_string(next) + " of " + std::to_string(record.rolls.size()) + " (" +
                  record.names[r.player] + " rolls " + std::to_string(r.number) + "): the coin stands on " +
                  std::to_string(at) + ", the record says " + std::to_string(r.cell);
        return false;
    };
    const int listener = host.addEventListener([&](const json& e) {
        if (ended || !failure.empty()) return;
        const std::string kind = e.value("event", "");
        if (kind != "roll" && kind != "cell") return;
        const bool mine = e["side"] == "player";
        if (kind == "roll") {
            if (!settled()) return;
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
            if (next < record.rolls.size() && record.rolls[next].player == player)
                gc.imgForce->fillAmount = record.rolls[next].force;
            host.tap("diceButton");
        }
        host.runFrames(1);
    }
    host.removeEventListener(listener);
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
