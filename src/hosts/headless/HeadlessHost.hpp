// The headless host: the game on a virtual clock, driven by text commands, reporting JSON Lines.
#pragma once
#include "app/App.hpp"
#include "hosts/headless/StandIns.hpp"
#include "services/CurlDownloader.hpp"
#include "services/FilePreferences.hpp"
#include "services/NetworkGameServices.hpp"
#include "services/ads/HouseAdNetwork.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrune::headless {

struct HostOptions {
    std::uint64_t seed = 1;
    int width = 1080;
    int height = 1920;
    std::string prefsDir; // empty: a fresh temporary folder, removed at exit
    bool keepLog = false;
    bool offline = false;
    bool noPlugin = false;
    double frameSeconds = 1.0 / 60.0;
    // Runs the house-ad network on the virtual clock behind the recording ad platform; without it no ad
    // is ever ready.
    std::optional<services::ads::HouseAdSettings> houseAds;
    // Online play through kestrune-server (ws://HOST:PORT); empty: the offline stand-ins.
    std::string server;
    // The display name of the first sign-in on that server; empty: the sign-in screen asks for it.
    std::string name;
    // The invitation the app was opened with.
    std::string invitation;
    // The code of the invitation link the app was opened with (--invite URL, read by inviteCodeOf).
    std::string inviteCode;
    std::string caFile; // the authorities a wss:// server's certificate must chain to; empty: the system's
    // Hosts ("HOST" or "HOST:PORT") that pictures may be downloaded from besides the server's own.
    std::vector<std::string> downloadHosts;
};

class HeadlessHost {
  public:
    // Builds and boots the game, writing startup events to `out`. Throws scene::BoardTableError when a
    // board cannot be played, services::PreferencesLocked when another game uses the preferences folder.
    HeadlessHost(HostOptions options, std::ostream& out);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // Runs one command line to its end; writes its events and exactly one closing line.
    void execute(const std::string& line);
    bool quitRequested() const { return device_->quitRequested(); }

    // Direct control, used by the report and the demo.
    void runFrames(long n);
    void advance(double seconds);
    // The control's refusal, or nothing when the tap went through.
    std::optional<std::string> tap(const std::string& name);
    // A touch at a point of the logical space (origin bottom left, y up), delivered by the input step of
    // one frame that this runs; the refusal when no control is there.
    std::optional<std::string> touch(float x, float y);
    nlohmann::json state() const;
    app::App& app() { return *app_; }
    scene::Game& game() { return app_->game(); }
    platform::Engine& engine() { return app_->engine(); }
    // The house-ad network, when the host runs one.
    services::ads::HouseAdNetwork* houseAds() { return houseAds_.get(); }
    void setEventsMuted(bool muted) { muted_ = muted; }
    // Extra listeners of every event, muted or not (drivers count rolls, the demo narrates).
    int addEventListener(std::function<void(const nlohmann::json&)> l);
    void removeEventListener(int id) { listeners_.erase(id); }

  private:
    // Whether an event would reach anyone: a muted host with no listener builds none.
    bool heard() const { return !muted_ || !listeners_.empty(); }
    void emit(nlohmann::json e);
    void report(const platform::Event& e);
    void writeLine(const nlohmann::ordered_json& line);
    void closeWith(const char* key, const std::string& text);
    double now() const;
    std::string runCommand(const std::string& verb, const std::vector<std::string>& args);
    // Runs frames paced by real time until an event of that kind (and value) comes; the refusal when none
    // comes within the limit.
    std::string until(const std::vector<std::string>& args);

    HostOptions options_;
    std::ostream& out_;
    std::filesystem::path tempPrefs_;
    std::unique_ptr<services::FilePreferences> prefs_;
    std::unique_ptr<RecordingAudio> audio_;
    std::unique_ptr<RecordingDevice> device_;
    std::shared_ptr<RecordingPlugin> plugin_;
    std::unique_ptr<HeadlessBridge> bridge_;
    std::unique_ptr<platform::AssetCatalog> assets_;
    std::unique_ptr<platform::Downloader> downloads_;
    std::unique_ptr<platform::GameServices> services_;
    // The online services when the host plays through a server.
    services::NetworkGameServices* network_ = nullptr;
#ifndef __EMSCRIPTEN__
    services::CurlDownloader* curl_ = nullptr;
#endif
    std::unique_ptr<services::ads::HouseAdNetwork> houseAds_;
    std::unique_ptr<RecordingAds> ads_;
    std::unique_ptr<app::App> app_;

    bool muted_ = false;
    std::map<int, std::function<void(const nlohmann::json&)>> listeners_;
    int nextListener_ = 0;
};

} // namespace kestrune::headless
