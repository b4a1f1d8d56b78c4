// Sharing the game: the share texts, Android's text-sharing request, and the plugin's share.
#pragma once
#include "platform/Engine.hpp"
#include "platform/NativePlugin.hpp"

#include <memory>
#include <string>

#if !defined(KESTRUNE_STORE_URL) || !defined(KESTRUNE_STORE_LEGACY_URL)
#error "the store page addresses are settings of the build: configure with CMake"
#endif

namespace kestrune {

// Settings of the build: the game's page in the Android app store, and the same page in the store's older
// link form.
struct ShareSettings {
    std::string storeUrl = KESTRUNE_STORE_URL;
    std::string storeLegacyUrl = KESTRUNE_STORE_LEGACY_URL;
};

class ShareApp : public platform::Component {
  public:
    // `plugin` is the game's plugin as it is bound (and bound again) at the game's start.
    ShareApp(platform::Engine& engine, const std::shared_ptr<platform::NativePlugin>& plugin,
             ShareSettings settings = {});

    // Starts Android's text-sharing request (subject and body) on the host activity. The game does not
    // learn whether anything was shared; a refusal changes nothing.
    void shareText();
    // Offers a message and the store page through the plugin; without the plugin it does nothing.
    void shareOnGooglePlus();

  private:
    platform::Engine& engine_;
    const std::shared_ptr<platform::NativePlugin>& plugin_;
    ShareSettings settings_;
    const std::string subject;
    const std::string body;
};

} // namespace kestrune
