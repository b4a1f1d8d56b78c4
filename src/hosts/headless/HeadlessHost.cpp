// Command execution, change observation and the state dump of the headless host.
#include "hosts/headless/HeadlessHost.hpp"

#include "core/ControllerAccess.hpp"
#include "core/Myprofile.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kestrune::headless {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

double parseNumber(const std::string& text, const char* what) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(v) || v < 0)
        throw std::invalid_argument(std::string(what) + " must be a number of 0 or more, not \"" + text +
                                    "\"");
    return v;
}

json valueJson(const ControllerAccess::Value& v) {
    return std::visit([](const auto& x) { return json(x); }, v);
}

fs::path makeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrune-prefs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary preferences folder");
    return pattern;
}
} // namespace

HeadlessHost::HeadlessHost(HostOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {
    // The statics of the game belong to the process; a host starts them from their initial values.
    GameController::resetStatics();
    SettingScript::resetStatics();
    GoogleRealTimeMultiplayer::resetStatics();
    AdsScript::resetStatics();
    Myprofile::resetStatics();

    EventOut sink = [this](json e) { emit(std::move(e)); };
    fs::path folder = options_.prefsDir;
    if (folder.empty()) folder = tempPrefs_ = makeTempFolder();
    prefs_ = std::make_unique<platform::FilePreferences>(folder, [this](const std::string& why) {
        json e = event("error");
        e["text"] = why;
        emit(e);
    });
    audio_ = std::make_unique<RecordingAudio>(sink);
    device_ = std::make_unique<RecordingDevice>(sink);
    if (!options_.noPlugin) plugin_ = std::make_shared<RecordingPlugin>(sink, !options_.offline);
    bridge_ = std::make_unique<HeadlessBridge>(plugin_);
    Poster post = [this](std::function<void()> cb) { engine_->post(std::move(cb)); };
    downloads_ = std::make_unique<NoDownloads>(post);
    services_ = std::make_unique<OfflineGameServices>(post, sink);
    ads_ = std::make_unique<RecordingAds>(sink);
    assets_ = std::make_unique<platform::AssetCatalog>(
        scene::imageAssetNames(static_cast<int>(scene::boardDefinitions().size())));

    platform::HostServices host{*audio_,  *prefs_,  *assets_,   *downloads_,
                                *device_, *bridge_, *services_, *ads_};
    engine_ = std::make_unique<platform::Engine>(host, options_.seed);
    engine_->scene.display.width = options_.width;
    engine_->scene.display.height = options_.height;
    engine_->log.forceOn(options_.keepLog);
    engine_->log.setSink([this](platform::LogLevel level, const std::string& line) {
        json e = event("log");
        e["level"] = level == platform::LogLevel::debug ? "debug" : "error";
        e["text"] = line;
        emit(e);
    });
    game_ = std::make_unique<scene::Game>(*engine_);
    game_->boot();
    // What the start shows is in `state`; events report the changes from here on.
    for (auto* s : game_->namedScreens())
        lastShown_.push_back(s->isShown());
    observe();
}

HeadlessHost::~HeadlessHost() {
    game_.reset();
    engine_.reset();
    if (!tempPrefs_.empty()) {
        std::error_code ec;
        fs::remove_all(tempPrefs_, ec);
    }
}

// Lines written before the engine exists (a damaged preferences file) are dated at the start.
double HeadlessHost::now() const {
    return engine_ ? std::round(engine_->clock.now() * 1e6) / 1e6 : 0.0;
}

int HeadlessHost::addEventListener(std::function<void(const nlohmann::json&)> l) {
    listeners_[nextListener_] = std::move(l);
    return nextListener_++;
}

void HeadlessHost::emit(json e) {
    for (auto& [id, l] : listeners_)
        l(e);
    if (muted_) return;
    nlohmann::ordered_json line;
    line["t"] = now();
    for (auto& [key, value] : e.items())
        line[key] = value;
    out_ << line.dump() << '\n';
}

void HeadlessHost::closeWith(const char* key, const std::string& text) {
    nlohmann::ordered_json line;
    line["t"] = now();
    line[key] = text;
    out_ << line.dump() << '\n';
    out_.flush();
}

void HeadlessHost::observe() {
    GameController& gc = game_->controller();
    if (gc.GAME_MODE != lastMode_) {
        lastMode_ = gc.GAME_MODE;
        json e = event("mode");
        e["mode"] = gc.GAME_MODE;
        emit(e);
    }
    const auto& screens = game_->namedScreens();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i]->isShown() == lastShown_[i]) continue;
        lastShown_[i] = screens[i]->isShown();
        json e = event(lastShown_[i] ? "show" : "hide");
        e["name"] = screens[i]->name();
        emit(e);
    }
    if (gc.isThrowDice == 0 && !throwSeen_) {
        json e = event("roll");
        e["side"] = ControllerAccess::isPlayerTurn(gc) ? "player" : "opponent";
        e["number"] = ControllerAccess::currentRandNo(gc);
        emit(e);
    }
    throwSeen_ = gc.isThrowDice == 0;
    auto cell = [&](const char* side, int now, int& last) {
        if (now == last) return;
        last = now;
        json e = event("cell");
        e["side"] = side;
        e["cell"] = now;
        emit(e);
    };
    cell("player", ControllerAccess::playerCoinIndex(gc), lastPlayerCell_);
    cell("opponent", ControllerAccess::opponentCoinIndex(gc), lastOpponentCell_);
}

