// Human-facing modes of the headless host: a narrated match against the mobile, and the control table.
#pragma once
#include "hosts/headless/HeadlessHost.hpp"

#include <ostream>

namespace kestrune::headless {

// Plays one match against the mobile from the first start to the result, the player's dice tapped by
// itself, narrated line by line and paced at `speed` game seconds per real second.
int runDemo(HostOptions options, double speed, std::ostream& out);

void printControls(scene::Game& game, std::ostream& out);

} // namespace kestrune::headless
