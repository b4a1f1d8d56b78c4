// The house-ad network: an ad platform of our own whose ads promote the game itself. It loads banners,
// interstitials and rewarded videos after a delay, fills a share of them, lets loaded ones expire, shows
// them, and reports every event through the host's poster, so that they reach the game in the frame's
// platform-callback step. It keeps no clock of its own: it reads the host's time and the host runs what has
// fallen due once a frame (poll). Drawing is the host's: it asks what is on the screen.
#pragma once
#include "platform/AdPlatform.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kestrune::services::ads {

struct HouseAdSettings {
    // Seconds from initialise to its report.
    double initialiseSeconds = 0.5;
    // Seconds from a request (or a banner's creation) to its load or its failure.
    double loadSeconds = 1.0;
    // Share of loads that fill, 0 to 1; the others fail with "no fill".
    double fillRate = 1.0;
    // Share of shown rewarded videos that fail to play, 0 to 1.
    double playFailureRate = 0.0;
    // Seconds a loaded interstitial or rewarded video stays ready before it expires.
    double expirySeconds = 3600.0;
    // Seconds a shown interstitial stays before the player dismisses it; 0: until the host closes it.
    double interstitialSeconds = 5.0;
    // Seconds a rewarded video plays; at its end the reward is reported and it closes.
    double videoSeconds = 15.0;
    float bannerHeight = 50.0f;
    std::string rewardLabel = "coins";
    float rewardAmount = 1.0f;
    // What the house ads say; each load takes one.
    std::vector<std::string> creatives = {"Kestrune: race a friend online", "Share Kestrune with a friend",
                                          "Rate Kestrune in the store"};
    std::uint64_t seed = 1;

    // Throws std::invalid_argument naming the first setting out of its range.
    void check() const;
};

enum class AdKind { banner, interstitial, rewardedVideo };

// An ad on the screen, as a host draws it.
struct ShownAd {
    AdKind kind;
    std::string unit;
    std::string creative;
    // Banners only.
    platform::BannerPosition position = platform::BannerPosition::TopCenter;
    float height = 0;
};

class HouseAdNetwork : public platform::AdPlatform {
  public:
    // Hands a report to the game's next platform-callback step (Engine::post).
    using Post = std::function<void(std::function<void()>)>;
    // The host's time in seconds.
    using Now = std::function<double()>;

    // Throws std::invalid_argument when a setting is out of its range.
    HouseAdNetwork(HouseAdSettings settings, Post post, Now now);

    // Runs what has fallen due: start-up, loads, expiries, the end of a shown ad. Hosts call it once a frame.
    void poll();

    // The banner on the screen (created, loaded and shown), if any.
    std::optional<ShownAd> banner() const;
    // The interstitial or rewarded video on the screen, if any.
    std::optional<ShownAd> fullScreen() const;
    // The player closes the full-screen ad: an interstitial is dismissed, a video closes without its reward
    // unless it has played to its end.
    void close();
    // The player touches the banner, or the full-screen ad.
    void clickBanner();
    void clickFullScreen();

    const HouseAdSettings& settings() const { return settings_; }

    // The platform.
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
    // House ads collect nothing personal and know nothing of the user's consent or where the GDPR applies.
    bool canCollectPersonalInfo() const override { return false; }
    platform::ConsentStatus currentConsentStatus() const override { return platform::ConsentStatus::Unknown; }
    bool shouldShowConsentDialog() const override { return false; }
    std::optional<bool> isGdprApplicable() const override { return std::nullopt; }

  private:
    // A full-screen unit: at most one load in flight, at most one ad ready.
    struct Slot {
        bool loading = false;
        bool loaded = false;
        double expiresAt = 0;
        // Counts loads and showings, so that a timer of an earlier one finds it gone.
        std::uint64_t generation = 0;
        std::string creative;
    };
    struct BannerSlot {
        platform::BannerPosition position = platform::BannerPosition::TopCenter;
        bool loaded = false;
        bool shown = false;
        std::uint64_t generation = 0;
        std::string creative;
    };
    struct Showing {
        AdKind kind;
        std::string unit;
        std::string creative;
        std::uint64_t id;
    };
    using Report = std::function<void(platform::AdListener&)>;

    void at(double delay, std::function<void()> fire);
    void report(Report r);
    double now() const { return now_(); }
    double draw();
    bool ready(const Slot& s) const { return s.loaded && now() < s.expiresAt; }
    void request(AdKind kind, const std::string& unit);
    void finishLoad(AdKind kind, const std::string& unit, std::uint64_t generation);
    void expire(AdKind kind, const std::string& unit, std::uint64_t generation);
    void endVideo(std::uint64_t id);
    std::map<std::string, Slot>& slots(AdKind kind) {
        return kind == AdKind::interstitial ? interstitials_ : videos_;
    }
    const std::set<std::string>& units(AdKind kind) const;

    HouseAdSettings settings_;
    Post post_;
    Now now_;
    std::mt19937_64 random_;
    std::vector<platform::AdListener*> listeners_;
    // Pending work by due time; equal times keep the order they were made in.
    std::multimap<double, std::function<void()>> timers_;
    bool initialiseCalled_ = false;
    std::set<std::string> bannerUnits_, interstitialUnits_, videoUnits_;
    std::map<std::string, BannerSlot> banners_;
    std::map<std::string, Slot> interstitials_, videos_;
    std::optional<Showing> showing_;
    std::uint64_t nextShowing_ = 0;
};

} // namespace kestrune::services::ads