void HeadlessHost::runFrames(long n) {
    for (long i = 0; i < n && !quitRequested(); ++i) {
        engine_->frame(options_.frameSeconds);
        observe();
    }
}

void HeadlessHost::advance(double seconds) {
    runFrames(std::lround(seconds / options_.frameSeconds));
}

std::optional<std::string> HeadlessHost::tap(const std::string& name) {
    platform::SceneObject* o = engine_->scene.find(name);
    if (!o) return "there is no control named " + name;
    auto* button = dynamic_cast<platform::Button*>(o);
    if (!button) return name + " is not a control";
    if (!button->isVisible()) return name + " is hidden";
    if (const platform::SceneObject* cover = engine_->scene.blockerOf(*button))
        return name + " lies under " + cover->name();
    button->click();
    observe();
    return std::nullopt;
}

json HeadlessHost::state() const {
    GameController& gc = game_->controller();
    json s;
    s["GAME_MODE"] = gc.GAME_MODE;
    s["objCurrentScreen"] = gc.objCurrentScreen ? json(gc.objCurrentScreen->name()) : json(nullptr);
    json shown = json::object();
    for (auto* o : game_->namedScreens())
        shown[o->name()] = o->isShown();
    s["shown"] = shown;
    json labels = json::object();
    for (auto* o : engine_->scene.drawOrder())
        if (auto* l = dynamic_cast<platform::Label*>(o)) labels[l->name()] = l->text;
    s["labels"] = labels;
    json match = json::object();
    for (const auto& f : ControllerAccess::fields())
        match[f.name] = valueJson(f.get(gc));
    if (const BoardPositions* b = ControllerAccess::boardScript(gc)) {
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
        {"userName", Myprofile::userName},
        {"userID", Myprofile::userID},
        {"imageTexture2D", Myprofile::imageTexture2D ? json(Myprofile::imageTexture2D->name) : json(nullptr)},
        {"opponentImageTexture2D",
         Myprofile::opponentImageTexture2D ? json(Myprofile::opponentImageTexture2D->name) : json(nullptr)},
        {"MY_TEAM", Myprofile::MY_TEAM},
        {"YOUR_TEAM", Myprofile::YOUR_TEAM},
        {"isMultiplayerGame", Myprofile::isMultiplayerGame},
        {"isFakePlayer", Myprofile::isFakePlayer},
        {"isQuickPlay", Myprofile::isQuickPlay},
        {"opponentImageUrl", Myprofile::opponentImageUrl},
        {"opponentName", Myprofile::opponentName},
        {"fakeTimer", Myprofile::fakeTimer}};
    s["settings"] = {{"isSoundOn", SettingScript::isSoundOn},
                     {"isMusicOn", SettingScript::isMusicOn},
                     {"isVibrationOn", SettingScript::isVibrationOn}};
    json channels = json::array();
    for (const auto* ch : game_->channels())
        channels.push_back(ch->isPlaying());
    s["sounding"] = channels;
    json prefs = json::object();
    for (const auto& [k, v] : prefs_->all())
        prefs[k] = std::visit([](const auto& x) { return json(x); }, v);
    s["preferences"] = prefs;
    s["countdown"] = {{"timer", GoogleRealTimeMultiplayer::timer},
                      {"isStopTimer", GoogleRealTimeMultiplayer::isStopTimer}};
    s["isSigned"] = GoogleRealTimeMultiplayer::isSigned;
    s["sleepTimeout"] = engine_->scene.display.sleepTimeout;
    s["wakeLock"] = plugin_ ? json(plugin_->wakeLockHeld()) : json(nullptr);
    json pending = json::array();
    for (const auto& p : engine_->calls.pending())
        pending.push_back({{"due", std::round(p.due * 1e6) / 1e6},
                           {"call", p.target->componentName() + "." + p.operation}});
    s["pending"] = pending;
    s["routines"] = engine_->routines.runningNames();
    return s;
}

