// Ad requests and showings, each on the first (only) unit of its kind.
#include "ads/AdsScript.hpp"

#include "core/GameController.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

namespace kestrune {

AdsScript::AdsScript(platform::Engine& engine, GameController& controller, AdUnits units)
    : Component("AdsScript"), engine_(engine), controller_(controller), _bannerAdUnits{units.banner},
      _interstitialAdUnits{units.interstitial}, _rewardedVideoAdUnits{units.rewardedVideo} {
    registerOperation("showBannerAd", [this] { showBannerAd(); });
    registerOperation("hideBannerAd", [this] { hideBannerAd(); });
    registerOperation("requestInterstitialAd", [this] { requestInterstitialAd(); });
    registerOperation("showInterstitialAd", [this] { showInterstitialAd(); });
    registerOperation("requestRewardedVideo", [this] { requestRewardedVideo(); });
    registerOperation("SdkInitialized", [this] { SdkInitialized(); });
    registerOperation("showRewardedVideo", [this](const std::vector<std::string>& args) {
        if (args.size() != 1) throw std::invalid_argument("showRewardedVideo takes one integer");
        // A number past an int's range is refused, never taken as the 0 that from_chars leaves.
        int type1 = 0;
        const char* end = args[0].data() + args[0].size();
        const auto [used, ec] = std::from_chars(args[0].data(), end, type1);
        if (ec != std::errc() || used != end)
            throw std::invalid_argument("showRewardedVideo takes one integer from " +
                                        std::to_string(std::numeric_limits<int>::min()) + " to " +
                                        std::to_string(std::numeric_limits<int>::max()) + ", not \"" +
                                        args[0] + "\"");
        showRewardedVideo(type1);
    });
}

void AdsScript::awake() {
    controller_.session().adsScript = this;
}

void AdsScript::createBannerAd() {
    engine_.host.ads.createBanner(_bannerAdUnits[0], "TopCenter");
}
void AdsScript::showBannerAd() {
    engine_.host.ads.showBanner(_bannerAdUnits[0], true);
}
void AdsScript::hideBannerAd() {
    engine_.host.ads.showBanner(_bannerAdUnits[0], false);
}

void AdsScript::requestInterstitialAd() {
    if (controller_.checkTheInternet()) engine_.host.ads.requestInterstitial(_interstitialAdUnits[0], "", "");
}

void AdsScript::showInterstitialAd() {
    if (isInitialized && engine_.host.ads.isInterstitialReady(_interstitialAdUnits[0]))
        engine_.host.ads.showInterstitial(_interstitialAdUnits[0]);
}

void AdsScript::requestRewardedVideo() {
    if (controller_.checkTheInternet()) engine_.host.ads.requestRewardedVideo(_rewardedVideoAdUnits[0]);
}

void AdsScript::showRewardedVideo(int type1) {
    type = type1;
    if (!engine_.host.ads.hasRewardedVideo(_rewardedVideoAdUnits[0])) {
        requestRewardedVideo();
        return;
    }
    engine_.log.debug("====showRewardedVideo====");
    engine_.host.ads.showRewardedVideo(_rewardedVideoAdUnits[0], "");
}

void AdsScript::SdkInitialized() {
    isInitialized = true;
    createBannerAd();
    requestInterstitialAd();
    requestRewardedVideo();
}

} // namespace kestrune
