// Command execution, the game's events as JSON, and the state dump of the headless host.
#include "hosts/headless/HeadlessHost.hpp"

#include "core/ControllerFields.hpp"
#include "state/Myprofile.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kestrune::headless {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// What separates the words of a command line, and is trimmed from its ends.
constexpr const char* blanks = " \t\r\n\v\f";

// Splits on runs of blanks, so two spaces between words yield no empty word, and there is no
// quoting. "set  diceValue 4" gives three words. A text of blanks alone gives an empty list;
// execute drops such lines before it takes the first word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = line.find_first_not_of(blanks);
    while (at != std::string::npos) {
        const std::size_t end = line.find_first_of(blanks, at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(blanks, end);
    }
    return out;
}

// Longest run of one `frames` or `advance` command: about 46 hours of game time at 60 frames a second.
constexpr double maxFrames = 1e7;

// The whole text as a finite number; false when it is not one.
bool readNumber(const std::string& text, double& v) {
    // std::stod stops at the first character it cannot use and reports how many it read. "12abc"
    // reads 3 of 5 characters and so fails the comparison at the end.
    std::size_t used = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        // Text with no number at its start and a number out of a double's range both make stod
        // throw; both come back as a plain false.
        return false;
    }
    // stod also accepts "inf" and "nan", which isFinite's test turns away here. v may already have
    // been written when the result is false, so callers look at the result before they use v.
    return used == text.size() && std::isfinite(v);
}

// Adds the sign rule to readNumber and turns its false into an exception whose text names the
// argument. Since readNumber has dealt with NaN and infinity, callers need only check their own
// upper limit or wholeness.
double parseNumber(const std::string& text, const char* what) {
    double v = 0;
    if (!readNumber(text, v) || v < 0)
        throw std::invalid_argument(std::string(what) + " must be a number of 0 or more, not \"" + text +
                                    "\"");
    return v;
}

double parseUpTo(const std::string& text, const char* what, double highest) {
    const double v = parseNumber(text, what);
    if (v > highest) {
        // A stream prints the limit in short form, so the frame limit reads 1e+07, where
        // std::to_string would give 10000000.000000.
        std::ostringstream limit;
        limit << highest;
        throw std::invalid_argument(std::string(what) + " must be at most " + limit.str() + ", not " + text);
    }
    return v;
}

// Unlike parseNumber this accepts negative values, since a touch may be placed on either side of
// the origin. The bound on the size keeps the narrowing to float finite; a float holds about seven
// digits, so large coordinates lose their fraction.
float parseCoordinate(const std::string& text, const char* what) {
    double v = 0;
    if (!readNumber(text, v) || std::fabs(v) > 1e6)
        throw std::invalid_argument(std::string(what) + " must be a number from -1000000 to 1000000, not \"" +
                                    text + "\"");
    return static_cast<float>(v);
}

// The generic lambda is compiled once per alternative of the variant, so a type added to Value
// works here as long as the JSON library can convert it.
json valueJson(const ControllerFields::Value& v) {
    return std::visit([](const auto& x) { return json(x); }, v);
}

fs::path makeTempFolder() {
    // mkdtemp replaces the six X's in this buffer with the characters that make the name unique
    // and creates the folder. That is why the pattern is a mutable string, and why it is also what
    // the function returns.
    std::string pattern = (fs::temp_directory_path() / "kestrune-prefs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary preferences folder");
    return pattern;
}
} // namespace

namespace {
// Words of a command from the first on, as one text with single spaces (a name, an awaited value).
std::string joined(const std::vector<std::string>& args, std::size_t first = 0) {
    // Rejoins what words has split: for the words shown, Main, Menu and a first of 1 the result is
    // "Main Menu". Runs of blanks in the typed line have become single spaces by then, and a first
    // at or past the end gives an empty text.
    std::string text;
    for (std::size_t i = first; i < args.size(); ++i)
        text += (i > first ? " " : "") + args[i];
    return text;
}

// The player's records as the game services last heard them; null while they have not.
json recordsJson(const std::optional<platform::PlayerRecords>& r) {
    if (!r) return nullptr;
    auto tally = [](const platform::PlayerRecords::Tally& t) {
        return json{{"wins", t.wins}, {"losses", t.losses}, {"unfinished", t.unfinished}};
    };
    json out = tally(r->overall);
    // The opponent key is present in either case, as null when there is no tally against one. The
    // name goes into the tally object afterwards, which needs that object to exist.
    out["opponent"] = r->opponent ? tally(*r->opponent) : json(nullptr);
    if (r->opponent) out["opponent"]["name"] = r->opponentName;
    return out;
}
} // namespace

