// The desktop host's window, loop, input, drawing and test hooks.
#include "hosts/desktop/DesktopHost.hpp"

#include "hosts/desktop/Icon.hpp"

#include <SDL_image.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include "services/FetchDownloader.hpp"
#endif
#include <nlohmann/json.hpp>

#include "hosts/desktop/ServerSetting.hpp"
#ifdef KESTRUNE_X11
#include "hosts/desktop/X11Window.hpp"
#endif
#include "services/InviteUrl.hpp"
#include "services/Offline.hpp"
#include "services/OnlineProtocol.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

namespace kestrune::desktop {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Rounds to six decimals for the event lines: 1.23456789 is scaled to 1234567.89, rounded to
// 1234568 and written as 1.234568.
double rounded(double t) {
    return std::round(t * 1e6) / 1e6;
}
} // namespace

// Builds things in the order they depend on each other: SDL, window and renderer, the events file,
// the services, and then the App made from those services. The callbacks created on the way
// capture `this` and look up `app_` when they run, so they can be handed out before the app exists
// but must not be run before it does.
DesktopHost::DesktopHost(DesktopOptions options) : options_(std::move(options)) {
    // The screen saver stays allowed until the game takes its wake lock.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // SDL reads this hint when a texture is created, so it has to be set before the first one is
    // made.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The click that brings the window to the front also reaches the game as a press, instead of
    // being used up by the change of focus.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Unpaced test runs do not wait for the display either.
    if (options_.unpaced) SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw NoDisplay(SDL_GetError());
    // Without a display SDL falls back on drivers that show nothing; those are taken only when asked for.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !SDL_getenv("SDL_VIDEODRIVER")) {
        SDL_Quit();
        throw NoDisplay("no X11 or Wayland display");
    }

    // If either side is missing, both are replaced by a 9:16 window at nine tenths of the
    // display's usable height. The rectangle below stands if SDL cannot tell the bounds: 1024
    // gives a height of 921 and a width of 921 * 9 / 16 = 518. The clamp's lower end, 320 and so
    // 180 wide, matches the minimum size set for the window further down.
    int w = options_.width, h = options_.height;
    if (w <= 0 || h <= 0) {
        SDL_Rect usable{0, 0, 1280, 1024};
        SDL_GetDisplayUsableBounds(0, &usable);
        h = std::clamp(static_cast<int>(usable.h * 0.9), 320, 1280);
        w = h * 9 / 16;
    }
    window_ = SDL_CreateWindow(windowTitle(options_.profile).c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        // Copied before SDL_Quit, which may replace the message. The clean-up happens here because
        // a constructor that throws gets no destructor call.
        const std::string why = SDL_GetError();
        SDL_Quit();
        throw NoDisplay(why);
    }
    // SDL keeps its own copy of the icon, so the surface is freed straight after. A picture that
    // cannot be drawn is only logged, and the game starts without it.
    if (SDL_Surface* icon = drawIcon(options_.assetsFolder / "images" / "logo.svg", 64)) {
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
    } else {
        log(std::string("the window has no icon: ") + SDL_GetError());
    }
    SDL_SetWindowMinimumSize(window_, 180, 320);
    // An accelerated renderer with vsync is tried first, then SDL's software renderer. Both are
    // asked for target textures, because sprites and the kept picture are drawn into textures
    // before they reach the output.
    renderer_ = SDL_CreateRenderer(
        window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_)
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) {
        const std::string why = SDL_GetError();
        SDL_DestroyWindow(window_);
        SDL_Quit();
        throw std::runtime_error("cannot draw in the window: " + why);
    }
    // What the renderer reports counts here, not what was asked for: the software fallback is
    // created without vsync. waitForNextFrame still measures whether the reported vsync really
    // holds the frames back.
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    // At 60 Hz the period becomes about 0.0167 s. A display that reports a rate of 0 leaves
    // `period_` at the value it started with. The display index is negative when SDL cannot tell
    // it, and the first display is asked then.
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window_)), &mode) == 0 &&
        mode.refresh_rate > 0)
        period_ = 1.0 / mode.refresh_rate;

    // Opened before the preferences and services are made, since their callbacks may already write
    // events; eventLine gives those a time of 0 while there is no app. Lines from an earlier run
    // are dropped.
    if (!options_.eventsFile.empty()) {
        events_.open(options_.eventsFile, std::ios::trunc);
        if (!events_)
            throw std::runtime_error("cannot write the events file " + options_.eventsFile.string());
    }

    HostLog hostLog = [this](const std::string& line) { log(line); };
    fs::path folder =
        options_.preferencesFolder.empty() ? profileFolder(options_.profile) : options_.preferencesFolder;
    // With an error code passed, create_directories does not throw for a file system error, and a
    // folder that is already there leaves the code clear. The exception below can therefore name
    // the folder and the reason.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot make the preferences folder " + folder.string() + ": " +
                                 ec.message());
    prefs_ = std::make_unique<services::FilePreferences>(folder, [this](const std::string& why) {
        log("preferences: " + why);
        hostEvent("error", "text", why);
    });
    audio_ = std::make_unique<MixerAudio>(options_.soundsFolder, hostLog, options_.soundExtension);
    device_ = std::make_unique<DesktopDevice>(hostLog);
    device_->onOpenURL = [this](const std::string& url) { hostEvent("openURL", "url", url); };
    device_->linkBase = serverPagesOf(options_.server);
    plugin_ = std::make_shared<DesktopPlugin>(hostLog, options_.offline);
    plugin_->onToast = [this](const std::string& text) {
        toast_ = text;
        // runFrame counts this down by the frame's time, and render fades the toast out over the
        // last 0.3 s.
        toastLeft_ = 2.0;
        // A failed sign-in says why, when the host knows.
        if (text == "SignIn Failed!" && !onlineProblem_.empty()) {
            toast_ += "\n" + onlineProblemSaid_;
            toastLeft_ = 5.0;
            tellDetail();
            // Without a network the reason cannot change during the run, so it stays for the next
            // failed sign-in. The clearing comes after tellDetail, which still writes the reason
            // to the event line.
            if (network_) onlineProblem_.clear(); // told; the next failure tells its own reason
        }
    };
    // Two texts are kept from here on: `onlineProblem_` is the reason as the event lines give it,
    // `onlineProblemSaid_` the sentence the player reads. An address that was given but cannot be
    // used is named before --no-server, and that before a setting that is simply missing.
    if (options_.server.empty()) {
        onlineProblem_ = !options_.serverProblem.empty()
                             ? "The game server's address cannot be used: " + options_.serverProblem
                         : options_.serverFrom == "--no-server"
                             ? std::string("This game was started without a game server (--no-server)")
                             : "No game server is set: KESTRUNE_SERVER, or server = ws://HOST:PORT in " +
                                   settingsFile().string();
        onlineProblemSaid_ = onlineProblem_ + ".";
    }
    bridge_ = std::make_unique<DesktopBridge>(plugin_);
    std::string launchCode;
    // A link that cannot be used does not stop the start. Its refusal is put in `linkNotice_`,
    // which tellLinkNotice shows once the main menu is reached. A readable link without a server
    // ends as a notice too.
    if (!options_.inviteLink.empty()) {
        const services::InviteUrl link = services::inviteCodeOf(options_.inviteLink);
        launchCode = link.code;
        if (!link.problem.empty()) {
            log("--invite: " + link.problem);
            linkNotice_ = services::inviteRefusalText("bad_link");
        } else if (options_.server.empty()) {
            linkNotice_ = "An invitation link needs online play.\n" + onlineProblemSaid_;
        }
    }
    // The services hand their results back through the engine's queue, so the callbacks run in the
    // engine's own callback step and not in the middle of whatever the service was doing.
    Poster post = [this](std::function<void()> cb) { app_->engine().post(std::move(cb)); };
    if (options_.server.empty()) {
        downloads_ = std::make_unique<services::NoDownloads>(post, "this game plays without a game server");
        services_ = std::make_unique<services::OfflineGameServices>(post);
    } else {
#ifdef __EMSCRIPTEN__
        // The page's fetch, from the page's own server, with the desktop's bounds.
        downloads_ = std::make_unique<services::FetchDownloader>(post);
#else
        auto curl = std::make_unique<services::CurlDownloader>(
            post, services::downloadLimitsFor(options_.server, options_.downloadHosts, options_.caFile));
        // `downloads_` owns the object; this second pointer is kept because the destructor needs
        // its stop().
        curl_ = curl.get();
        downloads_ = std::move(curl);
#endif
        services::NetworkOptions online{options_.server, options_.name, (folder / "online-token").string(),
                                        options_.invitation};
        // These are filled in before the services are made from `online` below; a change after
        // that point would come too late for their construction.
        online.caFile = options_.caFile;
        online.launchInviteCode = launchCode;
        joiningByLink_ = !launchCode.empty();
        auto network = std::make_unique<services::NetworkGameServices>(
            online, post, [this](const std::string& what, const json& detail) { onlineNote(what, detail); });
        // `services_` owns the object. This pointer reaches what the general interface does not
        // offer, and being null is how the rest of the host knows that the game plays without a
        // server.
        network_ = network.get();
        services_ = std::move(network);
    }
    // The house-ad network, on the game's clock; interstitials wait for the player's close.
    services::ads::HouseAdSettings adSettings;
    adSettings.interstitialSeconds = 0;
    adSettings.fillRate = options_.adFill;
    ads_ = std::make_unique<services::ads::HouseAdNetwork>(adSettings, post,
                                                           [this] { return app_->engine().clock.now(); });
    assets_ = std::make_unique<platform::AssetCatalog>(
        scene::imageAssetNames(static_cast<int>(scene::boardDefinitions().size())));
    sceneRenderer_ = std::make_unique<SceneRenderer>(renderer_, options_.assetsFolder / "images",
                                                     options_.fontFolder, hostLog);

    platform::OutsideWorld host{*audio_,  *prefs_,  *assets_,   *downloads_,
                                *device_, *bridge_, *services_, *ads_};
    app::AppOptions appOptions;
    // A separate flag says whether a seed was given, so 0 can be asked for like any other seed.
    // Otherwise each start draws a random one.
    appOptions.seed = options_.seedGiven ? options_.seed : std::random_device{}();
    appOptions.keepLog = options_.keepLog;
    // The player is asked to sign in at once only when a link gave a code and there is a network
    // to use it on; a refused link leaves the code empty.
    appOptions.signInAtStart = !launchCode.empty() && network_;
    app_ = std::make_unique<app::App>(host, appOptions);
    // The listeners are attached before boot(), so that what the game logs and reports while it
    // boots is not lost.
    app_->onLog([this](platform::LogLevel level, const std::string& line) {
        if (level == platform::LogLevel::error || options_.keepLog)
            std::cerr << (level == platform::LogLevel::error ? "[error] " : "[debug] ") << line << '\n';
    });
    app_->onEvent([this](const platform::Event& e) { report(e); });
    // app_->frame() calls this as its last step. runFrame therefore calls render() itself only
    // while the game is paused and no game frame runs.
    app_->engine().setRender([this] { render(); });
    if (options_.keepLog) {
        SDL_RendererInfo used;
        SDL_GetRendererInfo(renderer_, &used);
        log(std::string("video ") + driver + ", renderer " + used.name + (vsync_ ? ", vsync" : ", no vsync") +
            ", display period " + std::to_string(period_) + " s");
    }
    app_->boot();
    if (options_.replay) replay_ = std::make_unique<app::ReplayDriver>(*app_, *options_.replay);
    lastCounter_ = SDL_GetPerformanceCounter();
}

