// The ad controller: banner, interstitials and rewarded videos on the advertising platform.
#pragma once
#include "platform/Engine.hpp"

#include <string>
#include <vector>

namespace kestrune {

class GameController;

// Ad unit identifiers are settings of the build.
struct AdUnits {
    std::string banner = "0f3c8a2b7d6e4f1a9b5c3d2e1f0a9b8c";
    std::string interstitial = "7a1e5c9b3d2f4a6e8c0b1d3f5a7c9e2b";
    std::string rewardedVideo = "c4d2e8f1a3b5c7d9e0f2a4b6c8d0e1f3";
};

class AdsScript : public platform::Component {
  public:
    AdsScript(platform::Engine& engine, GameController& controller, AdUnits units = {});

    void awake();
    void createBannerAd();
    void showBannerAd();
    void hideBannerAd();
    void requestInterstitialAd();
    void showInterstitialAd();
    void requestRewardedVideo();
    void showRewardedVideo(int type1);
    void SdkInitialized();

  private:
    platform::Engine& engine_;
    GameController& controller_;
    const std::vector<std::string> _bannerAdUnits;
    const std::vector<std::string> _interstitialAdUnits;
    const std::vector<std::string> _rewardedVideoAdUnits;
    bool isInitialized = false;
    int type = 0;
};

} // namespace kestrune
