// What the game reports as it happens, to whatever the host attached: typed events, made on the spot and
// handed over by reference, so that a game nobody listens to builds nothing.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace kestrune::platform {

class SceneObject;

enum class Side { player, opponent };
inline const char* sideName(Side s) {
    return s == Side::player ? "player" : "opponent";
}

// A die is thrown for a side.
struct RollEvent {
    Side side;
    int number;
};
// A side's coin stands on a new cell (-1: off the board).
struct CellEvent {
    Side side;
    int cell;
};
// The screen mode changed.
struct ModeEvent {
    int mode;
};
// A watched scene object (a screen, a popup, the card) was shown or hidden.
struct ShownEvent {
    const SceneObject* object;
    bool shown;
};
// A toast went to the player.
struct ToastEvent {
    const std::string* text;
};
// A message went to the opponent, or came from it.
struct MessageEvent {
    bool sent;
    bool reliable;
    const std::string* text;
    std::size_t bytes;
};

using Event = std::variant<RollEvent, CellEvent, ModeEvent, ShownEvent, ToastEvent, MessageEvent>;

class Events {
  public:
    using Listener = std::function<void(const Event&)>;
    void setListener(Listener l) { listener_ = std::move(l); }
    bool listened() const { return static_cast<bool>(listener_); }
    void emit(const Event& e) const {
        if (listener_) listener_(e);
    }

  private:
    Listener listener_;
};

} // namespace kestrune::platform