DesktopHost::~DesktopHost() {
    // The network and download threads end first: nothing may reach the game once it is gone.
    if (network_) network_->stop();
#ifndef __EMSCRIPTEN__
    if (curl_) curl_->stop();
#endif
    if (SDL_IsTextInputActive()) SDL_StopTextInput();
    // What the last frame changed is stored while the host can still report an error.
    if (prefs_) prefs_->flush();
    // The app goes first, because it works with the objects released below. The scene renderer
    // goes before SDL_DestroyRenderer, since its textures belong to that renderer. SDL_Quit closes
    // the list; members not reset here are destroyed after it.
    app_.reset();
    sceneRenderer_.reset();
    audio_.reset();
    device_.reset();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

void DesktopHost::log(const std::string& line) {
    std::cerr << "kestrune: " << line << '\n';
}

namespace {
// Whether an event is the one a script's wait is for: its kind, and the value as one of its texts or numbers.
bool awaited(const ScriptStep& wait, const json& e) {
    if (e.value("event", "") != wait.argument) return false;
    // A wait that names no value is met by the first event of its kind.
    if (wait.value.empty()) return true;
    // The fields that tell the time are left out, or a wait for a roll of 6 could be met by an
    // event at tick 6. Integers are compared as text: for {"event":"roll","number":6} the number
    // dumps as "6" and equals the script's "6". Fractions and booleans are not compared.
    for (const auto& [k, v] : e.items())
        if (k != "event" && k != "tick" && k != "frame" && k != "t" &&
            ((v.is_string() && v.get_ref<const std::string&>() == wait.value) ||
             (v.is_number_integer() && v.dump() == wait.value)))
            return true;
    return false;
}
} // namespace

// Starts a wait, or ends it at once if a matching event is already in `sinceLastStep_`. Either way
// the script's later ticks are shifted by how late the event was: a wait at tick 100 that is met
// at tick 130 sets the offset to 30, so a step written for tick 110 runs at tick 140.
void DesktopHost::startWait(const ScriptStep& step) {
    // What the step before caused may have come already.
    for (const json& e : sinceLastStep_)
        if (awaited(step, e)) {
            tickOffset_ = tick_ - step.tick;
            return;
        }
    waitingFor_ = step;
    // Real time in milliseconds, not ticks: the limit in runFrame has to hold however fast an
    // unpaced run counts its ticks.
    waitStarted_ = SDL_GetTicks64();
}

// Passes an event first to the script and then to the file, so a script can wait for events when
// no file is open. Events are gathered only while steps are left, which keeps the list from
// growing once the script has begun its last step.
void DesktopHost::writeEvent(const json& e) {
    if (nextStep_ < options_.script.size()) sinceLastStep_.push_back(e);
    if (waitingFor_ && awaited(*waitingFor_, e)) {
        // The script goes on from here: its later ticks count from the tick the wait began.
        tickOffset_ = tick_ - waitingFor_->tick;
        waitingFor_.reset();
    }
    if (!events_.is_open()) return;
    // Text that is not valid UTF-8 gets replacement characters, where dump() would otherwise
    // throw. Each line is flushed, so a program following the file sees it at once and a run that
    // ends abruptly keeps what came before.
    events_ << e.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    events_.flush();
}

// Makes the fields that the event lines share. An empty kind leaves "event" out for the caller to
// fill, as report does once it knows the type. The time is 0 while the constructor has not made
// the app yet.
json DesktopHost::eventLine(const std::string& kind) const {
    json e;
    e["tick"] = tick_;
    e["frame"] = frames_;
    e["t"] = app_ ? rounded(app_->engine().clock.now()) : 0.0;
    if (!kind.empty()) e["event"] = kind;
    return e;
}

// Does nothing when neither a file nor a script listens. An empty key writes an event without a
// value, as for "pause" and "exit".
void DesktopHost::hostEvent(const std::string& kind, const std::string& key, const std::string& value) {
    if (!events_.is_open() && options_.script.empty()) return;
    json e = eventLine(kind);
    if (!key.empty()) e[key] = value;
    writeEvent(e);
}

// Puts the reason and the toast as shown into one event line, so `toast_` has to be set, and
// `onlineProblem_` must not yet be cleared, when this is called.
void DesktopHost::tellDetail() {
    if (!events_.is_open() && options_.script.empty()) return;
    json e = eventLine("toastDetail");
    e["text"] = onlineProblem_;
    e["shown"] = toast_;
    writeEvent(e);
}

// Whether a lost server leaves the player waiting for something that cannot come: the challenge
// popup is visible, or the search is on and no room is connected yet. It is reached through
// onlineNote, the network services' callback, hence no test of `network_`.
bool DesktopHost::awaitingRoom() const {
    const GameController& gc = app_->controller();
    if (gc.isInChallenging && gc.isInChallenging->isVisible()) return true;
    return gc.GAME_MODE == GameController::PLAYER_SEARCHING && !network_->isRoomConnected();
}

void DesktopHost::tellServerGone() {
    toast_ = onlineProblemSaid_ + "\nOnline play needs it: back to the menu.";
    toastLeft_ = 5.0;
    tellDetail();
    // After the services have finished with the loss, in the next callback step.
    app_->engine().post([this] {
        // The mode is looked at when the callback runs, not when it is posted. If handling the
        // loss has brought the menu back by then and no challenge popup is visible, there is
        // nothing left to reset.
        const GameController& gc = app_->controller();
        if (gc.GAME_MODE != GameController::MAIN_MENU ||
            (gc.isInChallenging && gc.isInChallenging->isVisible()))
            app_->controller().resetTheGameModeAsMainMenu();
    });
}

// Called after each game frame, it holds the notice back until the main menu is up and no change
// of screen is under way. Until then the notice waits, so a refusal that comes during a match is
// told after it.
void DesktopHost::tellLinkNotice() {
    if (linkNotice_.empty()) return;
    const GameController& gc = app_->controller();
    if (gc.GAME_MODE != GameController::MAIN_MENU || app_->session().isScreenChanging) return;
    // The exchange empties the notice as it is taken, so it is shown once and the next call
    // returns at its first line.
    toast_ = std::exchange(linkNotice_, {});
    toastLeft_ = 6.0;
    redraw_ = true;
    hostEvent("linkNotice", "text", toast_);
}

// Brings the host's own state in line with a note from the network services and then writes the
// note as an "online" event. Events caused on the way, such as "toastDetail", therefore stand
// before the note's own line in the file.
void DesktopHost::onlineNote(const std::string& what, const json& detail) {
    const std::string text = detail.dump(-1, ' ', false, json::error_handler_t::replace);
    if (what == "lost" || what == "error") log("online: " + what + " " + text);
    if (what == "lost") {
        // The address is for the log and a maintainer; a player is told in words of the game.
        onlineProblem_ = "The game server at " + options_.server + " does not answer";
        onlineProblemSaid_ = "The game server does not answer.";
        // Stays set until a "signedIn" message arrives. Until then report answers a choice of
        // online play with a toast.
        serverLost_ = true;
        if (awaitingRoom()) tellServerGone();
    } else if (what == "server" && detail.value("type", "") == "signedIn") {
        // A completed sign-in shows that the server answers again, so the remembered problem goes
        // as well. The line about a friend's invitation is no longer needed on the sign-in screen.
        joiningByLink_ = false;
        onlineProblem_.clear();
        serverLost_ = false;
    } else if (what == "inviteLink") {
        // The link goes where the share button's text goes: the share sheet, or the clipboard.
        plugin_->share("Play Kestrune with me: " + detail.value("url", ""));
    } else if (what == "inviteRefused") {
        // Goes the same way as a bad link at the start: tellLinkNotice shows it when the main menu
        // is up.
        linkNotice_ = detail.value("text", "");
    } else if (what == "accountDeleted") {
        // The sign-in stays open for a new account, under a new name.
        typedName_.clear();
        nameProblem_.clear();
        deleteNotice_ = "Your account, its records and its token are deleted.";
        redraw_ = true;
    } else if (what == "error") {
        const std::string code = detail.value("code", "");
        if (code == "too_many_links") {
            toast_ = "No more invitation links this hour.";
            toastLeft_ = 4.0;
        }
        // `deleteNotice_` is set while a deletion is under way but also after one has finished, so
        // hasAccount() is asked too before the error is taken as the answer to a deletion.
        if (!deleteNotice_.empty() && platformScreen_ == services::PlatformScreen::signIn &&
            network_->hasAccount()) {
            deleteNotice_.clear();
            nameProblem_ = "the account could not be deleted: " + detail.value("message", code);
            redraw_ = true;
        }
        // These refusals are remembered so that the toast of a failed sign-in can give the reason.
        // The server's message is used if it sent one, otherwise the bare code. The text begins
        // with a fixed phrase, so back() never meets an empty string.
        if (code == "too_many_accounts" || code == "unsupported_version" || code == "bad_request") {
            onlineProblem_ = "The game server refused: " + detail.value("message", code);
            onlineProblemSaid_ = onlineProblem_;
            if (onlineProblemSaid_.back() != '.') onlineProblemSaid_ += '.';
        }
    }
    if (!events_.is_open() && options_.script.empty()) return;
    json e = eventLine("online");
    e["what"] = what;
    // Written last, so a field of the note replaces one of the same name set above.
    for (const auto& [k, v] : detail.items())
        e[k] = v;
    writeEvent(e);
}

void DesktopHost::report(const platform::Event& event) {
    // Online play chosen while the server is gone: said at once, before any search that cannot start.
    if (const auto* m = std::get_if<platform::ModeEvent>(&event);
        m && m->mode == GameController::MULTIPLAYER_SELECTION && network_ && serverLost_) {
        toast_ = onlineProblemSaid_ + "\nOnline play cannot start until it is back.";
        toastLeft_ = 4.0;
        tellDetail();
    }
    // This test comes after the toast above, because a player has to be told about the lost server
    // even when nobody records events.
    if (!events_.is_open() && options_.script.empty()) return;
    json e = eventLine({});
    // eventLine was given no kind, so the branch for each type sets "event" itself. A new event
    // type needs a branch here, or its line goes out without an "event" and no wait for a named
    // kind can match it.
    std::visit(
        [&e](const auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, platform::RollEvent>) {
                e["event"] = "roll";
                e["side"] = platform::sideName(ev.side);
                e["number"] = ev.number;
            } else if constexpr (std::is_same_v<T, platform::CellEvent>) {
                e["event"] = "cell";
                e["side"] = platform::sideName(ev.side);
                e["cell"] = ev.cell;
            } else if constexpr (std::is_same_v<T, platform::ModeEvent>) {
                e["event"] = "mode";
                e["mode"] = ev.mode;
            } else if constexpr (std::is_same_v<T, platform::ShownEvent>) {
                e["event"] = ev.shown ? "show" : "hide";
                e["name"] = ev.object->name();
            } else if constexpr (std::is_same_v<T, platform::ToastEvent>) {
                e["event"] = "toast";
                e["text"] = *ev.text;
            } else if constexpr (std::is_same_v<T, platform::MessageEvent>) {
                e["event"] = ev.sent ? "send" : "receive";
                e["text"] = *ev.text;
            }
        },
        event);
    writeEvent(e);
}

