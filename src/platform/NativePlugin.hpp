// The game's own Android-side plugin (toasts, network check, wake lock, sharing) and the bridge that
// finds it. Binding can fail anywhere; the bridge throws and the game runs on without a plugin.
#pragma once
#include "platform/AndroidIntent.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrune::platform {

// The Android activity hosting the game, as an opaque handle the plugin keeps.
struct Activity {
    std::string name;
};

class NativePlugin {
  public:
    virtual ~NativePlugin() = default;
    virtual void setContext(const Activity& activity) = 0;
    virtual void setActivity(const Activity& activity) = 0;
    virtual void acquireTheWakeLock() = 0;
    virtual void releaseTheWakeLock() = 0;
    virtual void showTheToast(const std::string& text, int length) = 0;
    virtual bool isInternetOn() = 0;
    virtual void shareThis(const std::string& message, const std::string& storeUrl) = 0;
};

class NativeBridge {
  public:
    virtual ~NativeBridge() = default;
    // The static "currentActivity" of the engine's player class. Throws std::runtime_error when absent.
    virtual Activity currentActivity() = 0;
    // The static "instance" of the plugin class. Throws std::runtime_error when the class is missing.
    virtual std::shared_ptr<NativePlugin> pluginInstance(const std::string& className) = 0;
    // Starts the intent on the activity ("startActivity"). Throws std::runtime_error when the host refuses;
    // a host without Android activities refuses every intent.
    virtual void startActivity(const Activity& /*activity*/, const Intent& intent) {
        throw std::runtime_error("this host starts no activity for " + intent.action());
    }
};

} // namespace kestrune::platform
