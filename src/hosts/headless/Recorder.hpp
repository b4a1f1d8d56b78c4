// Where the headless host's stand-ins for the outside world report what the game asked of them.
#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace kestrune::headless {

// Receives one event object (without its time, which the host adds).
using EventOut = std::function<void(nlohmann::json)>;

inline nlohmann::json event(const std::string& kind) {
    return nlohmann::json{{"event", kind}};
}

} // namespace kestrune::headless