// Mouse events come in window points, while the picture is laid out in output pixels, and on a
// high-density display the two differ: a window of 540 by 960 points may have 1080 by 1920 pixels.
// Both sizes are asked for on each call, since the window can change size between events. They
// start at 1 so that a failed query leaves no zero.
SDL_FPoint DesktopHost::logicalOf(int x, int y) const {
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    return View::fit(ow, oh).logicalOfWindowPoint(x, y, ww, wh);
}

// The inverse of logicalOf: scripted positions are turned into window points here, and handle
// turns them back as it does for a real mouse.
SDL_Point DesktopHost::windowPointOf(float x, float y) const {
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    return View::fit(ow, oh).windowPointOf(x, y, ww, wh);
}

// Gives where an object will be once its screen has stopped sliding. Its offset from the topmost
// parent is added to the centre of the logical screen, where that parent is taken to rest. On a
// 1080 by 1920 screen, a parent at (1620, 960) with the object at (1720, 1160) gives the offset
// (100, 200) and so the point (640, 1160). An unknown name gives no point.
std::optional<SDL_Point> DesktopHost::restingWindowPoint(const std::string& name) const {
    const platform::SceneObject* o = app_->engine().scene.find(name);
    if (!o) return std::nullopt;
    const platform::SceneObject* root = o;
    while (root->parent())
        root = root->parent();
    const auto p = o->position(), r = root->position();
    return windowPointOf(p.x - r.x + View::logicalWidth / 2, p.y - r.y + View::logicalHeight / 2);
}

