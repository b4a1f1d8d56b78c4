// The outside world of the headless host: sound, the device, the Android plugin, the game-services and
// ad platforms, and downloads. Each reports what the game asks of it as an event and answers as a phone
// without those services would.
#pragma once
#include "hosts/headless/Recorder.hpp"
#include "platform/Engine.hpp"
#include "platform/Poster.hpp"
#include "services/Offline.hpp"

namespace kestrune::headless {

using platform::Poster;

class RecordingAudio : public platform::AudioDevice {
  public:
    explicit RecordingAudio(EventOut out) : out_(std::move(out)) {}
    void played(int channel, const platform::Clip& clip, float volume, bool loop) override;
    void stopped(int channel) override;

  private:
    EventOut out_;
};

class RecordingDevice : public platform::Device {
  public:
    explicit RecordingDevice(EventOut out) : out_(std::move(out)) {}
    void vibrate() override;
    void openURL(const std::string& url) override;
    void quit() override;
    bool quitRequested() const { return quit_; }

  private:
    EventOut out_;
    bool quit_ = false;
};

class RecordingPlugin : public platform::NativePlugin {
  public:
    RecordingPlugin(EventOut out, bool networkUp) : out_(std::move(out)), networkUp_(networkUp) {}
    void setContext(const platform::Activity& a) override;
    void setActivity(const platform::Activity& a) override;
    void acquireTheWakeLock() override;
    void releaseTheWakeLock() override;
    void showTheToast(const std::string& text, int length) override;
    bool isInternetOn() override;
    void shareThis(const std::string& message, const std::string& storeUrl) override;
    bool wakeLockHeld() const { return wakeLock_; }
    // The network goes down or comes back (tests and drivers).
    void setNetworkUp(bool up) { networkUp_ = up; }

  private:
    template <class... Args> void call(const char* name, const Args&... args);
    EventOut out_;
    bool networkUp_;
    bool wakeLock_ = false;
};

// The bridge finds the plugin unless the host runs without one; an intent started on the activity is
// reported as a `share` event.
class HeadlessBridge : public platform::NativeBridge {
  public:
    HeadlessBridge(std::shared_ptr<RecordingPlugin> plugin, EventOut out)
        : plugin_(std::move(plugin)), out_(std::move(out)) {}
    platform::Activity currentActivity() override { return {"HeadlessActivity"}; }
    std::shared_ptr<platform::NativePlugin> pluginInstance(const std::string& className) override;
    void startActivity(const platform::Activity& activity, const platform::Intent& intent) override;

  private:
    std::shared_ptr<RecordingPlugin> plugin_;
    EventOut out_;
};

// Game services with no server to reach: sign-in fails, rooms never form, nothing is delivered; each call
// a player would notice is reported as a `services` event.
class OfflineGameServices : public services::OfflineGameServices {
  public:
    OfflineGameServices(Poster post, EventOut out);
};

// The ad platform: records every request made of it as an `ad` event (queries are not reported) and hands
// it to the house-ad network when the host runs one. Without one it stands for a platform that starts (its
// initialisation is reported in the next callback step) and never fills: no ad is ever ready, and requests
// are never answered.
class RecordingAds : public platform::AdPlatform {
  public:
    RecordingAds(EventOut out, Poster post, platform::AdPlatform* network = nullptr)
        : out_(std::move(out)), post_(std::move(post)), network_(network) {}
    void addListener(platform::AdListener& listener) override;
    void removeListener(platform::AdListener& listener) override;
    void initialise(const std::string& adUnitId) override;
    void registerBannerUnits(const std::vector<std::string>& units) override;
    void registerInterstitialUnits(const std::vector<std::string>& units) override;
    void registerRewardedVideoUnits(const std::vector<std::string>& units) override;
    void createBanner(const std::string& unit, platform::BannerPosition position) override;
    void showBanner(const std::string& unit, bool shown) override;
    void requestInterstitial(const std::string& unit, const std::string& keywords,
                             const std::string& userDataKeywords) override;
    bool isInterstitialReady(const std::string& unit) const override;
    void showInterstitial(const std::string& unit) override;
    void requestRewardedVideo(const std::string& unit,
                              const platform::RewardedVideoRequest& request) override;
    bool hasRewardedVideo(const std::string& unit) const override;
    void showRewardedVideo(const std::string& unit, const std::optional<std::string>& customData) override;
    bool canCollectPersonalInfo() const override;
    platform::ConsentStatus currentConsentStatus() const override;
    bool shouldShowConsentDialog() const override;
    std::optional<bool> isGdprApplicable() const override;

  private:
    void record(const char* call, const std::string& unit) const;
    void recordUnits(const char* call, const std::vector<std::string>& units) const;
    EventOut out_;
    Poster post_;
    platform::AdPlatform* network_;
    std::vector<platform::AdListener*> listeners_;
};

// Downloads fail: the headless host reaches no address.
class NoDownloads : public services::NoDownloads {
  public:
    explicit NoDownloads(Poster post)
        : services::NoDownloads(std::move(post), "the headless host downloads nothing") {}
};

// Reports each download as it ends (its address, and the error when it failed), then hands the result on.
class ReportingDownloader : public platform::Downloader {
  public:
    ReportingDownloader(std::unique_ptr<platform::Downloader> inner, EventOut out)
        : inner_(std::move(inner)), out_(std::move(out)) {}
    void fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) override;
    platform::Downloader& inner() { return *inner_; }

  private:
    std::unique_ptr<platform::Downloader> inner_;
    EventOut out_;
};

} // namespace kestrune::headless