// Builds the services first, then the App that is handed references to them, then attaches the
// listeners and boots. Several callbacks made on the way reach app_ through this, although it is
// still null at that point, so the order of these steps matters.
HeadlessHost::HeadlessHost(HostOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {
    // The recorders below share this pair: the first function passes an event on to emit, the
    // second lets them ask whether anyone is listening.
    const EventOut sink{[this](json e) { emit(std::move(e)); }, [this] { return heard(); }};
    fs::path folder = options_.prefsDir;
    // tempPrefs_ is set only when the folder is made here. The destructor deletes whatever
    // tempPrefs_ names, so a folder given by the caller must not be stored in it.
    if (folder.empty()) folder = tempPrefs_ = makeTempFolder();
    prefs_ = std::make_unique<services::FilePreferences>(folder, [this](const std::string& why) {
        json e = event("error");
        e["text"] = why;
        emit(e);
    });
    audio_ = std::make_unique<RecordingAudio>(sink);
    device_ = std::make_unique<RecordingDevice>(sink);
    if (!options_.noPlugin) plugin_ = std::make_shared<RecordingPlugin>(sink, !options_.offline);
    bridge_ = std::make_unique<HeadlessBridge>(plugin_, sink);
    // Looks app_ up at each call rather than now, which lets the services be built before the
    // engine. The price is that nothing may post until app_ has been assigned.
    Poster post = [this](std::function<void()> cb) { app_->engine().post(std::move(cb)); };
    if (options_.server.empty()) {
        downloads_ = std::make_unique<NoDownloads>(post);
        services_ = std::make_unique<OfflineGameServices>(post, sink);
    } else {
#ifdef __EMSCRIPTEN__
        // Built for the browser's engine (its tests run under node), the headless host has no network.
        throw std::runtime_error("this build of kestrune-headless plays offline only");
#else
        auto curl = std::make_unique<services::CurlDownloader>(
            post, services::downloadLimitsFor(options_.server, options_.downloadHosts, options_.caFile));
        // The downloader is about to be moved into the wrapper that owns it. This plain pointer is
        // kept beside it so that the destructor can stop its threads; network_ below serves in the
        // same way, and also for the commands that need a server.
        curl_ = curl.get();
        downloads_ = std::make_unique<ReportingDownloader>(std::move(curl), sink);
        services::NetworkOptions online{options_.server, options_.name, (folder / "online-token").string(),
                                        options_.invitation};
        online.caFile = options_.caFile;
        online.launchInviteCode = options_.inviteCode;
        auto network = std::make_unique<services::NetworkGameServices>(
            online, post, [this](const std::string& what, const nlohmann::json& detail) {
                json e = event("online");
                e["what"] = what;
                // The detail's keys are laid flat beside "event" and "what", so a detail with a
                // key of either name would replace that entry.
                for (auto& [k, v] : detail.items())
                    e[k] = v;
                emit(e);
            });
        network_ = network.get();
        services_ = std::move(network);
#endif
    }
    // House ads run on the engine's clock, so their time moves with the frames played and not with
    // the real time spent. houseAds_ stays null without the option, which is why its users test it
    // first.
    if (options_.houseAds)
        houseAds_ = std::make_unique<services::ads::HouseAdNetwork>(
            *options_.houseAds, post, [this] { return app_->engine().clock.now(); });
    ads_ = std::make_unique<RecordingAds>(sink, post, houseAds_.get());
    assets_ = std::make_unique<platform::AssetCatalog>(
        scene::imageAssetNames(static_cast<int>(scene::boardDefinitions().size())));

    platform::OutsideWorld host{*audio_,  *prefs_,  *assets_,   *downloads_,
                                *device_, *bridge_, *services_, *ads_};
    app::AppOptions appOptions;
    appOptions.seed = options_.seed;
    appOptions.width = options_.width;
    appOptions.height = options_.height;
    appOptions.keepLog = options_.keepLog;
    // Signing in at the start needs both an invite code and network services; with an empty code
    // or an offline host it stays off.
    appOptions.signInAtStart = !options_.inviteCode.empty() && network_;
    app_ = std::make_unique<app::App>(host, appOptions);
    app_->onLog([this](platform::LogLevel level, const std::string& line) {
        if (!heard()) return;
        json e = event("log");
        e["level"] = level == platform::LogLevel::debug ? "debug" : "error";
        e["text"] = line;
        emit(e);
    });
    // Both listeners are attached before boot, so that what the game logs and reports while it
    // starts is not lost.
    app_->onEvent([this](const platform::Event& e) { report(e); });
    app_->boot();
}

HeadlessHost::~HeadlessHost() {
    // The network and download threads end first: nothing may reach the game once it is gone.
    if (network_) network_->stop();
#ifndef __EMSCRIPTEN__
    if (curl_) curl_->stop();
#endif
    // What the last frame changed is stored while the host can still report an error.
    if (prefs_) prefs_->flush();
    // The game goes before the members it was given references to, which are destroyed only after
    // this body has ended.
    app_.reset();
    if (!tempPrefs_.empty()) {
        // With an error code the removal reports failure instead of throwing, as an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(tempPrefs_, ec);
    }
}

// Lines written before the engine exists (a damaged preferences file) are dated at the start.
double HeadlessHost::now() const {
    // Rounds to whole microseconds, so that the sums of many frame lengths print cleanly:
    // 1.2000000000000002 is written as 1.2.
    return app_ ? std::round(app_->engine().clock.now() * 1e6) / 1e6 : 0.0;
}

// Returns the number that removeEventListener takes. Numbers count up and are not reused, so a
// stale one cannot hit a later listener.
int HeadlessHost::addEventListener(std::function<void(const nlohmann::json&)> l) {
    listeners_[nextListener_] = std::move(l);
    return nextListener_++;
}

// Listeners hear the event before it is written and also while the host is muted, which silences
// only the output. A listener must not remove itself from inside its call, since this loop is
// still standing on its entry.
void HeadlessHost::emit(json e) {
    for (auto& [id, l] : listeners_)
        l(e);
    if (muted_) return;
    // An ordered object keeps "t" in front; the plain json type sorts its keys, so the event's own
    // entries follow in alphabetical order.
    nlohmann::ordered_json line;
    line["t"] = now();
    for (auto& [key, value] : e.items())
        line[key] = value;
    writeLine(line);
}

// Text the game did not make (an echoed command, a path) may not be UTF-8: it is written with U+FFFD in
// place of what is not, never refused.
void HeadlessHost::writeLine(const nlohmann::ordered_json& line) {
    out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// Turns a typed engine event into the flat JSON that emit takes. The early return saves building
// it when nobody would hear it. The function event is written headless::event inside because the
// parameter of the same name hides it.
void HeadlessHost::report(const platform::Event& event) {
    if (!heard()) return;
    json e;
    std::visit(
        [&e](const auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            // Each alternative of the variant needs its own branch. Without one, e would stay
            // null, and the listener set by until calls e.value, which throws on anything but an
            // object.
            if constexpr (std::is_same_v<T, platform::RollEvent>) {
                e = headless::event("roll");
                e["side"] = platform::sideName(ev.side);
                e["number"] = ev.number;
            } else if constexpr (std::is_same_v<T, platform::CellEvent>) {
                e = headless::event("cell");
                e["side"] = platform::sideName(ev.side);
                e["cell"] = ev.cell;
            } else if constexpr (std::is_same_v<T, platform::ModeEvent>) {
                e = headless::event("mode");
                e["mode"] = ev.mode;
            } else if constexpr (std::is_same_v<T, platform::ShownEvent>) {
                e = headless::event(ev.shown ? "show" : "hide");
                e["name"] = ev.object->name();
            } else if constexpr (std::is_same_v<T, platform::ToastEvent>) {
                e = headless::event("toast");
                e["text"] = *ev.text;
            } else if constexpr (std::is_same_v<T, platform::MessageEvent>) {
                e = headless::event(ev.sent ? "send" : "receive");
                e["reliable"] = ev.reliable;
                e["text"] = *ev.text;
                e["bytes"] = ev.bytes;
            }
        },
        event);
    emit(std::move(e));
}

// Writes the line that ends a command's output. It bypasses emit, so muting does not suppress it
// and listeners do not hear it. The flush here pushes out the event lines before it too, so a
// program on the other end of a pipe gets the whole answer at once.
void HeadlessHost::closeWith(const char* key, const std::string& text) {
    nlohmann::ordered_json line;
    line["t"] = now();
    line[key] = text;
    writeLine(line);
    out_.flush();
}

void HeadlessHost::runFrames(long n) {
    // The quit check comes before each frame, so a quit in frame 3 of 100 ends the run there, and
    // a game that has already quit runs none.
    for (long i = 0; i < n && !quitRequested(); ++i) {
        app_->frame(options_.frameSeconds);
        if (houseAds_) houseAds_->poll();
    }
}

void HeadlessHost::advance(double seconds) {
    // Rounds to the nearest whole frame: at 0.02 s a frame, 0.5 s runs 25 frames, and 0.009 s,
    // which is 0.45 of a frame, runs none.
    runFrames(std::lround(seconds / options_.frameSeconds));
}

// Clicks a button by name with no coordinates and no frame of its own, so follow-up work left to a
// frame waits for the next one. The checks go from missing to covered, each with its own refusal,
// and an empty optional means the click was made.
std::optional<std::string> HeadlessHost::tap(const std::string& name) {
    platform::SceneObject* o = engine().scene.find(name);
    if (!o) return "there is no control named " + name;
    auto* button = dynamic_cast<platform::Button*>(o);
    if (!button) return name + " is not a control";
    if (!button->isVisible()) return name + " is hidden";
    if (const platform::SceneObject* cover = engine().scene.blockerOf(*button))
        return name + " lies under " + cover->name();
    button->click();
    return std::nullopt;
}

std::optional<std::string> HeadlessHost::touch(float x, float y) {
    // Without this check the touch would be queued and then left there, as runFrames plays nothing
    // after a quit.
    if (quitRequested()) return "the game has quit";
    engine().queueTouch(x, y);
    runFrames(1);
    return std::nullopt;
}

// Reads the dump from the live objects without running a frame, so two calls in a row describe the
// same moment. Parts that depend on the options, such as the network's keys, are left out entirely
// when that part is not there, while an unset value within a part is null.
json HeadlessHost::state() const {
    const scene::Game& game = app_->game();
    const GameController& gc = game.controller();
    const Session& session = gc.session();
    const Myprofile& profile = session.profile;
    const platform::Engine& engine = app_->engine();
    json s;
    s["GAME_MODE"] = gc.GAME_MODE;
    s["objCurrentScreen"] = gc.objCurrentScreen ? json(gc.objCurrentScreen->name()) : json(nullptr);
    json shown = json::object();
    for (auto* o : game.namedScreens())
        shown[o->name()] = o->isShown();
    s["shown"] = shown;
    json labels = json::object();
    for (auto* o : engine.scene.drawOrder())
        if (auto* l = dynamic_cast<platform::Label*>(o)) labels[l->name()] = l->text;
    s["labels"] = labels;
    json match = json::object();
    // The match fields come from the same table that the set command searches, so a field added
    // there appears here and can be set without a change to this file.
    for (const auto& f : ControllerFields::fields())
        match[f.name] = valueJson(f.get(gc));
    if (const BoardPositions* b = ControllerFields::boardScript(gc)) {
        match["snakePositionsFrom"] = b->snakePositionsFrom;
        match["snakePositionsTo"] = b->snakePositionsTo;
        match["ladderPositionsFrom"] = b->ladderPositionsFrom;
        match["ladderPositionsTo"] = b->ladderPositionsTo;
    }
    auto pos = [](const platform::SceneObject* o) {
        const auto p = o->position();
        return json{p.x, p.y, p.z};
    };
    match["playerCoinPosition"] = pos(gc.playerCoin);
    match["opponentCoinPosition"] = pos(gc.opponentCoin);
    s["match"] = match;
    s["Myprofile"] = {
        {"userName", profile.userName},
        {"userID", profile.userID},
        {"imageTexture2D", profile.imageTexture2D ? json(profile.imageTexture2D->name) : json(nullptr)},
        {"opponentImageTexture2D",
         profile.opponentImageTexture2D ? json(profile.opponentImageTexture2D->name) : json(nullptr)},
        {"MY_TEAM", profile.MY_TEAM},
        {"YOUR_TEAM", profile.YOUR_TEAM},
        {"isMultiplayerGame", profile.isMultiplayerGame},
        {"isFakePlayer", profile.isFakePlayer},
        {"isQuickPlay", profile.isQuickPlay},
        {"opponentImageUrl", profile.opponentImageUrl},
        {"opponentName", profile.opponentName},
        {"fakeTimer", profile.fakeTimer}};
    s["settings"] = {{"isSoundOn", session.isSoundOn},
                     {"isMusicOn", session.isMusicOn},
                     {"isVibrationOn", session.isVibrationOn}};
    json channels = json::array();
    for (const auto* ch : game.channels())
        channels.push_back(ch->isPlaying());
    s["sounding"] = channels;
    json prefs = json::object();
    for (const auto& [k, v] : prefs_->all())
        prefs[k] = std::visit([](const auto& x) { return json(x); }, v);
    s["preferences"] = prefs;
    s["countdown"] = {{"timer", session.timer}, {"isStopTimer", session.isStopTimer}};
    s["isSigned"] = session.isSigned;
    const GoogleRealTimeMultiplayer& multiplayer = game.multiplayer();
    s["invitation"] = {{"mIncomingInvitation", multiplayer.mIncomingInvitation
                                                   ? json(multiplayer.mIncomingInvitation->invitationId)
                                                   : json(nullptr)},
                       {"isAutoAccepted", multiplayer.isAutoAccepted}};
    s["sleepTimeout"] = engine.scene.display.sleepTimeout;
    s["wakeLock"] = plugin_ ? json(plugin_->wakeLockHeld()) : json(nullptr);
    json pending = json::array();
    // Due times are rounded as now() rounds, so they can be compared directly with the "t" of the
    // lines.
    for (const auto& p : engine.calls.pending())
        pending.push_back({{"due", std::round(p.due * 1e6) / 1e6}, {"call", p.operation.fullName()}});
    s["pending"] = pending;
    s["routines"] = engine.routines.runningNames();
    const AdsScript& ads = game.ads();
    s["ads"] = {{"isInitialized", ads.initialised()},
                {"type", ads.rewardedType()},
                {"_consentDialogLoaded", ads._consentDialogLoaded},
                {"_canCollectPersonalInfo", ads._canCollectPersonalInfo},
                {"_currentConsentStatus", platform::consentStatusName(ads._currentConsentStatus)},
                {"_shouldShowConsentDialog", ads._shouldShowConsentDialog},
                {"_isGdprApplicable", ads._isGdprApplicable ? json(*ads._isGdprApplicable) : json(nullptr)}};
    if (houseAds_) {
        auto shown = [](const std::optional<services::ads::ShownAd>& ad) {
            if (!ad) return json(nullptr);
            const char* kind = ad->kind == services::ads::AdKind::banner         ? "banner"
                               : ad->kind == services::ads::AdKind::interstitial ? "interstitial"
                                                                                 : "rewardedVideo";
            return json{{"kind", kind}, {"unit", ad->unit}, {"creative", ad->creative}};
        };
        s["ads"]["banner"] = shown(houseAds_->banner());
        s["ads"]["fullScreen"] = shown(houseAds_->fullScreen());
    }
    if (network_) {
        const services::PlatformScreen screen = network_->platformScreen();
        s["platformScreen"] = screen == services::PlatformScreen::signIn       ? "signIn"
                              : screen == services::PlatformScreen::invitation ? "invitation"
                                                                               : "none";
        json players = json::array();
        for (const services::OnlinePlayer& p : network_->playersOnline())
            players.push_back(p.name);
        s["playersOnline"] = players;
        s["authenticated"] = network_->isAuthenticated();
    }
    s["records"] = recordsJson(services_->records());
    return s;
}

// Reports trouble in two ways: wrong arguments throw std::invalid_argument, and a command that is
// well formed but cannot be done returns the reason. An empty string means success. execute folds
// both into one error line, so a new command may use either.
std::string HeadlessHost::runCommand(const std::string& verb, const std::vector<std::string>& args) {
    auto need = [&](std::size_t n) {
        if (args.size() != n)
            throw std::invalid_argument(verb + " takes " + std::to_string(n) + " argument" +
                                        (n == 1 ? "" : "s"));
    };
    if (verb == "advance") {
        need(1);
        // The limit is the frame limit turned into seconds, so it moves with the frame length: at
        // 0.02 s a frame it is 200000 s.
        advance(parseUpTo(args[0], "advance's seconds", maxFrames * options_.frameSeconds));
    } else if (verb == "frames") {
        need(1);
        const double n = parseUpTo(args[0], "frames' count", maxFrames);
        if (n != std::floor(n)) throw std::invalid_argument("frames takes a whole number");
        runFrames(static_cast<long>(n));
    } else if (verb == "tap") {
        need(1);
        if (auto refused = tap(args[0])) return *refused;
    } else if (verb == "touch") {
        need(2);
        const float x = parseCoordinate(args[0], "touch's x"), y = parseCoordinate(args[1], "touch's y");
        if (auto refused = touch(x, y)) return *refused;
    } else if (verb == "call") {
        if (args.empty()) throw std::invalid_argument("call takes Component.operation");
        // Only the first dot splits: "A.b.c" names component A and operation "b.c".
        const auto dot = args[0].find('.');
        if (dot == std::string::npos)
            throw std::invalid_argument("call takes Component.operation, not " + args[0]);
        const std::string component = args[0].substr(0, dot), op = args[0].substr(dot + 1);
        platform::Component* target = nullptr;
        // The loop runs on after a match, so of several components with one name the last is
        // called.
        for (auto* c : game().components())
            if (c->componentName() == component) target = c;
        if (!target) return "there is no component named " + component;
        if (!target->hasOperation(op)) return component + " has no operation " + op;
        target->callOperation(op, {args.begin() + 1, args.end()});
    } else if (verb == "network") {
        need(1);
        if (args[0] != "up" && args[0] != "down") throw std::invalid_argument("network takes up or down");
        if (!plugin_) return "the game runs without the plugin, whose check answers false";
        plugin_->setNetworkUp(args[0] == "up");
    } else if (verb == "back") {
        need(0);
        engine().pressBack();
    } else if (verb == "pause" || verb == "resume") {
        need(0);
        engine().setPaused(verb == "pause");
    } else if (verb == "rig") {
        if (args.size() < 2 || args[0] != "dice") throw std::invalid_argument("rig takes: dice N...");
        // Rolls are collected apart and added only once all of them have passed, so "rig dice 3 9"
        // adds nothing, not even the 3. New rolls go behind those already waiting.
        std::deque<int> rolls;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const double n = parseNumber(args[i], "a rigged roll");
            if (n != std::floor(n) || n < 1 || n > 6)
                throw std::invalid_argument("a rigged roll is 1 to 6, not " + args[i]);
            rolls.push_back(static_cast<int>(n));
        }
        engine().riggedDice.insert(engine().riggedDice.end(), rolls.begin(), rolls.end());
    } else if (verb == "set") {
        need(2);
        const ControllerFields::Field* f = ControllerFields::find(args[0]);
        if (!f) return "there is no field named " + args[0];
        f->set(game().controller(), args[1]);
    } else if (verb == "until") {
        return until(args);
    } else if (verb == "invite") {
        if (args.empty()) throw std::invalid_argument("invite takes the display name");
        if (!network_) return "invite needs --server";
        // The words are rejoined so that a display name may contain spaces. An empty answer from
        // the network services means there is no objection.
        if (std::string why = network_->pickFriend(joined(args)); !why.empty()) return why;
    } else if (verb == "invitelink") {
        need(0);
        if (!network_) return "invitelink needs --server";
        if (std::string why = network_->makeInviteLink(); !why.empty()) return why;
    } else if (verb == "signin") {
        if (args.empty()) throw std::invalid_argument("signin takes the display name");
        if (!network_) return "signin needs --server";
        if (std::string why = network_->answerSignIn(joined(args)); !why.empty()) return why;
    } else if (verb == "deleteaccount") {
        if (!network_) return "deleteaccount needs --server";
        // Compares the whole list, so a missing word, another word or an extra one after "confirm"
        // all lead to the explanation, and the account is left alone.
        if (args != std::vector<std::string>{"confirm"})
            return "Delete my account: \"deleteaccount confirm\" deletes the account, its records and its "
                   "token";
        if (std::string why = network_->deleteAccount(); !why.empty()) return why;
    } else if (verb == "cancel") {
        need(0);
        if (!network_) return "cancel needs --server";
        // The invitation screen is tried only when there was no sign-in to cancel, so one command
        // closes at most one of the two.
        if (!network_->cancelSignIn() && !network_->cancelInvitationScreen())
            return "no platform screen is open";
    } else if (verb == "state") {
        need(0);
        // The state goes straight to writeLine, so it is printed even while events are muted, and
        // it comes before the command's closing line.
        nlohmann::ordered_json line;
        line["t"] = now();
        line["state"] = state();
        writeLine(line);
    } else {
        return "unknown command " + verb;
    }
    return {};
}

// Plays frames at real speed until an event of the given kind, with the value if one is given, has
// been heard, or the watched object is in the wanted state. It returns an empty string on success
// and otherwise a text saying what did not come.
std::string HeadlessHost::until(const std::vector<std::string>& args) {
    if (args.empty()) throw std::invalid_argument("until takes KIND [VALUE]");
    const std::string value = joined(args, 1);
    const std::string kind = args[0];
    bool seen = false;
    // "shown NAME" and "hidden NAME" wait for a scene object's state rather than an event.
    const platform::SceneObject* watched = nullptr;
    if (kind == "shown" || kind == "hidden") {
        watched = engine().scene.find(value);
        if (!watched) return "there is no object named " + value;
    }
    auto holds = [&] { return watched && watched->isVisible() == (kind == "shown"); };
    const int id = addEventListener([&](const json& e) {
        if (seen || e.value("event", "") != kind) return;
        if (value.empty()) {
            seen = true;
            return;
        }
        // The value may match under any of these keys. Strings are compared as they are, other
        // types through their JSON text, so a mode held as the number 3 matches the word 3.
        for (const char* key : {"name", "text", "mode", "call", "what", "type", "side"}) {
            auto it = e.find(key);
            if (it == e.end()) continue;
            if ((it->is_string() && it->get<std::string>() == value) ||
                (!it->is_string() && it->dump() == value))
                seen = true;
        }
    });
    // Real time, not game time: what is awaited comes from other processes.
    constexpr double limitSeconds = 30;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto frame = std::chrono::duration<double>(options_.frameSeconds);
    long n = 0;
    // The order matters: once the listener has set seen, holds() is not evaluated and cannot
    // overwrite it with false. As the test comes before the first frame, an object already in the
    // wanted state ends the wait without playing any.
    while (!seen && !(seen = holds()) && !quitRequested()) {
        // Each frame is due at a multiple counted from the start, not one frame after the last, so
        // late wake-ups do not add up. At 0.02 s a frame, frame 50 is due 1 s after the start, and
        // the limit is reached after about 1500 frames.
        const auto due = start + std::chrono::duration_cast<clock::duration>(frame * n);
        if (due - start > std::chrono::duration<double>(limitSeconds)) break;
        std::this_thread::sleep_until(due);
        app_->frame(options_.frameSeconds);
        ++n;
    }
    // The listener refers to locals of this function, so a return added above this line would have
    // to remove it as well.
    removeEventListener(id);
    if (seen) return {};
    return "no " + kind + (value.empty() ? "" : " " + value) + " event within " +
           std::to_string(int(limitSeconds)) + " s of real time";
}

void HeadlessHost::execute(const std::string& rawLine) {
    const auto first = rawLine.find_first_not_of(blanks);
    // Blank lines and comments starting with # get no closing line at all, so a program that waits
    // for ok or error must not wait after one.
    if (first == std::string::npos || rawLine[first] == '#') return;
    // Cuts the blanks off both ends: in "  tap Roll \n" the first other character is at 2 and the
    // last at 9, which leaves 8 characters, "tap Roll". This text is what the ok line echoes.
    const std::string line = rawLine.substr(first, rawLine.find_last_not_of(blanks) - first + 1);
    const auto w = words(line);
    std::string refusal;
    try {
        refusal = runCommand(w[0], {w.begin() + 1, w.end()});
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    // What a command changed between frames (a tap, a call) is stored before it ends, as a frame's is.
    prefs_->flush();
    if (refusal.empty())
        closeWith("ok", line);
    else
        closeWith("error", refusal);
}

} // namespace kestrune::headless
