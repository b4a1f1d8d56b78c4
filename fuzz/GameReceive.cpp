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
// code units, and it is either unreliable (a chat phrase) or its text parses (wire::parse)
// into a table with at least one of the keys the receiver reads. Everything else must change nothing.
//
// The games of each prepared state are built once, in a snapshot heap (SnapshotHeap.hpp) that is saved
// then; every input starts by putting the saved heap back, which gives both games exactly as the
// preparation left them. States are compared by a fingerprint of everything `state` reports, read straight
// from the games (equal fingerprints mean equal states; the replay build checks that against `state` itself
// every time), and by `state` when the fingerprints differ; the preparation checks that `state` has no key
// the fingerprint leaves out.
//
// Input: the first byte picks the prepared state. Then messages, each a header byte, a length byte and that
// many bytes (fewer at the end). Header bits: 0 reliable; 1-2 the sender (3: a stranger, else the
// opponent); 3 the bytes are UTF-8 text that the codec encodes (else they are the wire bytes themselves);
// 4-7 frames to run afterwards, in fours.
#include "SnapshotHeap.hpp"
#include "core/BoardPositions.hpp"
#include "core/ControllerFields.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "multiplayer/WireCodec.hpp"
#include "state/Myprofile.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include <unistd.h>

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

// The harness's own reading of the games is no coverage of the game's code.
#if defined(__clang__)
#define KESTRUNE_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define KESTRUNE_HARNESS
#endif

// Values in a sequence of bytes that tells them apart: each with its kind and, for a text, its length. A NaN
// marks the whole, since a `state` holding one never equals another `state`.
class Fingerprint {
  public:
    KESTRUNE_HARNESS void clear() {
        size_ = 0;
        nan_ = false;
    }
    KESTRUNE_HARNESS void add(bool v) { byte(v ? 'T' : 'F'); }
    KESTRUNE_HARNESS void add(int v) { scalar('i', v); }
    KESTRUNE_HARNESS void add(std::size_t v) { scalar('z', v); }
    KESTRUNE_HARNESS void add(double v) {
        nan_ |= std::isnan(v);
        scalar('d', v);
    }
    KESTRUNE_HARNESS void add(float v) { add(static_cast<double>(v)); }
    KESTRUNE_HARNESS void add(std::string_view v) {
        add(v.size());
        reserve(v.size());
        if (!v.empty()) std::memcpy(bytes_.data() + size_, v.data(), v.size());
        size_ += v.size();
    }
    KESTRUNE_HARNESS void add(const std::string& v) { add(std::string_view(v)); }
    KESTRUNE_HARNESS void add(const char* v) { add(std::string_view(v)); }
    KESTRUNE_HARNESS void none() { byte('N'); }
    KESTRUNE_HARNESS void mark() { byte('|'); }
    template <class T> KESTRUNE_HARNESS void add(const std::optional<T>& v) {
        if (v)
            add(*v);
        else
            none();
    }
    template <class T> KESTRUNE_HARNESS void add(const std::vector<T>& v) {
        add(v.size());
        for (const T& x : v)
            add(x);
    }
    template <class... T> KESTRUNE_HARNESS void add(const std::variant<T...>& v) {
        add(v.index());
        std::visit([this](const auto& x) { this->add(x); }, v);
    }
    KESTRUNE_HARNESS void add(const platform::PicturePtr& p) {
        if (p)
            add(p->name);
        else
            none();
    }
    KESTRUNE_HARNESS bool operator==(const Fingerprint& o) const {
        return nan_ == o.nan_ && size_ == o.size_ && std::memcmp(bytes_.data(), o.bytes_.data(), size_) == 0;
    }
    bool nan() const { return nan_; }

  private:
    KESTRUNE_HARNESS void reserve(std::size_t n) {
        if (size_ + n > bytes_.size()) bytes_.resize(2 * (size_ + n) + 4096);
    }
    KESTRUNE_HARNESS void byte(char c) {
        reserve(1);
        bytes_[size_++] = c;
    }
    template <class T> KESTRUNE_HARNESS void scalar(char kind, T v) {
        reserve(1 + sizeof v);
        bytes_[size_++] = kind;
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        for (unsigned char c : b)
            bytes_[size_++] = static_cast<char>(c);
    }
    std::vector<char> bytes_;
    std::size_t size_ = 0;
    bool nan_ = false;
};