// A script's step becomes the event the window system would have sent, and takes the same path.
void DesktopHost::injectStep(const ScriptStep& step) {
    SDL_Event e;
    SDL_zero(e);
    const Uint32 id = SDL_GetWindowID(window_);
    // SDL_Event is a union, so it is zeroed before each use and only the member that fits the type
    // is filled in.
    auto pointer = [&](Uint32 type) {
        SDL_zero(e);
        const SDL_Point p = windowPointOf(step.x, step.y);
        if (type == SDL_MOUSEMOTION) {
            e.motion.type = type;
            e.motion.windowID = id;
            e.motion.x = p.x;
            e.motion.y = p.y;
            e.motion.state = pointerDown_ ? SDL_BUTTON_LMASK : 0;
        } else {
            e.button.type = type;
            e.button.windowID = id;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = p.x;
            e.button.y = p.y;
        }
        // SDL copies the event into its queue, so `e` can be used again at once. runFrame empties
        // the queue after the script's steps, which means the event is handled in the same tick.
        SDL_PushEvent(&e);
    };
    auto window = [&](Uint8 what) {
        SDL_zero(e);
        e.window.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = what;
        SDL_PushEvent(&e);
    };
    switch (step.kind) {
    case ScriptStep::Kind::click:
        // A real pointer arrives before it presses, so the motion goes first here as well.
        pointer(SDL_MOUSEMOTION);
        pointer(SDL_MOUSEBUTTONDOWN);
        pointer(SDL_MOUSEBUTTONUP);
        break;
    case ScriptStep::Kind::press:
        pointer(SDL_MOUSEMOTION);
        pointer(SDL_MOUSEBUTTONDOWN);
        break;
    case ScriptStep::Kind::release:
        pointer(SDL_MOUSEBUTTONUP);
        break;
    case ScriptStep::Kind::move:
        pointer(SDL_MOUSEMOTION);
        break;
    case ScriptStep::Kind::key: {
        e.key.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.state = SDL_PRESSED;
        // A name that is not in this list becomes Escape.
        const SDL_Keycode key = step.argument == "back"        ? SDLK_AC_BACK
                                : step.argument == "return"    ? SDLK_RETURN
                                : step.argument == "backspace" ? SDLK_BACKSPACE
                                : step.argument == "space"     ? SDLK_SPACE
                                : step.argument == "up"        ? SDLK_UP
                                : step.argument == "down"      ? SDLK_DOWN
                                : step.argument == "left"      ? SDLK_LEFT
                                : step.argument == "right"     ? SDLK_RIGHT
                                : step.argument == "f11"       ? SDLK_F11
                                                               : SDLK_ESCAPE;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        SDL_PushEvent(&e);
        e.key.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        break;
    }
    case ScriptStep::Kind::type:
        // Text input comes in pieces of at most 31 bytes, whole characters each.
        for (std::size_t at = 0; at < step.argument.size();) {
            std::size_t n = std::min<std::size_t>(step.argument.size() - at, sizeof e.text.text - 1);
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until
            // the next piece starts on a first byte. With 30 ASCII letters followed by a two-byte
            // character, n starts at 31, finds the second byte there and drops to 30; the
            // character goes whole into the next piece.
            while (n > 0 && at + n < step.argument.size() &&
                   (static_cast<unsigned char>(step.argument[at + n]) & 0xC0) == 0x80)
                --n;
            // Happens only where a full piece holds nothing but continuation bytes, which is not
            // valid UTF-8. Without leaving here the loop would never move on.
            if (n == 0) break;
            SDL_zero(e);
            e.text.type = SDL_TEXTINPUT;
            e.text.windowID = id;
            std::memcpy(e.text.text, step.argument.data() + at, n);
            SDL_PushEvent(&e);
            at += n;
        }
        break;
    case ScriptStep::Kind::wait:
        startWait(step);
        break;
    case ScriptStep::Kind::screenshot:
        // Only noted here: render takes the picture after drawing, and a name waiting in this list
        // makes it draw even when nothing has changed.
        screenshotsDue_.push_back(step.argument);
        break;
    case ScriptStep::Kind::minimize:
        window(SDL_WINDOWEVENT_MINIMIZED);
        break;
    case ScriptStep::Kind::paced:
        options_.unpaced = false;
        break;
    case ScriptStep::Kind::restore:
        window(SDL_WINDOWEVENT_RESTORED);
        break;
    case ScriptStep::Kind::focusLost:
        window(SDL_WINDOWEVENT_FOCUS_LOST);
        break;
    case ScriptStep::Kind::focusGained:
        window(SDL_WINDOWEVENT_FOCUS_GAINED);
        break;
    case ScriptStep::Kind::close:
        window(SDL_WINDOWEVENT_CLOSE);
        break;
    }
}

// Callers pass both states, with the one that did not change as it was. The work below is done
// only when the result changes: offline, a window that loses the focus and is then minimised
// pauses once, and restoring it without the focus leaves it paused.
void DesktopHost::setBackground(bool minimised, bool unfocused) {
    minimised_ = minimised;
    unfocused_ = unfocused;
    // Online, another window having the focus is no reason to pause: the opponent plays on (and may be
    // the other window on this machine); only a minimised window is in the background there.
    const bool paused = minimised_ || (unfocused_ && !network_);
    if (paused == paused_) return;
    paused_ = paused;
    // A paused game is drawn once and then left alone until the window is exposed or resized, or a
    // screenshot is due.
    pausedDrawn_ = false;
    app_->engine().setPaused(paused);
    audio_->setPaused(paused);
    // A game in the background may be ended without a word: what changed is stored now.
    if (paused) prefs_->flush();
    hostEvent(paused ? "pause" : "resume");
}

