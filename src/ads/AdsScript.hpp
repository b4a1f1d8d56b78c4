// The ad controller: starts the advertising platform, keeps one interstitial and one rewarded video
// requested ahead, shows the banner, interstitials and rewarded videos, records the platform's consent
// state and logs every platform event.
#pragma once
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <optional>
#include <string>
#include <vector>

#if !defined(KESTRUNE_BANNER_AD_UNIT) || !defined(KESTRUNE_INTERSTITIAL_AD_UNIT) ||                          \
    !defined(KESTRUNE_REWARDED_VIDEO_AD_UNIT)
#error "the ad unit identifiers are settings of the build: configure with CMake"
#endif

namespace kestrune {

class GameController;

// Settings of the build: the ad unit of each kind, 32 lowercase hexadecimal digits issued by the platform.
struct AdUnits {
    std::string banner = KESTRUNE_BANNER_AD_UNIT;
    std::string interstitial = KESTRUNE_INTERSTITIAL_AD_UNIT;
    std::string rewardedVideo = KESTRUNE_REWARDED_VIDEO_AD_UNIT;
};

class AdsScript : public platform::Component, public platform::AdListener {
  public:
    using ConsentStatus = platform::ConsentStatus;

    AdsScript(platform::Engine& engine, GameController& controller, AdUnits units = {});
    ~AdsScript() override;

    // The game's one ad controller, set when it is created; it lives in the game's session.
    static AdsScript* instance(const Session& session) { return session.adsScript; }

    // A consent dialog has been loaded and not yet shown; backs ConsentDialogLoaded.
    bool _consentDialogLoaded = false;
    bool _canCollectPersonalInfo = false;
    ConsentStatus _currentConsentStatus = ConsentStatus::Unknown;
    bool _shouldShowConsentDialog = false;
    // Whether the GDPR applies; empty when the platform cannot tell.
    std::optional<bool> _isGdprApplicable = false;
    bool _isGdprForced = false;
    std::string _status;
    // One identifier each; every operation uses the first.
    const std::vector<std::string> _bannerAdUnits;
    const std::vector<std::string> _interstitialAdUnits;
    const std::vector<std::string> _rewardedVideoAdUnits;

    void ConsentDialogLoaded(bool value) { _consentDialogLoaded = value; }

    // Lifecycle, called by the scene: creation, enabling (subscribes to the platform's events), disabling
    // (unsubscribes), start (starts the platform and registers the ad units).
    void awake();
    void onEnable();
    void onDisable();
    void start();

    void createBannerAd();
    void showBannerAd();
    void hideBannerAd();
    void requestInterstitialAd();
    void showInterstitialAd();
    void requestRewardedVideo();
    void showRewardedVideo(int type1);
    void SdkInitialized();
    void ConsentStatusChanged(ConsentStatus newStatus, bool canCollectPersonalInfo);

    // The platform's events.
    void OnSdkInitializedEvent(const std::string& adUnitId) override;
    void OnConsentStatusChangedEvent(ConsentStatus oldStatus, ConsentStatus newStatus,
                                     bool canCollectPersonalInfo) override;
    void OnConsentDialogLoadedEvent() override;
    void OnConsentDialogFailedEvent(const std::string& error) override;
    void OnConsentDialogShownEvent() override;
    void OnAdLoadedEvent(const std::string& adUnitId, float height) override;
    void OnAdFailedEvent(const std::string& adUnitId, const std::string& error) override;
    void OnAdClickedEvent(const std::string& adUnitId) override;
    void OnAdExpandedEvent(const std::string& adUnitId) override;
    void OnAdCollapsedEvent(const std::string& adUnitId) override;
    void OnInterstitialLoadedEvent(const std::string& adUnitId) override;
    void OnInterstitialFailedEvent(const std::string& adUnitId, const std::string& error) override;
    void OnInterstitialShownEvent(const std::string& adUnitId) override;
    void OnInterstitialClickedEvent(const std::string& adUnitId) override;
    void OnInterstitialDismissedEvent(const std::string& adUnitId) override;
    void OnInterstitialExpiredEvent(const std::string& adUnitId) override;
    void OnRewardedVideoLoadedEvent(const std::string& adUnitId) override;
    void OnRewardedVideoFailedEvent(const std::string& adUnitId, const std::string& error) override;
    void OnRewardedVideoExpiredEvent(const std::string& adUnitId) override;
    void OnRewardedVideoShownEvent(const std::string& adUnitId) override;
    void OnRewardedVideoClickedEvent(const std::string& adUnitId) override;
    void OnRewardedVideoFailedToPlayEvent(const std::string& adUnitId, const std::string& error) override;
    void OnRewardedVideoReceivedRewardEvent(const std::string& adUnitId, const std::string& label,
                                            float amount) override;
    void OnRewardedVideoClosedEvent(const std::string& adUnitId) override;
    void OnRewardedVideoLeavingApplicationEvent(const std::string& adUnitId) override;

    // For hosts and tests: whether the platform has reported its start, the kind of the last video asked for.
    bool initialised() const { return isInitialized; }
    int rewardedType() const { return type; }

  private:
    bool ConsentDialogLoaded() const { return _consentDialogLoaded; }
    void UpdateConsentValues();
    // One error line: "Failed to <action> ad unit <id>", then ": <error>" when there is one.
    void AdFailed(const std::string& adUnitId, const std::string& action, const std::string& error);

    platform::Engine& engine_;
    GameController& controller_;
    bool subscribed_ = false;
    bool isInitialized = false;
    int type = 0;
};

} // namespace kestrune