std::string HeadlessHost::runCommand(const std::string& verb, const std::vector<std::string>& args) {
    auto need = [&](std::size_t n) {
        if (args.size() != n)
            throw std::invalid_argument(verb + " takes " + std::to_string(n) + " argument" +
                                        (n == 1 ? "" : "s"));
    };
    if (verb == "advance") {
        need(1);
        advance(parseNumber(args[0], "advance's seconds"));
    } else if (verb == "frames") {
        need(1);
        const double n = parseNumber(args[0], "frames' count");
        if (n != std::floor(n)) throw std::invalid_argument("frames takes a whole number");
        runFrames(static_cast<long>(n));
    } else if (verb == "tap") {
        need(1);
        if (auto refused = tap(args[0])) return *refused;
    } else if (verb == "call") {
        if (args.empty()) throw std::invalid_argument("call takes Component.operation");
        const auto dot = args[0].find('.');
        if (dot == std::string::npos)
            throw std::invalid_argument("call takes Component.operation, not " + args[0]);
        const std::string component = args[0].substr(0, dot), op = args[0].substr(dot + 1);
        platform::Component* target = nullptr;
        for (auto* c : game_->components())
            if (c->componentName() == component) target = c;
        if (!target) return "there is no component named " + component;
        if (!target->hasOperation(op)) return component + " has no operation " + op;
        target->callOperation(op, {args.begin() + 1, args.end()});
        observe();
    } else if (verb == "back") {
        need(0);
        engine_->pressBack();
    } else if (verb == "pause" || verb == "resume") {
        need(0);
        engine_->setPaused(verb == "pause");
    } else if (verb == "rig") {
        if (args.size() < 2 || args[0] != "dice") throw std::invalid_argument("rig takes: dice N...");
        std::deque<int> rolls;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const double n = parseNumber(args[i], "a rigged roll");
            if (n != std::floor(n) || n < 1 || n > 6)
                throw std::invalid_argument("a rigged roll is 1 to 6, not " + args[i]);
            rolls.push_back(static_cast<int>(n));
        }
        engine_->riggedDice.insert(engine_->riggedDice.end(), rolls.begin(), rolls.end());
    } else if (verb == "set") {
        need(2);
        const ControllerAccess::Field* f = ControllerAccess::find(args[0]);
        if (!f) return "there is no field named " + args[0];
        f->set(game_->controller(), args[1]);
        observe();
    } else if (verb == "state") {
        need(0);
        nlohmann::ordered_json line;
        line["t"] = now();
        line["state"] = state();
        out_ << line.dump() << '\n';
    } else {
        return "unknown command " + verb;
    }
    return {};
}

void HeadlessHost::execute(const std::string& rawLine) {
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') return;
    line = line.substr(first);
    const auto w = words(line);
    std::string refusal;
    try {
        refusal = runCommand(w[0], {w.begin() + 1, w.end()});
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    if (refusal.empty())
        closeWith("ok", line);
    else
        closeWith("error", refusal);
}

} // namespace kestrune::headless