// Offers an event to whatever lies on top first: the host's sign-in or invitation screen, then,
// for a left press, an ad, and last the game's scene.
void DesktopHost::handle(const SDL_Event& e) {
    if (platformTakes(e)) return;
    platform::Scene& scene = app_->engine().scene;
    switch (e.type) {
    case SDL_QUIT:
        // Only marked here. runFrame acts on it after the queue is empty, so closing goes through
        // the game's own exit.
        closed_ = true;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            setBackground(true, unfocused_);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            setBackground(false, unfocused_);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            setBackground(minimised_, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            setBackground(minimised_, false);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            pausedDrawn_ = false;
            redraw_ = true;
            break;
        default:
            break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        // After these events the pictures held in target textures cannot be relied on. They are
        // made again as they are needed, and the next frame is drawn whole.
        sceneRenderer_->forgetTextures();
        redraw_ = true;
        break;
    case SDL_KEYDOWN:
        key(e.key);
        break;
    case SDL_MOUSEBUTTONDOWN:
        focusShown_ = false; // the pointer is in use: the keyboard's focus mark goes until a key moves it
        if (e.button.button == SDL_BUTTON_LEFT && !paused_ && adTakes(logicalOf(e.button.x, e.button.y)))
            break;
        if (e.button.button == SDL_BUTTON_LEFT && !paused_) {
            const SDL_FPoint p = logicalOf(e.button.x, e.button.y);
            pointerDown_ = true;
            // Remembers what lies under the press, and the touch is sent on release only if the
            // same thing is there. A press on nothing stores null, which a release on nothing
            // matches, so a tap beside the controls still reaches the scene.
            pressed_ = scene.touchableAt(p.x, p.y);
            pointerOverPressed_ = true;
        }
        break;
    case SDL_MOUSEMOTION:
        if (pointerDown_) {
            const SDL_FPoint p = logicalOf(e.motion.x, e.motion.y);
            // Sliding off the pressed button takes its pressed look away, and sliding back brings
            // it again; render reads this flag.
            pointerOverPressed_ = scene.touchableAt(p.x, p.y) == pressed_;
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && pointerDown_) {
            const SDL_FPoint p = logicalOf(e.button.x, e.button.y);
            // A press lets go where it went down: a touch there goes through the scene as any touch does.
            if (scene.touchableAt(p.x, p.y) == pressed_) app_->engine().queueTouch(p.x, p.y);
            pointerDown_ = false;
            pressed_ = nullptr;
        }
        break;
    default:
        break;
    }
}

// The list whose rows the invitation screen shows: search results after a search, otherwise the
// players online. Drawing, scrolling and picking all go through here, so a row number means the
// same player to each of them. Needs `network_`.
const std::vector<services::OnlinePlayer>& DesktopHost::listed() const {
    return network_->searched() ? network_->searchResults() : network_->playersOnline();
}

// Collects what the sign-in or invitation screen shows. render draws from it and platformPress
// tests presses against it, so a press is judged by the same contents that are drawn. Without a
// network or an open screen the view keeps its default kind.
PlatformScreenView DesktopHost::platformView() const {
    PlatformScreenView v;
    if (!network_) return v;
    switch (platformScreen_) {
    case services::PlatformScreen::none:
        return v;
    case services::PlatformScreen::signIn:
        v.kind = PlatformScreenView::Kind::signIn;
        v.typed = typedName_;
        v.problem = nameProblem_;
        // The caret is on during the first half of each second: 3.2 leaves 0.2 and shows it, 3.7
        // leaves 0.7 and hides it.
        v.caret = std::fmod(caretClock_, 1.0) < 0.5;
        v.hasAccount = network_->hasAccount();
        v.confirmingDelete = confirmingDelete_ && v.hasAccount;
        // News of a deletion comes before the invitation line, as there is room for one notice.
        v.notice = !deleteNotice_.empty() ? deleteNotice_
                   : joiningByLink_       ? "A friend invited you to a match: choose your name to join."
                                          : std::string();
        return v;
    case services::PlatformScreen::invitation:
        v.kind = PlatformScreenView::Kind::invitation;
        v.typed = typedName_;
        v.caret = std::fmod(caretClock_, 1.0) < 0.5;
        v.searchShown = network_->searched();
        for (const services::OnlinePlayer& p : listed())
            v.players.push_back({p.name, p.online});
        v.firstRow = firstRow_;
        return v;
    }
    return v;
}

// Runs once per game frame and compares the services' screen with the host's copy of it. On a
// change, the typed text, messages, scroll position and clocks start afresh, so nothing typed on
// one screen turns up on the next, and text input is switched on or off to match.
void DesktopHost::followPlatformScreen(double dt) {
    if (!network_) return;
    const services::PlatformScreen now = network_->platformScreen();
    if (now != platformScreen_) {
        platformScreen_ = now;
        typedName_.clear();
        // The sign-in offers the account's name: Enter keeps it, or it is erased and another typed.
        if (now == services::PlatformScreen::signIn) typedName_ = network_->suggestedName();
        nameProblem_.clear();
        confirmingDelete_ = false;
        deleteNotice_.clear();
        firstRow_ = 0;
        listAge_ = caretClock_ = 0;
        if (now != services::PlatformScreen::none)
            SDL_StartTextInput();
        else if (SDL_IsTextInputActive())
            SDL_StopTextInput();
#ifdef __EMSCRIPTEN__
        // The page's text field takes the typing (a phone's on-screen keyboard, input methods) while the
        // screen is open; see setTypedText.
        EM_ASM(
            {
                if (Module.kestruneTextEntry) Module.kestruneTextEntry($0);
            },
            now == services::PlatformScreen::none ? 0 : 1);
#endif
        hostEvent("platformScreen", "screen",
                  now == services::PlatformScreen::signIn       ? "signIn"
                  : now == services::PlatformScreen::invitation ? "invitation"
                                                                : "none");
        redraw_ = true;
    }
    caretClock_ += dt;
    if (now == services::PlatformScreen::invitation) {
        // Who is online changes while the screen is open: the list is asked for again every two seconds.
        listAge_ += dt;
        if (listAge_ >= 2.0) {
            listAge_ = 0;
            network_->refreshPlayersOnline();
        }
        const int count = static_cast<int>(listed().size());
        // Scrolling down only adds to `firstRow_`, and the list may shrink by itself, so the range
        // is restored here before the frame is drawn. With 12 players and 5 rows in view the last
        // possible first row would be 7. The inner max keeps the upper bound from falling below 0
        // when the list is shorter than the screen.
        firstRow_ = std::clamp(firstRow_, 0, std::max(0, count - platformLayout::visibleRows));
    }
}

// Takes the whole text of the page's field, where SDL's text input brings pieces to append. A text
// longer than the limit, counted in bytes, is refused as a whole and the old one stays. An
// unchanged text returns early, so that a message about the name stays readable.
void DesktopHost::setTypedText(const std::string& text) {
    if (!network_ || platformScreen_ == services::PlatformScreen::none) return;
    if (text.size() > online::maxNameBytes || text == typedName_ || confirmingDelete_) return;
    typedName_ = text;
    nameProblem_.clear();
    // An emptied search field shows who is online again.
    if (platformScreen_ == services::PlatformScreen::invitation && typedName_.empty())
        network_->clearSearch();
    redraw_ = true;
}

// Whatever answerSignIn returns becomes the problem the screen shows, so an empty answer also
// clears the previous one.
void DesktopHost::submitName() {
    hostEvent("signInAnswer", "name", typedName_);
    nameProblem_ = network_->answerSignIn(typedName_);
    redraw_ = true;
}

// Finds what lies under a press on the open screen and acts on it. Deleting an account takes two
// presses: askDelete only switches the screen to its confirmation, and deleteConfirmed sends the
// request.
void DesktopHost::platformPress(SDL_FPoint p) {
    const PlatformScreenView view = platformView();
    const PlatformHit hit = platformHitAt(view, p.x, p.y);
    switch (hit.what) {
    case PlatformHit::What::nothing:
        return;
    case PlatformHit::What::confirm:
        submitName();
        return;
    case PlatformHit::What::inviteLink:
        hostEvent("inviteLink", "step", "asked");
        if (std::string why = network_->makeInviteLink(); !why.empty()) log(why);
        return;
    case PlatformHit::What::askDelete:
        confirmingDelete_ = true;
        nameProblem_.clear();
        deleteNotice_.clear();
        hostEvent("deleteAccount", "step", "asked");
        redraw_ = true;
        return;
    case PlatformHit::What::keepAccount:
        confirmingDelete_ = false;
        hostEvent("deleteAccount", "step", "kept");
        redraw_ = true;
        return;
    case PlatformHit::What::deleteConfirmed:
        confirmingDelete_ = false;
        hostEvent("deleteAccount", "step", "confirmed");
        // The same deletion as the headless host's "deleteaccount confirm"; the server's answer comes as
        // the note "accountDeleted" (or an error).
        nameProblem_ = network_->deleteAccount();
        if (nameProblem_.empty()) deleteNotice_ = "Deleting your account...";
        redraw_ = true;
        return;
    case PlatformHit::What::cancel:
        if (platformScreen_ == services::PlatformScreen::signIn)
            network_->cancelSignIn();
        else
            network_->cancelInvitationScreen();
        return;
    case PlatformHit::What::scrollUp:
        // May go below 0 here, as the row below may go past the end; followPlatformScreen brings
        // the value back into range before the frame is drawn.
        --firstRow_;
        redraw_ = true;
        return;
    case PlatformHit::What::scrollDown:
        ++firstRow_;
        redraw_ = true;
        return;
    case PlatformHit::What::player: {
        const auto& players = listed();
        // The row is checked against the list as it is now, before it is used as an index.
        if (hit.player >= 0 && hit.player < static_cast<int>(players.size()))
            network_->pickPlayer(players[static_cast<std::size_t>(hit.player)].playerId);
        return;
    }
    }
}

// Returns true for an event that the open screen uses up, which handle then drops. Key, text,
// wheel and pointer events all stop here, so the scene underneath sees none of them, while window
// and quit events go on to handle.
bool DesktopHost::platformTakes(const SDL_Event& e) {
    if (!network_ || platformScreen_ == services::PlatformScreen::none) return false;
    const bool signIn = platformScreen_ == services::PlatformScreen::signIn;
    // While a deletion is being confirmed only its two buttons act, and the back key keeps the account.
    if (signIn && confirmingDelete_ && e.type == SDL_KEYDOWN && !e.key.repeat &&
        (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_AC_BACK)) {
        confirmingDelete_ = false;
        hostEvent("deleteAccount", "step", "kept");
        redraw_ = true;
        return true;
    }
    if (signIn && confirmingDelete_ && (e.type == SDL_TEXTINPUT || e.type == SDL_KEYDOWN)) return true;
    switch (e.type) {
    case SDL_TEXTINPUT:
        // The limit counts bytes, not characters, and a piece that does not fit is dropped whole,
        // so no character is cut in two. Were the limit 20, a name of 18 bytes would take a
        // two-byte character but not one of three.
        if (typedName_.size() + std::strlen(e.text.text) <= online::maxNameBytes) {
            typedName_ += e.text.text;
            nameProblem_.clear();
        }
        return true;
    case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_AC_BACK) {
            if (!e.key.repeat) back();
        } else if (e.key.keysym.sym == SDLK_BACKSPACE) {
            // Unlike Enter and the back key, Backspace acts on key repeats too, so holding it down
            // erases the whole name.
            eraseLastCharacter(typedName_);
            // An emptied search field shows who is online again.
            if (!signIn && typedName_.empty()) network_->clearSearch();
        } else if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) && !e.key.repeat) {
            if (signIn) {
                submitName();
            } else if (typedName_.find_first_not_of(' ') != std::string::npos) {
                firstRow_ = 0;
                network_->searchPlayers(typedName_);
            } else {
                network_->clearSearch();
            }
        } else if (!signIn && e.key.keysym.sym == SDLK_UP) {
            firstRow_ = std::max(0, firstRow_ - 1);
        } else if (!signIn && e.key.keysym.sym == SDLK_DOWN) {
            ++firstRow_;
        }
        redraw_ = true;
        return true;
    case SDL_MOUSEWHEEL:
        // Turning the wheel up gives a positive y and lowers the first row: from 4 with y = 1 to
        // 3. Only the lower end is held here; followPlatformScreen holds the upper one.
        if (!signIn) firstRow_ = std::max(0, firstRow_ - e.wheel.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && !paused_) platformPress(logicalOf(e.button.x, e.button.y));
        return true;
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_KEYUP:
        return true;
    default:
        return false;
    }
}