// The object as a label, or nullptr: what dynamic_cast answers, remembered for each dynamic type.
KESTRUNE_HARNESS const platform::Label* asLabel(const platform::SceneObject* o) {
    static const std::type_info* types[32];
    static bool labels[32];
    static int known = 0;
    const std::type_info* t = &typeid(*o);
    for (int i = 0; i < known; ++i)
        if (types[i] == t) return labels[i] ? static_cast<const platform::Label*>(o) : nullptr;
    const auto* l = dynamic_cast<const platform::Label*>(o);
    if (known < 32) {
        types[known] = t;
        labels[known++] = l != nullptr;
    }
    return l;
}

// One game of the pair, and the events it reported since they were last compared.
struct Game {
    std::ostringstream out;
    std::unique_ptr<headless::HeadlessHost> host;
    std::shared_ptr<headless::RecordingPlugin> plugin;
    std::vector<json> events;
    Fingerprint print;

    explicit Game(const std::string& prefsDir) {
        headless::HostOptions options;
        options.prefsDir = prefsDir;
        host = std::make_unique<headless::HeadlessHost>(options, out);
        host->setEventsMuted(true);
        host->addEventListener([this](const json& e) {
            const std::string kind = e.value("event", "");
            if (kind != "receive" && kind != "log") events.push_back(e);
        });
        plugin = std::dynamic_pointer_cast<headless::RecordingPlugin>(
            host->engine().host.native.pluginInstance("the wake lock's"));
        if (!plugin) violated("the game's plugin is not the headless host's");
    }
    Session& session() { return host->game().session(); }
    GameController& controller() { return host->game().controller(); }
    void deliver(bool reliable, const std::string& sender, const std::vector<std::uint8_t>& bytes) {
        host->game().multiplayer().listener->onRealTimeMessageReceived(reliable, sender, bytes);
    }
    void deliverText(const std::string& text) { deliver(true, opponent, wire::GetBytes(text)); }
    void tap(const char* control) {
        if (auto refused = host->tap(control))
            violated(std::string("the prepared state was not reached: ") + *refused);
    }
    // Labels in the scene's drawing order, as Scene::drawOrder walks it.
    KESTRUNE_HARNESS void labels(const platform::SceneObject* o) {
        if (const platform::Label* l = asLabel(o)) {
            print.add(l->name());
            print.add(l->text);
        }
        for (const platform::SceneObject* c : o->children())
            labels(c);
    }
    // What the headless host's `state` reports, part by part and in its order, read from the same places.
    KESTRUNE_HARNESS void fingerprint() {
        Fingerprint& f = print;
        f.clear();
        scene::Game& game = host->game();
        const GameController& gc = game.controller();
        const Session& session = gc.session();
        const Myprofile& profile = session.profile;
        platform::Engine& engine = host->engine();
        f.add(gc.GAME_MODE);
        if (gc.objCurrentScreen)
            f.add(gc.objCurrentScreen->name());
        else
            f.none();
        for (const auto* o : game.namedScreens()) {
            f.add(o->name());
            f.add(o->isShown());
        }
        for (const platform::SceneObject* root : engine.scene.roots())
            labels(root);
        f.mark();
        for (const auto& field : ControllerFields::fields())
            f.add(field.get(gc));
        if (const BoardPositions* b = ControllerFields::boardScript(gc)) {
            f.add(b->snakePositionsFrom);
            f.add(b->snakePositionsTo);
            f.add(b->ladderPositionsFrom);
            f.add(b->ladderPositionsTo);
        } else {
            f.none();
        }
        for (const platform::SceneObject* coin : {gc.playerCoin, gc.opponentCoin}) {
            const auto p = coin->position();
            f.add(p.x);
            f.add(p.y);
            f.add(p.z);
        }
        f.add(profile.userName);
        f.add(profile.userID);
        f.add(profile.imageTexture2D);
        f.add(profile.opponentImageTexture2D);
        f.add(profile.MY_TEAM);
        f.add(profile.YOUR_TEAM);
        f.add(profile.isMultiplayerGame);
        f.add(profile.isFakePlayer);
        f.add(profile.isQuickPlay);
        f.add(profile.opponentImageUrl);
        f.add(profile.opponentName);
        f.add(profile.fakeTimer);
        f.add(session.isSoundOn);
        f.add(session.isMusicOn);
        f.add(session.isVibrationOn);
        for (const auto* ch : game.channels())
            f.add(ch->isPlaying());
        f.mark();
        for (const auto& [key, value] : engine.host.preferences.all()) {
            f.add(key);
            f.add(value);
        }
        f.mark();
        f.add(session.timer);
        f.add(session.isStopTimer);
        f.add(session.isSigned);
        const GoogleRealTimeMultiplayer& multiplayer = game.multiplayer();
        if (multiplayer.mIncomingInvitation)
            f.add(multiplayer.mIncomingInvitation->invitationId);
        else
            f.none();
        f.add(multiplayer.isAutoAccepted);
        f.add(engine.scene.display.sleepTimeout);
        f.add(plugin->wakeLockHeld());
        for (const auto& p : engine.calls.pending()) {
            f.add(p.due);
            f.add(p.operation.fullName());
        }
        f.mark();
        f.add(engine.routines.runningNames());
        const AdsScript& ads = game.ads();
        f.add(ads.initialised());
        f.add(ads.rewardedType());
        f.add(ads._consentDialogLoaded);
        f.add(ads._canCollectPersonalInfo);
        f.add(platform::consentStatusName(ads._currentConsentStatus));
        f.add(ads._shouldShowConsentDialog);
        f.add(ads._isGdprApplicable);
        if (const auto records = engine.host.gameServices.records()) {
            for (const auto* t : {&records->overall, records->opponent ? &*records->opponent : nullptr})
                if (t) {
                    f.add(t->wins);
                    f.add(t->losses);
                    f.add(t->unfinished);
                } else {
                    f.none();
                }
            f.add(records->opponentName);
        } else {
            f.none();
        }
    }
};

