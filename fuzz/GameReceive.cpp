// Fuzz target of the game's receive path: any bytes become messages from the room, decoded by the wire text
// codec, parsed into keyed fields and dispatched into a live game, as the game-services platform delivers
// them.
//
// Two games are built alike from the same seed (headless hosts on their virtual clocks) and brought to the
// same prepared state. Game A gets every message; game B, the reference, gets only those that the game may
// act on. Both then run the same frames, and after each message their state (the headless host's `state`:
// mode, screens shown, labels, the match fields with both coins' cells and the turn, the profile, pending
// calls and routines, ...) and the events they reported since (rolls, cells, sounds, messages sent, screens
// shown, toasts; received messages and log lines aside) must be equal (the state after each message that
// only A got and at the end, the events after every message). The games are deterministic, so the check is
// exact: any difference means that a message the game must drop changed something.
//
// A message may be acted on only when the room is loaded, it comes from the opponent, it has whole UTF-16
// code units, and it is either unreliable (a chat phrase) or its text parses (GoogleRealTimeListener::parse)
// into a table with at least one of the keys the receiver reads. Everything else must change nothing.
//
// Input: the first byte picks the prepared state. Then messages, each a header byte, a length byte and that
// many bytes (fewer at the end). Header bits: 0 reliable; 1-2 the sender (3: a stranger, else the
// opponent); 3 the bytes are UTF-8 text that the codec encodes (else they are the wire bytes themselves);
// 4-7 frames to run afterwards, in fours.
#include "core/ControllerAccess.hpp"
#include "core/Myprofile.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::fuzz {
namespace {

using nlohmann::json;

constexpr const char* opponent = "them";
constexpr const char* stranger = "someone";
constexpr int maxMessages = 16;
// Frames run after the last message, for what is delayed (the chat panel's hiding, a move, a change of turn).
constexpr int settleFrames = 90;

// JSON text of a value, with U+FFFD for what is not UTF-8.
std::string show(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "game receive: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The keys GameController::receiveTheData reads on its own (FORCE and NAME only beside RANDOM_NO and URL):
// a table with none of them must change nothing, whatever screen is shown.
bool readsAnyKey(const std::map<std::string, std::string>& table) {
    for (const char* key : {"RANDOM_NO", "ACKNOWLEDGEMENT", "CONFIRMED_COIN", "URL", "CONFIRMED"})
        if (table.count(key)) return true;
    return false;
}

// One game of the pair, and the events it reported since they were last compared.
struct Game {
    std::ostringstream out;
    std::unique_ptr<headless::HeadlessHost> host;
    std::vector<json> events;

    Game() {
        host = std::make_unique<headless::HeadlessHost>(headless::HostOptions{}, out);
        host->setEventsMuted(true);
        host->addEventListener([this](const json& e) {
            const std::string kind = e.value("event", "");
            if (kind != "receive" && kind != "log") events.push_back(e);
        });
    }
    Session& session() { return host->game().session(); }
    GameController& controller() { return host->game().controller(); }
    void deliver(bool reliable, const std::string& sender, const std::vector<std::uint8_t>& bytes) {
        host->game().multiplayer().listener->onRealTimeMessageReceived(reliable, sender, bytes);
    }
    void deliverText(const std::string& text) {
        deliver(true, opponent, GoogleRealTimeListener::GetBytes(text));
    }
    void tap(const char* control) {
        if (auto refused = host->tap(control))
            violated(std::string("the prepared state was not reached: ") + *refused);
    }
};

void expect(bool holds, const char* what) {
    if (!holds) violated(std::string("the prepared state was not reached: ") + what);
}

enum class Start {
    opponentsTurn,           // an online match in which the opponent rolls first
    playersTurn,             // an online match in which the player rolls first
    awaitingAcknowledgement, // the player has rolled and waits for the opponent's acknowledgement
    searching,               // the searching screen of a quick match, before the opponent's profile
    searchingReady,          // the profile came, OK tapped: waiting for the opponent's ready message
    coinSelection,           // both ready: the coin selection, no coin chosen
    coinChosen,              // the player's coin chosen, waiting for the opponent's
    mainMenu,                // the main menu, in a room
    outsideRoom,             // an online match whose room is not loaded: everything is dropped
    count
};

void onlineMatch(Game& g, bool opponentFirst) {
    Myprofile& profile = g.session().profile;
    profile.isMultiplayerGame = true;
    profile.isFakePlayer = false;
    profile.MY_TEAM = opponentFirst ? profile.TEAM_B : profile.TEAM_A;
    g.session().selectedBoardIndex = 0;
    g.session().selectedCoinIndex = 3;
    g.session().selectedOpponentCoinIndex = 4;
    g.controller().resetTheGamePlay();
    g.host->advance(1);
    expect(g.controller().GAME_MODE == GameController::GAME_PLAY, "the game");
}

void searching(Game& g) {
    g.session().isSigned = true;
    g.tap("multiplayerButton");
    g.host->advance(1);
    g.tap("quickPlayButton");
    g.host->advance(1);
    g.tap("boardButton1");
    g.host->advance(1);
    expect(g.controller().GAME_MODE == GameController::PLAYER_SEARCHING, "the searching screen");
}

void opponentsProfile(Game& g) {
    g.deliverText("URL:http://127.0.0.1:9/avatars/p7.bmp,NAME:Zed");
    g.host->advance(0.1);
    expect(g.controller().buttonOk->isShown(), "the OK control");
}

void prepare(Game& g, Start start) {
    headless::MatchDriver(*g.host).toMainMenu();
    g.session().m_roomLoaded = true;
    g.session().opponentParticipantId = opponent;
    switch (start) {
    case Start::opponentsTurn:
        onlineMatch(g, true);
        break;
    case Start::playersTurn:
        onlineMatch(g, false);
        break;
    case Start::awaitingAcknowledgement: {
        onlineMatch(g, false);
        for (int i = 0;
             i < 60 * 30 && (!ControllerAccess::isPlayerTurn(g.controller()) ||
                             ControllerAccess::isInMoving(g.controller()) || g.session().isScreenChanging);
             ++i)
            g.host->runFrames(1);
        g.tap("diceButton");
        g.host->advance(0.5);
        expect(std::get<bool>(ControllerAccess::find("isNeedAcknowledgement")->get(g.controller())),
               "a roll waiting for its acknowledgement");
        break;
    }
    case Start::searching:
        searching(g);
        break;
    case Start::searchingReady:
        searching(g);
        opponentsProfile(g);
        g.tap("buttonOk");
        g.host->advance(0.5);
        expect(g.controller().waitTextInPlayersearching->isShown(), "the wait for the ready message");
        break;
    case Start::coinSelection:
    case Start::coinChosen:
        searching(g);
        opponentsProfile(g);
        g.deliverText("CONFIRMED:1");
        g.tap("buttonOk");
        g.host->advance(1);
        expect(g.controller().GAME_MODE == GameController::COIN_SELECTION, "the coin selection");
        if (start == Start::coinChosen) {
            g.tap("coinButton3");
            g.host->advance(0.5);
            expect(g.controller().waitTextInCoinSelection->isShown(), "the wait for the opponent's coin");
        }
        break;
    case Start::mainMenu:
        break;
    case Start::outsideRoom:
        onlineMatch(g, true);
        g.session().m_roomLoaded = false;
        break;
    case Start::count:
        break;
    }
}

std::string describe(bool reliable, const std::string& sender, const std::vector<std::uint8_t>& bytes) {
    return std::string(reliable ? "reliable" : "unreliable") + " message from " + sender + " of " +
           std::to_string(bytes.size()) + " bytes, text " + show(GoogleRealTimeListener::GetString(bytes));
}

// The events since the last look, and unless `eventsOnly` the state too.
void compare(Game& a, Game& b, const std::string& when, bool eventsOnly = false) {
    if (a.events != b.events) {
        std::size_t i = 0;
        while (i < a.events.size() && i < b.events.size() && a.events[i] == b.events[i])
            ++i;
        violated(when + ": event " + std::to_string(i) +
                 " differs: " + (i < a.events.size() ? show(a.events[i]) : "none") +
                 " where the reference has " + (i < b.events.size() ? show(b.events[i]) : "none"));
    }
    a.events.clear();
    b.events.clear();
    if (eventsOnly) return;
    const json sa = a.host->state(), sb = b.host->state();
    if (sa != sb) violated(when + ": the state differs from the reference's: " + show(json::diff(sb, sa)));
}

// Reads the input front to back; past its end every byte is 0.
struct Reader {
    const std::uint8_t* at;
    std::size_t left;
    std::uint8_t byte() {
        if (!left) return 0;
        --left;
        return *at++;
    }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        if (n > left) n = left;
        std::vector<std::uint8_t> out(at, at + n);
        at += n;
        left -= n;
        return out;
    }
};

} // namespace
} // namespace kestrune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    using namespace kestrune::fuzz;
    if (size == 0) return 0;
    const auto start = static_cast<Start>(data[0] % static_cast<int>(Start::count));
    Game a, b;
    prepare(a, start);
    prepare(b, start);
    compare(a, b, "after the preparation, before any message");

    Reader in{data + 1, size - 1};
    for (int n = 0; n < maxMessages && in.left; ++n) {
        const std::uint8_t header = in.byte();
        const bool reliable = header & 1;
        const std::string sender = ((header >> 1) & 3) == 3 ? stranger : opponent;
        const bool asText = header & 8;
        const int frames = (header >> 4) * 4;
        const std::vector<std::uint8_t> payload = in.bytes(in.byte());
        const std::vector<std::uint8_t> bytes =
            asText ? GoogleRealTimeListener::GetBytes(std::string(payload.begin(), payload.end())) : payload;

        // Judged on the reference, which has had only what the game may act on.
        bool mayAct =
            b.session().m_roomLoaded && sender == b.session().opponentParticipantId && bytes.size() % 2 == 0;
        if (mayAct && reliable) {
            const auto table = GoogleRealTimeListener::parse(GoogleRealTimeListener::GetString(bytes));
            mayAct = table && readsAnyKey(*table);
        }
        a.deliver(reliable, sender, bytes);
        if (mayAct) b.deliver(reliable, sender, bytes);
        a.host->runFrames(frames);
        b.host->runFrames(frames);
        // A message both games got changes both alike; the state is compared after those that only game
        // A got, and at the end.
        compare(a, b,
                "after message " + std::to_string(n) + " (" + describe(reliable, sender, bytes) + "), " +
                    (mayAct ? "which both games got" : "which the game must drop"),
                mayAct);
    }
    a.host->runFrames(settleFrames);
    b.host->runFrames(settleFrames);
    compare(a, b, "after the last message and " + std::to_string(settleFrames) + " frames");
    return 0;
}