// A rewarded video is never closable by the player here. An interstitial becomes closable
// `closeAfterSeconds` after runFrame first saw it, by the game's clock; a negative
// `fullScreenSince_` means that it has not been seen yet.
bool DesktopHost::adClosable() const {
    const auto ad = ads_->fullScreen();
    return ad && ad->kind == services::ads::AdKind::interstitial && fullScreenSince_ >= 0 &&
           app_->engine().clock.now() >= fullScreenSince_ + closeAfterSeconds;
}

// A press on a full-screen ad or on the banner goes to the ad, never to the scene under it.
bool DesktopHost::adTakes(SDL_FPoint p) {
    if (ads_->fullScreen()) {
        // The close mark is tested as a square around its centre. A press on it before the ad may
        // be closed does nothing: it neither closes the ad nor counts as a click on it, yet it is
        // still kept from the scene.
        const bool onClose =
            std::fabs(p.x - adCloseX) <= adCloseSize / 2 && std::fabs(p.y - adCloseY) <= adCloseSize / 2;
        if (onClose && adClosable())
            ads_->close();
        else if (!onClose)
            ads_->clickFullScreen();
        return true;
    }
    if (ads_->banner() && std::fabs(p.x - bannerX) <= bannerW / 2 &&
        std::fabs(p.y - bannerY) <= bannerH / 2) {
        ads_->clickBanner();
        return true;
    }
    return false;
}

// The controls the keyboard's focus can move to: the shown controls and drop-downs a touch at their centre
// would reach, on the screen at rest (not one sliding by, nor one under a popup).
std::vector<platform::SceneObject*> DesktopHost::focusable() const {
    const platform::Scene& scene = app_->engine().scene;
    std::vector<platform::SceneObject*> out;
    for (platform::SceneObject* o : scene.drawOrder()) {
        if (!dynamic_cast<const platform::Button*>(o) && !dynamic_cast<const platform::Dropdown*>(o))
            continue;
        if (!o->isVisible()) continue;
        const platform::Vec3 p = o->position();
        if (p.x < 0 || p.x > 1080 || p.y < 0 || p.y > 1920) continue;
        if (scene.touchableAt(p.x, p.y) == o) out.push_back(o);
    }
    return out;
}

bool DesktopHost::isFocusable(const platform::SceneObject* o) const {
    // The pointer is compared with the controls of the current scene and never followed, so a
    // focus whose control has left the scene simply fails the test. Callers ask here before they
    // use `focus_`.
    if (!o) return false;
    const auto all = focusable();
    return std::find(all.begin(), all.end(), o) != all.end();
}

// Moves the focus to the nearest control in the direction of the arrow (dx, dy: logical, y up); without a
// focus yet, to the first control from the top left.
void DesktopHost::moveFocus(int dx, int dy) {
    // Built afresh on each call, since screens and popups change which controls can be reached.
    // `focus_` is followed below only once it has been found in this list.
    const auto all = focusable();
    if (all.empty()) return;
    const bool had = focusShown_ && std::find(all.begin(), all.end(), focus_) != all.end();
    focusShown_ = true;
    redraw_ = true;
    if (!had) {
        // The logical y points up, so the greater y is the higher control; on equal height the one
        // further left comes first.
        focus_ = *std::min_element(all.begin(), all.end(), [](const auto* a, const auto* b) {
            const platform::Vec3 p = a->position(), q = b->position();
            return p.y != q.y ? p.y > q.y : p.x < q.x;
        });
        return;
    }
    const platform::Vec3 from = focus_->position();
    platform::SceneObject* best = nullptr;
    float bestCost = 0;
    for (platform::SceneObject* o : all) {
        if (o == focus_) continue;
        const platform::Vec3 p = o->position();
        // `along` is the distance in the arrow's direction and `across` the distance beside it,
        // which counts double so that a control straight ahead is preferred. Going right from
        // (540, 960), one at (640, 1060) costs 100 + 2 * 100 = 300 and one at (790, 960) costs
        // 250, so the second wins although it is further away.
        const float along = (p.x - from.x) * static_cast<float>(dx) + (p.y - from.y) * static_cast<float>(dy);
        const float across = std::fabs((p.x - from.x) * static_cast<float>(dy)) +
                             std::fabs((p.y - from.y) * static_cast<float>(dx));
        if (along <= 1) continue; // not in that direction
        const float cost = along + 2 * across;
        if (!best || cost < bestCost) best = o, bestCost = cost;
    }
    // With no control in that direction the focus stays where it is.
    if (best) focus_ = best;
}

