// The board report: each board's expected match length solved from its chain, beside the mean of
// matches against the mobile played by the real game in virtual time.
#pragma once
#include "core/BoardStatistics.hpp"
#include "hosts/headless/HeadlessHost.hpp"

#include <ostream>
#include <vector>

namespace kestrune::headless {

struct Sample {
    double mean = 0;
    double standardError = 0;
};

struct SimulatedMatches {
    int matches = 0;
    Sample rolls, turns, playerRolls, opponentRolls, firstMoverWins;
};

// Plays `matches` whole matches on one board through the menus, the player's dice tapped whenever it is
// the player's turn. Throws std::runtime_error when a match does not end in a sane time.
SimulatedMatches simulateMatches(HostOptions options, int board, int matches);

// Prints the report for every board; returns 0 when every simulated mean lies within three standard
// errors of its solved value, 1 otherwise.
int printBoardReport(HostOptions options, int matches, std::ostream& out);

} // namespace kestrune::headless
