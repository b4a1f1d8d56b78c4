// What the game asks of the device itself: vibration, the browser and quitting.
#pragma once
#include <string>

namespace kestrune::platform {

class Device {
  public:
    virtual ~Device() = default;
    // One vibration of the platform's default length; a device without haptics logs and goes on.
    virtual void vibrate() = 0;
    virtual void openURL(const std::string& url) = 0;
    virtual void quit() = 0;
};

} // namespace kestrune::platform
