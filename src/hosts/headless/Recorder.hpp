// Where the headless host's stand-ins for the outside world report what the game asked of them.
#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrune::headless {

// Receives one event object (without its time, which the host adds). It may say that nobody takes events
// at the moment (a muted host with no listener): a stand-in then builds none.
class EventOut {
  public:
    using Take = std::function<void(nlohmann::json)>;
    using Taken = std::function<bool()>;

    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, EventOut> && std::is_invocable_v<F&, nlohmann::json>)
        EventOut(F take, Taken taken = {})
        : take_(std::move(take)), taken_(std::move(taken)) {}

    // Whether an event made now would be taken; always, unless the receiver said otherwise.
    bool taken() const { return !taken_ || taken_(); }
    void operator()(nlohmann::json e) const { take_(std::move(e)); }

  private:
    Take take_;
    Taken taken_;
};

inline nlohmann::json event(const std::string& kind) {
    return nlohmann::json{{"event", kind}};
}

} // namespace kestrune::headless
