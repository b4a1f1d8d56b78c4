// Plays a match record (as kestrune-server gives it at GET /matches/ID) on the virtual clock.
#pragma once
#include "hosts/headless/HeadlessHost.hpp"

#include <ostream>
#include <string>

namespace kestrune::headless {

// Plays the record's rolls in their order on its board, the first roller's side as the game decides it
// (the other one the mobile's), and prints the `roll` and `cell` events as JSON Lines, each with the
// record's player it belongs to; first a `replay` line naming which player is which side, last one with
// `ok` and the rolls played. A roll whose coin lands elsewhere than the record says ends the replay with a
// `replay` line whose `error` says where. 0 when the whole record agreed, 1 when it did not or cannot be
// read.
int runReplay(HostOptions options, const std::string& file, std::ostream& out);

} // namespace kestrune::headless
