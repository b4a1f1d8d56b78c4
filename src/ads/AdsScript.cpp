// The ad controller's start-up, its requests and showings, each on the first (only) unit of its kind,
// the consent values and the handlers of the platform's events.
#include "ads/AdsScript.hpp"

#include "core/GameController.hpp"

#include <charconv>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kestrune {

using platform::flagText;

namespace {
// Amounts and heights as log lines print them: decimal, without trailing zeros.
std::string decimal(double v) {
    // The stream's default of six significant digits hides the noise of a float widened to double:
    // 0.1f prints as 0.1, and 50.0 as 50.
    std::ostringstream out;
    out << v;
    return out.str();
}
} // namespace

// Each identifier becomes a vector of one element, which is why the methods below can use index 0
// without checking. The operations are registered under their names with lambdas that hold `this`.
// Nothing is subscribed or requested yet: that waits for onEnable() and start(). The engine and
// the controller are kept by reference and must outlive this object.
AdsScript::AdsScript(platform::Engine& engine, GameController& controller, AdUnits units)
    : Component("AdsScript"), _bannerAdUnits{units.banner}, _interstitialAdUnits{units.interstitial},
      _rewardedVideoAdUnits{units.rewardedVideo}, engine_(engine), controller_(controller) {
    registerOperation("createBannerAd", [this] { createBannerAd(); });
    registerOperation("showBannerAd", [this] { showBannerAd(); });
    registerOperation("hideBannerAd", [this] { hideBannerAd(); });
    registerOperation("requestInterstitialAd", [this] { requestInterstitialAd(); });
    registerOperation("showInterstitialAd", [this] { showInterstitialAd(); });
    registerOperation("requestRewardedVideo", [this] { requestRewardedVideo(); });
    registerOperation("SdkInitialized", [this] { SdkInitialized(); });
    // The one operation here with an argument, which arrives as text and has to be turned into an
    // int first.
    registerOperation("showRewardedVideo", [this](const std::vector<std::string>& args) {
        if (args.size() != 1) throw std::invalid_argument("showRewardedVideo takes one integer");
        // A number past an int's range is refused, never taken as the 0 that from_chars leaves.
        int type1 = 0;
        const char* end = args[0].data() + args[0].size();
        // from_chars skips no leading spaces and stops at the first character that does not belong
        // to the number, so both results are needed. "12x" yields 12 but stops before the x and is
        // refused, an empty text fails with an error code, and "-1" passes.
        const auto [used, ec] = std::from_chars(args[0].data(), end, type1);
        if (ec != std::errc() || used != end)
            throw std::invalid_argument("showRewardedVideo takes one integer from " +
                                        std::to_string(std::numeric_limits<int>::min()) + " to " +
                                        std::to_string(std::numeric_limits<int>::max()) + ", not \"" +
                                        args[0] + "\"");
        showRewardedVideo(type1);
    });
}

// Unsubscribes if that has not happened yet, so that the platform is not left with a listener that
// is gone. The engine must still exist at this point.
AdsScript::~AdsScript() {
    onDisable();
}

// Makes this object the one that instance() returns for the session; a controller awakened later
// takes its place.
void AdsScript::awake() {
    controller_.session().adsScript = this;
    _consentDialogLoaded = false;
}

// The flag keeps a repeated enabling from adding the listener twice, which could handle one event
// twice.
void AdsScript::onEnable() {
    if (subscribed_) return;
    engine_.host.ads.addListener(*this);
    subscribed_ = true;
}

// Does nothing unless subscribed, so the destructor may call it after the scene already has.
void AdsScript::onDisable() {
    if (!subscribed_) return;
    engine_.host.ads.removeListener(*this);
    subscribed_ = false;
}

// Only starts the platform and registers the units. The banner and the first requests follow in
// SdkInitialized(), which the platform's start event calls, so onEnable() has to come first for
// that event to be heard.
void AdsScript::start() {
    auto& ads = engine_.host.ads;
    ads.initialise(_bannerAdUnits[0]);
    ads.registerBannerUnits(_bannerAdUnits);
    ads.registerInterstitialUnits(_interstitialAdUnits);
    ads.registerRewardedVideoUnits(_rewardedVideoAdUnits);
}

void AdsScript::createBannerAd() {
    engine_.host.ads.createBanner(_bannerAdUnits[0], platform::BannerPosition::TopCenter);
}

// Showing and hiding are the same platform call with true or false, on the banner that
// createBannerAd() asked for.
void AdsScript::showBannerAd() {
    engine_.host.ads.showBanner(_bannerAdUnits[0], true);
}

void AdsScript::hideBannerAd() {
    engine_.host.ads.showBanner(_bannerAdUnits[0], false);
}

