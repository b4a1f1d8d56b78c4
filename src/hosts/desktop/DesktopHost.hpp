// The desktop host: the game in an SDL2 window. One call of runFrame() is one iteration of the loop (input,
// one game frame, drawing, presenting); it never waits, so a native loop and a browser's animation callback
// can both drive it. The native loop paces itself between frames with waitForNextFrame().
#pragma once
#include "app/App.hpp"
#include "app/ReplayDriver.hpp"
#include "hosts/desktop/Outside.hpp"
#include "hosts/desktop/SceneRenderer.hpp"
#include "hosts/desktop/TestScript.hpp"
#include "services/CurlDownloader.hpp"
#include "services/FilePreferences.hpp"
#include "services/NetworkGameServices.hpp"
#include "services/ads/HouseAdNetwork.hpp"

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::desktop {

struct DesktopOptions {
    std::string profile = "default";
    std::filesystem::path preferencesFolder; // empty: the profile's folder
    int width = 0, height = 0;               // the window; 0: chosen from the display
    bool keepLog = false;
    std::uint64_t seed = 0;
    bool seedGiven = false;  // otherwise a fresh seed each run
    double frameSeconds = 0; // 0: the time that passed
    bool offline = false;    // the network check answers false
    bool unpaced = false;    // tests: run frames back to back
    double adFill = 1.0;     // the share of the house-ad network's loads that fill
    // Online play through kestrune-server (ws://HOST:PORT); empty: no online services.
    std::string server;
    // Where the address was set ("--server", "KESTRUNE_SERVER", the settings file, "default",
    // "--no-server"), and why the one set cannot be used: what a failed sign-in tells the player.
    std::string serverFrom, serverProblem;
    std::string name;       // the display name of a first sign-in; empty: the sign-in dialog asks
    std::string invitation; // the invitation the app was opened with
    // The invitation link the app was opened with (--invite URL, or a kestrune:// link); only its code is
    // taken, and a link that is not one is refused with a message at the main menu.
    std::string inviteLink;
    std::string caFile; // the authorities a wss:// server's certificate must chain to; empty: the system's
    // Hosts ("HOST" or "HOST:PORT") that pictures may be downloaded from besides the server's own.
    std::vector<std::string> downloadHosts;
    std::vector<ScriptStep> script;
    std::filesystem::path eventsFile;   // JSON Lines of the game's events and the host's, for tests
    std::filesystem::path assetsFolder; // holds images/
    std::filesystem::path soundsFolder; // holds <clip><soundExtension>
    std::string soundExtension = ".wav";
    std::filesystem::path fontFolder = "/usr/share/fonts/truetype/dejavu";
    // A match record to play at the game's pace against the mobile, offline (ReplayDriver).
    std::optional<app::ReplayRecord> replay;
};

// SDL could not open a window: no display, or no video driver.
struct NoDisplay : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DesktopHost {
  public:
    // Opens the window and builds and boots the game. Throws NoDisplay without a display,
    // services::PreferencesLocked when another game uses the profile, std::runtime_error otherwise.
    explicit DesktopHost(DesktopOptions options);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // One iteration: the script's steps of this tick, window input, one game frame unless the app is in the
    // background, drawing and presenting. False once the app has ended.
    bool runFrame();
    // Sleeps until the next frame is due at the display's rate, unless presenting waits for the display.
    void waitForNextFrame();

    // The page was hidden (another tab, the phone's screen off) or shown again: the app goes to the
    // background and comes back, as a minimised window does.
    void setHidden(bool hidden) { setBackground(hidden, unfocused_); }
    // The whole text of the field of the platform's open screen, as a page's text field holds it (typed on a
    // phone's keyboard or composed by an input method); nothing when no such screen is open or the text is
    // too long for a name.
    void setTypedText(const std::string& text);
    // The back key, from Escape, the phone's back key or the browser's back button: the platform's open
    // screen takes it first, then a full-screen ad (closed once it may be), then an open list; else the game.
    void back();
    app::App& app() { return *app_; }
    // Tests: the window point (window coordinates) of an object's centre with its screen at rest at the
    // display's centre; nothing when no object has that name.
    std::optional<SDL_Point> restingWindowPoint(const std::string& name) const;
    // Tests: how far the music has played, or -1 while none sounds.
    double musicSeconds() const { return audio_ ? audio_->musicSeconds() : -1; }
    long frames() const { return frames_; }
    // Pictures presented so far (a frame that would show the picture on screen presents none).
    long presents() const { return presents_; }
    // The script waited in vain for an event and the app ended.
    bool scriptFailed() const { return scriptFailed_; }

  private:
    void handle(const SDL_Event& e);
    // A key on the game (the platform's screens take theirs first): the back key, F11, the arrows moving the
    // focus through the controls, Enter on the focused one, Space (and Enter without a focus) on the dice.
    void key(const SDL_KeyboardEvent& k);
    std::vector<platform::SceneObject*> focusable() const;
    bool isFocusable(const platform::SceneObject* o) const;
    void moveFocus(int dx, int dy);
    void toggleFullScreen();
    // The platform's screen takes the input while it is shown; true when it took this event.
    bool platformTakes(const SDL_Event& e);
    void platformPress(SDL_FPoint logical);
    void submitName();
    // Follows the platform's screen from frame to frame: text input, the list's refresh, the events file.
    void followPlatformScreen(double dt);
    PlatformScreenView platformView() const;
    // The invitation screen's rows: what a search found, or else who is online.
    const std::vector<services::OnlinePlayer>& listed() const;
    void injectStep(const ScriptStep& step);
    void setBackground(bool minimised, bool unfocused);
    void render();
    void saveScreenshot(const std::string& file);
    void report(const platform::Event& e);
    void hostEvent(const std::string& kind, const std::string& key = {}, const std::string& value = {});
    void onlineNote(const std::string& what, const nlohmann::json& detail);
    // An events-file line of this tick, frame and game time.
    nlohmann::json eventLine(const std::string& kind) const;
    void writeEvent(const nlohmann::json& e);
    void log(const std::string& line);
    SDL_FPoint logicalOf(int windowX, int windowY) const;
    SDL_Point windowPointOf(float x, float y) const;

    DesktopOptions options_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool vsync_ = false;
    double period_ = 1.0 / 60; // of the display
    std::unique_ptr<services::FilePreferences> prefs_;
    std::unique_ptr<MixerAudio> audio_;
    std::unique_ptr<DesktopDevice> device_;
    std::shared_ptr<DesktopPlugin> plugin_;
    std::unique_ptr<DesktopBridge> bridge_;
    std::unique_ptr<platform::AssetCatalog> assets_;
    std::unique_ptr<platform::Downloader> downloads_;
    std::unique_ptr<platform::GameServices> services_;
    services::NetworkGameServices* network_ = nullptr; // services_, when online
#ifndef __EMSCRIPTEN__
    services::CurlDownloader* curl_ = nullptr; // downloads_, when online
#endif
    services::PlatformScreen platformScreen_ = services::PlatformScreen::none;
    std::string typedName_, nameProblem_;
    // The sign-in's "Delete my account": asking the player to confirm; what the server answered.
    bool confirmingDelete_ = false;
    std::string deleteNotice_;
    int firstRow_ = 0;
    double listAge_ = 0, caretClock_ = 0;
    bool adTakes(SDL_FPoint logical);
    bool adTakesBack();
    // The full-screen ad on the screen is an interstitial shown long enough to be closed.
    bool adClosable() const;
    // Seconds before a shown interstitial can be closed.
    static constexpr double closeAfterSeconds = 3.0;
    std::unique_ptr<services::ads::HouseAdNetwork> ads_;
    // When the full-screen ad on the screen appeared (game seconds); its close control shows a little later.
    double fullScreenSince_ = -1;
    std::unique_ptr<app::App> app_;
    std::unique_ptr<app::ReplayDriver> replay_;
    std::unique_ptr<SceneRenderer> sceneRenderer_;
    std::ofstream events_;

    View view_;
    long tick_ = 0;
    long frames_ = 0;
    std::size_t nextStep_ = 0;
    // A script's wait holds its later steps until the event comes, then shifts their ticks.
    void startWait(const ScriptStep& step);
    std::optional<ScriptStep> waitingFor_;
    std::vector<nlohmann::json> sinceLastStep_; // the events since the last step that was not a wait
    std::uint64_t waitStarted_ = 0;
    long tickOffset_ = 0;
    bool scriptFailed_ = false;
    static constexpr std::uint64_t waitLimitMs = 60000;
    std::vector<std::string> screenshotsDue_;
    std::uint64_t lastCounter_ = 0;
    std::uint64_t nextDue_ = 0;
    // Whether presents are trusted to wait for the display, and the run of frames they paced being measured.
    static constexpr int vsyncRunLength = 30;
    bool vsyncPaces_ = true;
    int vsyncRun_ = 0;
    std::uint64_t vsyncRunStart_ = 0;
    bool minimised_ = false, unfocused_ = false, paused_ = false;
    bool closed_ = false;
    bool pausedDrawn_ = false;
    std::uint64_t drawn_ = 0; // digest of the picture on screen
    bool presented_ = false;  // this tick presented a new picture
    long presents_ = 0;
    bool redraw_ = true; // the window needs drawing whatever the digest
    // What the held pointer went down on: a control, a drop-down or its open list.
    const platform::SceneObject* pressed_ = nullptr;
    bool pointerDown_ = false;
    // The keyboard's focus, marked once an arrow key has moved it (until the pointer is used).
    platform::SceneObject* focus_ = nullptr;
    bool focusShown_ = false;
    bool fullScreen_ = false;
    int windowedW_ = 0, windowedH_ = 0; // the window's size and place before full screen
    int windowedX_ = 0, windowedY_ = 0;
    bool pointerOverPressed_ = false;
    std::string toast_;
    double toastLeft_ = 0;
    // What is said of the invitation link the app was opened with (refused, used, expired, its maker
    // away): a toast once the main menu is at rest.
    std::string linkNotice_;
    // Opened with an invitation link whose code waits for the sign-in: the sign-in screen says why it asks.
    bool joiningByLink_ = false;
    void tellLinkNotice();
    // Why online play fails, for the toast of a failed sign-in (told once), and whether the game is
    // waiting for a room (a search, a challenge) that a lost server ends.
    std::string onlineProblem_;
    std::string onlineProblemSaid_; // the same in a player's words
    bool serverLost_ = false;       // the connection to the game server is lost and not back
    // The events file's line for a toast that says why online play fails: the reason, and the toast shown.
    void tellDetail();
    bool awaitingRoom() const;
    // The server went away while the game waited for a room: the player is told, and taken back to the menu.
    void tellServerGone();
};

} // namespace kestrune::desktop
