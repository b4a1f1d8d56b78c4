// The advertising platform: start-up with the ad units, banners, interstitials and rewarded videos by ad
// unit, readiness, the consent values, and the events it reports on the main thread to its listeners.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform {

// The user's consent to personalised ads, as the platform records it.
enum class ConsentStatus { Unknown, Consented, Denied, DoNotTrack, PotentialWhitelist };

// The platform's name of a consent status, as log lines print it.
inline const char* consentStatusName(ConsentStatus s) {
    switch (s) {
    case ConsentStatus::Consented:
        return "Consented";
    case ConsentStatus::Denied:
        return "Denied";
    case ConsentStatus::DoNotTrack:
        return "DoNotTrack";
    case ConsentStatus::PotentialWhitelist:
        return "PotentialWhitelist";
    case ConsentStatus::Unknown:
        break;
    }
    return "Unknown";
}

// Where a banner sits on the screen.
enum class BannerPosition { TopLeft, TopCenter, TopRight, Centered, BottomLeft, BottomCenter, BottomRight };

inline const char* bannerPositionName(BannerPosition p) {
    switch (p) {
    case BannerPosition::TopLeft:
        return "TopLeft";
    case BannerPosition::TopCenter:
        return "TopCenter";
    case BannerPosition::TopRight:
        return "TopRight";
    case BannerPosition::Centered:
        return "Centered";
    case BannerPosition::BottomLeft:
        return "BottomLeft";
    case BannerPosition::BottomCenter:
        return "BottomCenter";
    case BannerPosition::BottomRight:
        break;
    }
    return "BottomRight";
}

// The platform's value of a latitude or longitude meaning that no location is given.
constexpr double noLocation = 99999.0;

// The optional targeting of a rewarded-video request; every member at its default asks for none.
struct RewardedVideoRequest {
    std::vector<std::string> mediationSettings;
    std::string keywords;
    std::string userDataKeywords;
    std::string customerId;
    double latitude = noLocation;
    double longitude = noLocation;
};

// What the platform reports, one handler per event, always on the main thread (in the frame's platform
// callback step). Every handler does nothing unless overridden.
class AdListener {
  public:
    virtual ~AdListener() = default;
    // Start-up and consent.
    virtual void OnSdkInitializedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnConsentStatusChangedEvent(ConsentStatus /*oldStatus*/, ConsentStatus /*newStatus*/,
                                             bool /*canCollectPersonalInfo*/) {}
    virtual void OnConsentDialogLoadedEvent() {}
    virtual void OnConsentDialogFailedEvent(const std::string& /*error*/) {}
    virtual void OnConsentDialogShownEvent() {}
    // Banners.
    virtual void OnAdLoadedEvent(const std::string& /*adUnitId*/, float /*height*/) {}
    virtual void OnAdFailedEvent(const std::string& /*adUnitId*/, const std::string& /*error*/) {}
    virtual void OnAdClickedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnAdExpandedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnAdCollapsedEvent(const std::string& /*adUnitId*/) {}
    // Interstitials.
    virtual void OnInterstitialLoadedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnInterstitialFailedEvent(const std::string& /*adUnitId*/, const std::string& /*error*/) {}
    virtual void OnInterstitialShownEvent(const std::string& /*adUnitId*/) {}
    virtual void OnInterstitialClickedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnInterstitialDismissedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnInterstitialExpiredEvent(const std::string& /*adUnitId*/) {}
    // Rewarded videos.
    virtual void OnRewardedVideoLoadedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnRewardedVideoFailedEvent(const std::string& /*adUnitId*/, const std::string& /*error*/) {}
    virtual void OnRewardedVideoExpiredEvent(const std::string& /*adUnitId*/) {}
    virtual void OnRewardedVideoShownEvent(const std::string& /*adUnitId*/) {}
    virtual void OnRewardedVideoClickedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnRewardedVideoFailedToPlayEvent(const std::string& /*adUnitId*/,
                                                  const std::string& /*error*/) {}
    virtual void OnRewardedVideoReceivedRewardEvent(const std::string& /*adUnitId*/,
                                                    const std::string& /*label*/, float /*amount*/) {}
    virtual void OnRewardedVideoClosedEvent(const std::string& /*adUnitId*/) {}
    virtual void OnRewardedVideoLeavingApplicationEvent(const std::string& /*adUnitId*/) {}
};

class AdPlatform {
  public:
    virtual ~AdPlatform() = default;

    // Listeners hear every event from their subscription to their removal; removing one that is not
    // subscribed does nothing. A listener must be removed before it is destroyed.
    virtual void addListener(AdListener& listener) = 0;
    virtual void removeListener(AdListener& listener) = 0;

    // Starts the platform on one of the app's ad units; OnSdkInitializedEvent reports when it is ready.
    virtual void initialise(const std::string& adUnitId) = 0;
    // The app's ad units of each kind; requests for a unit that is not registered fail.
    virtual void registerBannerUnits(const std::vector<std::string>& units) = 0;
    virtual void registerInterstitialUnits(const std::vector<std::string>& units) = 0;
    virtual void registerRewardedVideoUnits(const std::vector<std::string>& units) = 0;

    virtual void createBanner(const std::string& unit, BannerPosition position) = 0;
    virtual void showBanner(const std::string& unit, bool shown) = 0;

    virtual void requestInterstitial(const std::string& unit, const std::string& keywords,
                                     const std::string& userDataKeywords) = 0;
    virtual bool isInterstitialReady(const std::string& unit) const = 0;
    virtual void showInterstitial(const std::string& unit) = 0;

    virtual void requestRewardedVideo(const std::string& unit, const RewardedVideoRequest& request) = 0;
    virtual bool hasRewardedVideo(const std::string& unit) const = 0;
    // Custom data travels with the reward to the ad's server; nullopt sends none.
    virtual void showRewardedVideo(const std::string& unit, const std::optional<std::string>& customData) = 0;

    // Consent, as the platform knows it now.
    virtual bool canCollectPersonalInfo() const = 0;
    virtual ConsentStatus currentConsentStatus() const = 0;
    virtual bool shouldShowConsentDialog() const = 0;
    // Whether the GDPR applies to this user; nullopt when the platform cannot tell.
    virtual std::optional<bool> isGdprApplicable() const = 0;
};

} // namespace kestrune::platform
