// Sharing the game through Android's share request or through the plugin.
#include "device/ShareApp.hpp"

#include <exception>
#include <utility>

namespace kestrune {

// Offers the game to others by two routes: Android's own send request, or the plugin's share call.
// Both texts are fixed at construction. body reads settings_.storeUrl from the member, not from
// the moved parameter, which works because settings_ is declared before it.
ShareApp::ShareApp(platform::Engine& engine, const std::shared_ptr<platform::NativePlugin>& plugin,
                   ShareSettings settings)
    : Component("ShareApp"), engine_(engine), plugin_(plugin), settings_(std::move(settings)),
      subject("Kestrune"),
      body("PLAY THIS AWESOME GAME. GET IT ON THE PLAYSTORE AT LINK " + settings_.storeUrl) {
    registerOperation("shareText", [this] { shareText(); });
    registerOperation("shareOnGooglePlus", [this] { shareOnGooglePlus(); });
}

void ShareApp::shareText() {
    using platform::Intent;
    // A failure anywhere in building or starting the request ends in the debug log and never
    // reaches the caller.
    try {
        Intent intentObject;
        intentObject.setAction(Intent::ACTION_SEND);
        intentObject.setType("text/plain");
        intentObject.putExtra(Intent::EXTRA_SUBJECT, subject);
        intentObject.putExtra(Intent::EXTRA_TEXT, body);
        platform::NativeBridge& bridge = engine_.host.native;
        const platform::Activity currentActivity = bridge.currentActivity();
        bridge.startActivity(currentActivity, intentObject);
    } catch (const std::exception& e) {
        engine_.log.debug(std::string("shareText: ") + e.what());
    }
}

void ShareApp::shareOnGooglePlus() {
    // plugin_ refers to the owner's pointer rather than a copy, so this test sees the plugin as it
    // is bound at the moment of the call.
    if (!plugin_) return;
    plugin_->shareThis(
        "Hi friends pls install this game.\n For Android: " + settings_.storeLegacyUrl, settings_.storeUrl);
}

} // namespace kestrune
