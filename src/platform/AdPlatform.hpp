// The advertising platform: banners, interstitials and rewarded videos by ad unit.
#pragma once
#include <string>

namespace kestrune::platform {

class AdPlatform {
  public:
    virtual ~AdPlatform() = default;
    virtual void createBanner(const std::string& unit, const std::string& position) = 0;
    virtual void showBanner(const std::string& unit, bool shown) = 0;
    virtual void requestInterstitial(const std::string& unit, const std::string& keywords,
                                     const std::string& userDataKeywords) = 0;
    virtual bool isInterstitialReady(const std::string& unit) const = 0;
    virtual void showInterstitial(const std::string& unit) = 0;
    virtual void requestRewardedVideo(const std::string& unit) = 0;
    virtual bool hasRewardedVideo(const std::string& unit) const = 0;
    virtual void showRewardedVideo(const std::string& unit, const std::string& customData) = 0;
};

} // namespace kestrune::platform