// The order of the tests decides who gets a key: full screen and back work even over an ad or
// while paused, then an open drop-down takes the rest, then the arrows move the focus, and Enter
// or Space act last.
void DesktopHost::key(const SDL_KeyboardEvent& k) {
    platform::Engine& engine = app_->engine();
    const SDL_Keycode sym = k.keysym.sym;
    const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER;
    if (sym == SDLK_F11) {
        if (!k.repeat) toggleFullScreen();
        return;
    }
    if (sym == SDLK_ESCAPE || sym == SDLK_AC_BACK) {
        if (!k.repeat) back();
        return;
    }
    // A full-screen ad takes every key; nothing under it is reached.
    if (ads_->fullScreen() || paused_) return;
    if (platform::Dropdown* open = engine.scene.openDropdown()) {
        const int n = static_cast<int>(open->options.size());
        if (sym == SDLK_UP || sym == SDLK_DOWN) {
            // Held at both ends rather than wrapping round. An empty list gives the range 0 to 0,
            // which keeps the clamp's bounds in order.
            open->highlighted =
                std::clamp(open->highlighted + (sym == SDLK_DOWN ? 1 : -1), 0, std::max(0, n - 1));
            redraw_ = true;
        } else if ((enter || sym == SDLK_SPACE) && !k.repeat) {
            engine.queueChoice(*open, open->highlighted);
        }
        return;
    }
    switch (sym) {
    case SDLK_UP:
        return moveFocus(0, 1);
    case SDLK_DOWN:
        return moveFocus(0, -1);
    case SDLK_LEFT:
        return moveFocus(-1, 0);
    case SDLK_RIGHT:
        return moveFocus(1, 0);
    default:
        break;
    }
    if (k.repeat || (!enter && sym != SDLK_SPACE)) return;
    // A mouse press hides the focus, so after one Enter goes past this branch and rolls the dice
    // as Space does.
    if (enter && focusShown_ && isFocusable(focus_)) {
        if (auto* b = dynamic_cast<platform::Button*>(focus_)) {
            engine.queueClick(*b);
        } else {
            const platform::Vec3 p = focus_->position();
            engine.queueTouch(p.x, p.y); // opens the list
        }
        return;
    }
    // Space, and Enter without a focus moved by the arrows, roll the dice where a touch on them would.
    if (auto* dice = engine.scene.findAs<platform::Button>("diceButton"); dice && isFocusable(dice))
        engine.queueClick(*dice);
}

// The window's size and place are stored before SDL changes them, for afterwards they would be
// those of the display. If SDL refuses, the flag is turned back, so that it keeps saying what the
// window really shows.
void DesktopHost::toggleFullScreen() {
    fullScreen_ = !fullScreen_;
    if (fullScreen_) {
        SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
        SDL_GetWindowPosition(window_, &windowedX_, &windowedY_);
    }
    if (SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        log(std::string("cannot change to full screen: ") + SDL_GetError());
        fullScreen_ = !fullScreen_;
        return;
    }
    // Without a window manager nothing gives the window its size back, nor its place.
    if (!fullScreen_ && windowedW_ > 0) {
        SDL_SetWindowSize(window_, windowedW_, windowedH_);
#ifdef KESTRUNE_X11
        if (!x11HasWindowManager(window_)) SDL_SetWindowPosition(window_, windowedX_, windowedY_);
#endif
    }
#ifdef KESTRUNE_X11
    // Nor does anything make it cover the display: SDL asks a window manager to, and none answers.
    if (fullScreen_ && !x11HasWindowManager(window_)) x11CoverTheDisplay(window_);
#endif
    pausedDrawn_ = false;
    redraw_ = true;
    hostEvent("fullScreen", "on", fullScreen_ ? "1" : "0");
}

// Goes to the topmost thing that is open and stops there: the host's own screen, a full-screen ad,
// an open list, and then the game's own back handling.
void DesktopHost::back() {
    if (network_ && platformScreen_ != services::PlatformScreen::none) {
        if (platformScreen_ == services::PlatformScreen::signIn)
            network_->cancelSignIn();
        else
            network_->cancelInvitationScreen();
        return;
    }
    if (adTakesBack()) return;
    // An open list closes first, so that it is not left drawn over what the back key brings up.
    platform::Engine& engine = app_->engine();
    // No option has the index -1, so the list closes without a choice.
    if (platform::Dropdown* open = engine.scene.openDropdown())
        engine.queueChoice(*open, -1);
    else
        engine.pressBack();
}

// The back key on a full-screen ad is the ad's: it closes one the player could close, and otherwise does
// nothing. It never reaches the screen under the ad.
bool DesktopHost::adTakesBack() {
    if (!ads_->fullScreen()) return false;
    if (adClosable()) ads_->close();
    return true;
}

// One turn of the loop: the script's due steps, the waiting events, then a game frame, or just a
// redraw while paused. `tick_` counts the calls and `frames_` only the game's frames, so a script
// goes on while the game is paused and can restore the window. False ends the loop: the game asked
// to quit, or a wait timed out.
bool DesktopHost::runFrame() {
    ++tick_;
    presented_ = false;
    if (waitingFor_ && SDL_GetTicks64() - waitStarted_ > waitLimitMs) {
        log("the script waited " + std::to_string(waitLimitMs / 1000) + " s for " + waitingFor_->argument +
            " " + waitingFor_->value + " in vain");
        hostEvent("error", "text", "the script's wait timed out");
        scriptFailed_ = true;
        return false;
    }
    // Steps that are due at the same tick all run in it, one after another. A wait that is not met
    // yet stops the loop, and the steps after it stay until writeEvent ends the wait.
    while (!waitingFor_ && nextStep_ < options_.script.size() &&
           options_.script[nextStep_].tick + tickOffset_ <= tick_) {
        const ScriptStep& step = options_.script[nextStep_++];
        // A wait leaves the list as it is, so two waits in a row can both be met by events that
        // followed the same step, in whichever order those came.
        if (step.kind != ScriptStep::Kind::wait) sinceLastStep_.clear();
        injectStep(step);
    }
    // Taken before the events are handled; compared with `paused_` below, it tells the frame in
    // which the pause begins from the later ones.
    const bool wasPaused = paused_;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle(e);
    device_->reap();
    if (closed_ && !device_->quitRequested()) {
        // Closing the window ends the app as the exit popup's button does.
        closed_ = false;
        // Only asks the game to end. The quit shows in quitRequested(), which is tested here for
        // what the events caused and again after the frame for what the game did in it.
        app_->controller().exitTheGame();
    }
    if (device_->quitRequested()) {
        hostEvent("exit");
        return false;
    }

    const std::uint64_t now = SDL_GetPerformanceCounter();
    const double elapsed =
        static_cast<double>(now - lastCounter_) / static_cast<double>(SDL_GetPerformanceFrequency());
    // Moved on in paused turns too, so the time spent in the background does not count in the
    // first frame after it.
    lastCounter_ = now;
    // The frame in which the app goes to the background still runs, so that the game hears of it.
    if (!paused_ || !wasPaused) {
        // Test runs can fix the step. The first frame takes 1/60 s, as the time measured for it
        // holds no earlier frame, and later ones at most 0.1 s: a stall of half a second moves the
        // game on by 0.1 s instead of making it jump.
        const double dt = options_.frameSeconds > 0 ? options_.frameSeconds
                          : frames_ == 0            ? 1.0 / 60
                                                    : std::clamp(elapsed, 0.0, 0.1);
        ++frames_;
        followPlatformScreen(dt);
        ads_->poll();
        const auto ad = ads_->fullScreen();
        // `fullScreenSince_` serves as the ad's start time and as the memory of whether one was
        // showing, so its coming and its going each write one event and not one per frame.
        if (ad && fullScreenSince_ < 0) {
            fullScreenSince_ = app_->engine().clock.now();
            hostEvent("fullScreenAd", "kind",
                      ad->kind == services::ads::AdKind::interstitial ? "interstitial" : "rewardedVideo");
        }
        if (!ad && fullScreenSince_ >= 0) {
            fullScreenSince_ = -1;
            hostEvent("fullScreenAd", "kind", "none");
        }
        app_->frame(dt); // draws and presents as its last step
        toastLeft_ = std::max(0.0, toastLeft_ - dt);
        tellLinkNotice();
        if (replay_ && !replay_->done()) {
            replay_->step();
            if (replay_->done())
                log(replay_->failure().empty() ? "replay: the match went as its record says"
                                               : "replay: " + replay_->failure());
        }
    } else if (!pausedDrawn_ || !screenshotsDue_.empty()) {
        // A paused game has no app frame to call render, so it is called here, once per pause or
        // for a screenshot that is due.
        render();
    }
    if (device_->quitRequested()) {
        hostEvent("exit");
        return false;
    }
    return true;
}