// When checkTheInternet() says no, nothing is requested and no later attempt is scheduled here;
// the next one comes with another event or call.
void AdsScript::requestInterstitialAd() {
    if (controller_.checkTheInternet()) engine_.host.ads.requestInterstitial(_interstitialAdUnits[0], "", "");
}

// Does nothing before the platform has reported its start or while no interstitial is ready.
// Unlike showRewardedVideo(), it does not request one in that case.
void AdsScript::showInterstitialAd() {
    if (isInitialized && engine_.host.ads.isInterstitialReady(_interstitialAdUnits[0]))
        engine_.host.ads.showInterstitial(_interstitialAdUnits[0]);
}

void AdsScript::requestRewardedVideo() {
    if (controller_.checkTheInternet())
        engine_.host.ads.requestRewardedVideo(_rewardedVideoAdUnits[0], platform::RewardedVideoRequest{});
}

// The kind is stored before the check, so it changes even when no video can be shown. With none
// ready, showRewardedVideo(3) sets type to 3, requests a video and returns. The load event only
// logs, so the caller has to ask again to see that video.
void AdsScript::showRewardedVideo(int type1) {
    type = type1;
    if (!engine_.host.ads.hasRewardedVideo(_rewardedVideoAdUnits[0])) {
        requestRewardedVideo();
        return;
    }
    engine_.log.debug("====showRewardedVideo====");
    engine_.host.ads.showRewardedVideo(_rewardedVideoAdUnits[0], std::nullopt);
}

// Reached from the platform's start event or as a registered operation. The flag opens
// showInterstitialAd(), and the consent values are read before anything is requested. The banner
// is created without the connection check that the two requests make.
void AdsScript::SdkInitialized() {
    isInitialized = true;
    UpdateConsentValues();
    createBannerAd();
    requestInterstitialAd();
    requestRewardedVideo();
}

// Reads all four values from the platform at start. Later changes come through
// ConsentStatusChanged(), which renews three of them.
void AdsScript::UpdateConsentValues() {
    const auto& ads = engine_.host.ads;
    _canCollectPersonalInfo = ads.canCollectPersonalInfo();
    _currentConsentStatus = ads.currentConsentStatus();
    _shouldShowConsentDialog = ads.shouldShowConsentDialog();
    _isGdprApplicable = ads.isGdprApplicable();
}

// The event brings the status and the permission, while the need for a dialog has to be asked of
// the platform again. _isGdprApplicable keeps the value read at start.
void AdsScript::ConsentStatusChanged(ConsentStatus newStatus, bool canCollectPersonalInfo) {
    _currentConsentStatus = newStatus;
    _canCollectPersonalInfo = canCollectPersonalInfo;
    _shouldShowConsentDialog = engine_.host.ads.shouldShowConsentDialog();
}

// Used for interstitials that fail to load; failures of banners and rewarded videos go to the
// debug log instead. An empty error leaves out the colon as well, so the line ends with the
// identifier.
void AdsScript::AdFailed(const std::string& adUnitId, const std::string& action, const std::string& error) {
    std::string line = "Failed to " + action + " ad unit " + adUnitId;
    if (!error.empty()) line += ": " + error;
    engine_.log.error(line);
}

// Start-up and consent.

void AdsScript::OnSdkInitializedEvent(const std::string& adUnitId) {
    // Logged first, so that this line stands before whatever the start-up work logs.
    engine_.log.debug("OnSdkInitializedEvent: " + adUnitId);
    SdkInitialized();
}

void AdsScript::OnConsentStatusChangedEvent(ConsentStatus oldStatus, ConsentStatus newStatus,
                                            bool canCollectPersonalInfo) {
    engine_.log.debug(std::string("OnConsetStatusChangedEvent: old=") +
                      platform::consentStatusName(oldStatus) +
                      " new=" + platform::consentStatusName(newStatus) +
                      " personalInfoOk=" + flagText(canCollectPersonalInfo));
    // The old status serves the log line only; what is kept is the new state.
    ConsentStatusChanged(newStatus, canCollectPersonalInfo);
}

void AdsScript::OnConsentDialogLoadedEvent() {
    engine_.log.debug("OnConsentDialogLoadedEvent: dialog loaded");
    _consentDialogLoaded = true;
}

void AdsScript::OnConsentDialogFailedEvent(const std::string& error) {
    // The loaded flag is left as it was, so a dialog loaded earlier and not yet shown still counts
    // as loaded.
    engine_.log.debug("OnConsentDialogFailedEvent: " + error);
}