// The keys of `state` that the fingerprint reads, part by part: a key it does not know would be a part of
// the state that two games could differ in unseen.
void checkFingerprintCovers(Game& g) {
    const json s = g.host->state();
    auto keys = [](const json& object) {
        std::set<std::string> out;
        for (const auto& [k, v] : object.items())
            out.insert(k);
        return out;
    };
    auto expectKeys = [&](const char* part, const json& object, const std::set<std::string>& known) {
        if (!object.is_object() || keys(object) != known)
            violated(std::string("the state's ") + part + " has keys the fingerprint does not read: " +
                     show(object) + "; GameReceive.cpp's Game::fingerprint must read them");
    };
    expectKeys("top level", s,
               {"GAME_MODE", "objCurrentScreen", "shown", "labels", "match", "Myprofile", "settings",
                "sounding", "preferences", "countdown", "isSigned", "invitation", "sleepTimeout", "wakeLock",
                "pending", "routines", "ads", "records"});
    std::set<std::string> match;
    for (const auto& field : ControllerFields::fields())
        match.insert(field.name);
    if (ControllerFields::boardScript(g.controller()))
        match.insert({"snakePositionsFrom", "snakePositionsTo", "ladderPositionsFrom", "ladderPositionsTo"});
    match.insert({"playerCoinPosition", "opponentCoinPosition"});
    expectKeys("match", s["match"], match);
    expectKeys("Myprofile", s["Myprofile"],
               {"userName", "userID", "imageTexture2D", "opponentImageTexture2D", "MY_TEAM", "YOUR_TEAM",
                "isMultiplayerGame", "isFakePlayer", "isQuickPlay", "opponentImageUrl", "opponentName",
                "fakeTimer"});
    expectKeys("settings", s["settings"], {"isSoundOn", "isMusicOn", "isVibrationOn"});
    expectKeys("countdown", s["countdown"], {"timer", "isStopTimer"});
    expectKeys("invitation", s["invitation"], {"mIncomingInvitation", "isAutoAccepted"});
    expectKeys("ads", s["ads"],
               {"isInitialized", "type", "_consentDialogLoaded", "_canCollectPersonalInfo",
                "_currentConsentStatus", "_shouldShowConsentDialog", "_isGdprApplicable"});
    for (const json& p : s["pending"])
        expectKeys("pending call", p, {"due", "call"});
    if (g.host->houseAds())
        violated("the games run no house-ad network, which the fingerprint does not read");
}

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
             i < 60 * 30 && (!ControllerFields::isPlayerTurn(g.controller()) ||
                             ControllerFields::isInMoving(g.controller()) || g.session().isScreenChanging);
             ++i)
            g.host->runFrames(1);
        g.tap("diceButton");
        g.host->advance(0.5);
        expect(std::get<bool>(ControllerFields::find("isNeedAcknowledgement")->get(g.controller())),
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
           std::to_string(bytes.size()) + " bytes, text " + show(wire::GetString(bytes));
}

#ifdef KESTRUNE_FUZZ_REPLAY
constexpr bool checkFingerprints = true;
#else
constexpr bool checkFingerprints = false;
#endif

