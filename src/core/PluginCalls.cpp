// The controller's calls out of the game: binding the Android-side plugin and what goes through it (network
// check, toasts), the privacy link, and the share control.
#include "core/GameController.hpp"

#include "device/ShareApp.hpp"

#include <exception>
#include <stdexcept>

namespace kestrune {

// Reaches the Android side through one plugin object, objNative, which bindThePlugin fills and the
// network check and toasts use. Without a plugin those calls do nothing or report no connection,
// so the binding has to come first. The privacy link and sharing do not go through objNative here.
void GameController::bindThePlugin() {
    try {
        auto& bridge = engine_.host.native;
        playerActivityContext = bridge.currentActivity();
        auto plugin = bridge.pluginInstance("com.dravelo.android.NativeAndroid");
        if (!plugin) throw std::runtime_error("the plugin class returned no instance");
        plugin->setContext(playerActivityContext);
        plugin->setActivity(playerActivityContext);
        plugin->acquireTheWakeLock();
        // Stored only after the whole setup succeeded. An exception at an earlier step ends in the
        // handler, which also drops a plugin bound before.
        objNative = std::move(plugin);
    } catch (const std::exception& e) {
        engine_.log.debug(std::string("Exception:") + e.what());
        objNative.reset();
    }
}

bool GameController::checkTheInternet() {
    return objNative && objNative->isInternetOn();
}

bool GameController::isInternet() {
    if (!objNative) {
        engine_.log.debug("objNative is nullllll");
        return false;
    }
    return objNative->isInternetOn();
}

void GameController::showToast(const std::string& text) {
    if (!objNative) return;
    objNative->showTheToast(text, 1);
    // The event carries a pointer to the caller's string, so a listener that needs the text later
    // must copy it.
    engine_.events.emit(platform::ToastEvent{&text});
}

void GameController::gotoPrivacyPolicyUrl() {
    engine_.host.device.openURL(build_.privacyPolicyUrl);
}

void GameController::actionToShareButton() {
    shareAppscript->shareText();
}

} // namespace kestrune