// Keeps a deadline that moves on by one display period per frame and sleeps until then. A frame
// that is a little late shortens the next waits. One more than four periods late, about 67 ms at
// 60 Hz, starts the count anew, so the game does not rush through frames to catch up.
void DesktopHost::waitForNextFrame() {
    if (options_.unpaced) return;
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    const std::uint64_t now = SDL_GetPerformanceCounter();
    const auto period = static_cast<std::uint64_t>(period_ * freq);
    if (nextDue_ == 0 || now > nextDue_ + 4 * period) nextDue_ = now;
    nextDue_ += period;
    // A present that waited for the display has paced the frame already. Some renderers say they wait and
    // do not (SDL's software renderer through a texture): a frame that took half a period looks the same,
    // so the frames paced that way are counted, and when a run of them comes faster than the display's
    // rate the clock paces every frame from then on.
    if (vsync_ && vsyncPaces_ && presented_ && now + period / 2 >= nextDue_) {
        if (vsyncRun_ == 0) vsyncRunStart_ = now;
        if (++vsyncRun_ > vsyncRunLength) {
            // A run of n frames spans n - 1 intervals: 61 frames in 0.5 s give 8.3 ms each. At 60
            // Hz that is under 97% of 16.7 ms, so vsync is not holding the frames back. The 3%
            // leave room for a display slightly faster than it reports.
            const double mean = static_cast<double>(now - vsyncRunStart_) / (vsyncRun_ - 1) / freq;
            vsyncRun_ = 0;
            if (mean < period_ * 0.97) {
                vsyncPaces_ = false;
                log("the display's vsync does not pace the frames (" + std::to_string(1 / mean) +
                    " a second): the clock paces them");
            }
        }
        if (vsyncPaces_) {
            // The present has just waited for the display, so the next deadline is counted from
            // now and no sleep is added.
            nextDue_ = now;
            return;
        }
    } else {
        // A frame that came early, or one that presented nothing, ends the run, since its interval
        // says nothing about the display's rate.
        vsyncRun_ = 0;
    }
    // SDL_Delay takes whole milliseconds, so 16.7 is cut to 16. The shortfall does not add up,
    // because the deadline itself moves by exact periods.
    if (now < nextDue_) SDL_Delay(static_cast<Uint32>(static_cast<double>(nextDue_ - now) * 1000.0 / freq));
}

// Gathers what lies over the scene, such as toast, ads, focus mark and platform screen, and draws
// only if the digest of scene, view and overlays differs from the last one drawn, or a redraw or a
// screenshot is due. When it returns early `presented_` stays false, and waitForNextFrame paces
// that frame by the clock.
void DesktopHost::render() {
    int ow = 1, oh = 1;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    view_ = View::fit(ow, oh);
    Overlays overlays;
    overlays.pressed =
        pointerDown_ && pointerOverPressed_ ? dynamic_cast<const platform::Button*>(pressed_) : nullptr;
    if (toastLeft_ > 0) {
        overlays.toast = toast_;
        // Full strength until 0.3 s are left, then fading evenly: 0.15 s left gives an alpha of
        // 0.5.
        overlays.toastAlpha = static_cast<float>(std::min(1.0, toastLeft_ / 0.3));
    }
    if (const auto banner = ads_->banner()) {
        overlays.banner = true;
        overlays.bannerText = banner->creative;
    }
    if (const auto ad = ads_->fullScreen()) {
        overlays.fullScreen = true;
        overlays.fullScreenIsVideo = ad->kind == services::ads::AdKind::rewardedVideo;
        overlays.fullScreenText = ad->creative;
        overlays.closable = adClosable();
    }
    // Asked again for each frame, so the mark goes when a popup covers the control or the control
    // is hidden.
    if (focusShown_ && isFocusable(focus_)) overlays.focused = focus_;
    overlays.platform = platformView();
    overlays.paused = paused_;
#ifdef __EMSCRIPTEN__
    // In a browser the window is the phone's screen: held sideways, it says to turn it.
    overlays.turnSign = ow > oh;
#endif
    // A frame that would draw the picture already on screen draws nothing: a waiting menu costs little.
    const std::uint64_t digest = SceneRenderer::digest(app_->engine().scene, view_, overlays);
    if (digest == drawn_ && !redraw_ && screenshotsDue_.empty()) return;
    drawn_ = digest;
    // After an exposure or a change of size the output keeps nothing of the last picture.
    sceneRenderer_->draw(app_->engine().scene, view_, overlays, redraw_);
    redraw_ = false;
    // Read back before the present, because SDL does not promise that the drawn picture is still
    // there afterwards.
    for (const std::string& file : screenshotsDue_)
        saveScreenshot(file);
    screenshotsDue_.clear();
    SDL_RenderPresent(renderer_);
    presented_ = true;
    ++presents_;
    if (paused_) pausedDrawn_ = true;
}

// Saves the output in its own pixels, not in window points. The extension ".bmp", in lower case,
// gives a BMP and any other name a PNG. The "screenshot" event is written only after the file is
// saved, so a script can wait for it; a failure to read or to save is logged and the game goes on.
void DesktopHost::saveScreenshot(const std::string& file) {
    int ow = 1, oh = 1;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, ow, oh, 24, SDL_PIXELFORMAT_RGB24);
    if (!s) {
        log("cannot take a screenshot: " + std::string(SDL_GetError()));
        return;
    }
    int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, s->pixels, s->pitch);
    if (rc == 0) {
        const bool bmp = fs::path(file).extension() == ".bmp";
        rc = bmp ? SDL_SaveBMP(s, file.c_str()) : IMG_SavePNG(s, file.c_str());
    }
    if (rc != 0)
        log("cannot save the screenshot " + file + ": " + SDL_GetError());
    else
        hostEvent("screenshot", "file", file);
    SDL_FreeSurface(s);
}

} // namespace kestrune::desktop