void AdsScript::OnConsentDialogShownEvent() {
    engine_.log.debug("OnConsentDialogShownEvent: dialog shown");
    // A shown dialog is used up: the flag stays false until another load event or a call of
    // ConsentDialogLoaded(false or true) sets it.
    _consentDialogLoaded = false;
}

// Banners.

void AdsScript::OnAdLoadedEvent(const std::string& adUnitId, float height) {
    engine_.log.debug("load banner OnAdLoadedEvent: " + adUnitId + " height: " + decimal(height));
}

void AdsScript::OnAdFailedEvent(const std::string& adUnitId, const std::string& error) {
    // A failed banner load is only logged; no banner is requested from here, unlike the other two
    // kinds.
    engine_.log.debug("load banner OnAdFailedEvent: " + adUnitId + " error: " + error);
}

void AdsScript::OnAdClickedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnAdClickedEvent: " + adUnitId);
}

void AdsScript::OnAdExpandedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnAdExpandedEvent: " + adUnitId);
}

void AdsScript::OnAdCollapsedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnAdCollapsedEvent: " + adUnitId);
}

// Interstitials: a failed load and a dismissed one are requested again at once.

void AdsScript::OnInterstitialLoadedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnInterstitialLoadedEvent: " + adUnitId);
}

void AdsScript::OnInterstitialFailedEvent(const std::string& adUnitId, const std::string& error) {
    AdFailed(adUnitId, "load interstitial", error);
    // The new request has no delay of its own and is made only if the connection check passes.
    requestInterstitialAd();
}

void AdsScript::OnInterstitialShownEvent(const std::string& adUnitId) {
    engine_.log.debug("OnInterstitialShownEvent: " + adUnitId);
}

void AdsScript::OnInterstitialClickedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnInterstitialClickedEvent: " + adUnitId);
}

void AdsScript::OnInterstitialDismissedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnInterstitialDismissedEvent: " + adUnitId);
    // The interstitial just seen is spent, so the next is requested now to be ready for a later
    // showInterstitialAd().
    requestInterstitialAd();
}

void AdsScript::OnInterstitialExpiredEvent(const std::string& adUnitId) {
    engine_.log.debug("OnInterstitialExpiredEvent: " + adUnitId);
}

// Rewarded videos: requested again after a failed load, a failed play, a reward and the closing. A reward
// grants nothing.

void AdsScript::OnRewardedVideoLoadedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnRewardedVideoLoadedEvent: " + adUnitId);
}

void AdsScript::OnRewardedVideoFailedEvent(const std::string& adUnitId, const std::string& error) {
    engine_.log.debug("OnRewardedVideoFailedEvent: " + adUnitId + " error:" + error);
    requestRewardedVideo();
}

void AdsScript::OnRewardedVideoExpiredEvent(const std::string& adUnitId) {
    // No request follows here. If the platform then has no video, the next showRewardedVideo()
    // asks for one.
    engine_.log.debug("OnRewardedVideoExpiredEvent: " + adUnitId);
}

void AdsScript::OnRewardedVideoShownEvent(const std::string& adUnitId) {
    engine_.log.debug("OnRewardedVideoShownEvent: " + adUnitId);
}

void AdsScript::OnRewardedVideoClickedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnRewardedVideoClickedEvent: " + adUnitId);
}

void AdsScript::OnRewardedVideoFailedToPlayEvent(const std::string& adUnitId, const std::string& error) {
    engine_.log.debug("OnRewardedVideoFailedToPlayEvent: " + adUnitId + " error:" + error);
    requestRewardedVideo();
}

void AdsScript::OnRewardedVideoReceivedRewardEvent(const std::string& adUnitId, const std::string& label,
                                                   float amount) {
    // The type is not part of the event: it is the one from the last showRewardedVideo() call.
    // After showRewardedVideo(2), a reward of 1.0 coins ends the line with "currency:coins
    // amount:1 type:2".
    engine_.log.debug("OnRewardedVideoReceivedRewardEvent for ad unit id " + adUnitId + " currency:" + label +
                      " amount:" + decimal(amount) + " type:" + std::to_string(type));
    requestRewardedVideo();
}

void AdsScript::OnRewardedVideoClosedEvent(const std::string& adUnitId) {
    engine_.log.debug("OnRewardedVideoClosedEvent: " + adUnitId);
    // This covers a video closed without a reward. One that reports both a reward and its closing
    // leads to two requests.
    requestRewardedVideo();
}

void AdsScript::OnRewardedVideoLeavingApplicationEvent(const std::string& adUnitId) {
    // Leaving the application changes no state and requests nothing; the replacement comes with
    // the closing event.
    engine_.log.debug("OnRewardedVideoLeavingApplicationEvent: " + adUnitId);
}

} // namespace kestrune