// The events since the last look, and unless `eventsOnly` the state too; `when` says when, for a report.
template <class When> void compare(Game& a, Game& b, const When& when, bool eventsOnly = false) {
    if (a.events != b.events) {
        std::size_t i = 0;
        while (i < a.events.size() && i < b.events.size() && a.events[i] == b.events[i])
            ++i;
        violated(when() + ": event " + std::to_string(i) +
                 " differs: " + (i < a.events.size() ? show(a.events[i]) : "none") +
                 " where the reference has " + (i < b.events.size() ? show(b.events[i]) : "none"));
    }
    a.events.clear();
    b.events.clear();
    if (eventsOnly) return;
    a.fingerprint();
    b.fingerprint();
    const bool same = a.print == b.print && !a.print.nan();
    if (same && !checkFingerprints) return;
    const json sa = a.host->state(), sb = b.host->state();
    if (sa != sb)
        violated(when() + ": the state differs from the reference's" +
                 (same ? " although their fingerprints are equal (Game::fingerprint misses a part)" : "") +
                 ": " + show(json::diff(sb, sa)));
}

// Both games of each prepared state as the preparation leaves them, in the saved heap.
struct Prepared {
    SnapshotHeap::Image image;
    Game* a = nullptr;
    Game* b = nullptr;
};

SnapshotHeap& heap() {
    static SnapshotHeap* h = new SnapshotHeap(std::size_t{64} << 20);
    return *h;
}

// A folder of its own for the preferences of each game built, removed when the process ends.
std::string preferencesFolder(const char* name) {
    static const std::filesystem::path base = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) violated("no temporary folder for the games' preferences");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        });
        return std::filesystem::path(pattern);
    }();
    return (base / name).string();
}

const Prepared& prepared(Start start) {
    static Prepared* table[static_cast<int>(Start::count)] = {};
    Prepared*& p = table[static_cast<int>(start)];
    if (p) return *p;
    HeapScope ordinary(nullptr);
    static const bool warm = (warmUpLibrary(), true);
    (void)warm;
    p = new Prepared;
    const std::string n = std::to_string(static_cast<int>(start));
    const std::string folderA = preferencesFolder(("a" + n).c_str()),
                      folderB = preferencesFolder(("b" + n).c_str());
    heap().clear();
    {
        HeapScope inHeap(&heap());
        p->a = new Game(folderA);
        p->b = new Game(folderB);
        prepare(*p->a, start);
        prepare(*p->b, start);
        compare(*p->a, *p->b, [] { return std::string("after the preparation, before any message"); });
        checkFingerprintCovers(*p->a);
    }
    p->image = heap().save();
    return *p;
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
    const Prepared& ready = prepared(start);
    heap().restore(ready.image);
    HeapScope inHeap(&heap());
    Game& a = *ready.a;
    Game& b = *ready.b;

    Reader in{data + 1, size - 1};
    for (int n = 0; n < maxMessages && in.left; ++n) {
        const std::uint8_t header = in.byte();
        const bool reliable = header & 1;
        const std::string sender = ((header >> 1) & 3) == 3 ? stranger : opponent;
        const bool asText = header & 8;
        const int frames = (header >> 4) * 4;
        const std::vector<std::uint8_t> payload = in.bytes(in.byte());
        const std::vector<std::uint8_t> bytes =
            asText ? wire::GetBytes(std::string(payload.begin(), payload.end())) : payload;

        // Judged on the reference, which has had only what the game may act on.
        bool mayAct =
            b.session().m_roomLoaded && sender == b.session().opponentParticipantId && bytes.size() % 2 == 0;
        if (mayAct && reliable) {
            const auto table = wire::parse(wire::GetString(bytes));
            mayAct = table && readsAnyKey(*table);
        }
        a.deliver(reliable, sender, bytes);
        if (mayAct) b.deliver(reliable, sender, bytes);
        a.host->runFrames(frames);
        b.host->runFrames(frames);
        // A message both games got changes both alike; the state is compared after those that only game
        // A got, and at the end.
        compare(
            a, b,
            [&] {
                return "after message " + std::to_string(n) + " (" + describe(reliable, sender, bytes) +
                       "), " + (mayAct ? "which both games got" : "which the game must drop");
            },
            mayAct);
    }
    a.host->runFrames(settleFrames);
    b.host->runFrames(settleFrames);
    compare(a, b, [] { return "after the last message and " + std::to_string(settleFrames) + " frames"; });
    return 0;
}
