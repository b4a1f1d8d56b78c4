// How the outside world answers the game: a callback handed to the game's next callback step, callable from
// any thread.
#pragma once
#include <functional>

namespace kestrune::platform {

using Poster = std::function<void(std::function<void()>)>;

} // namespace kestrune::platform
