// The board report: each board's expected match length solved from its chain, beside the mean of
// matches against the mobile played by the real game in virtual time.
#pragma once
#include "core/BoardStatistics.hpp"
#include "hosts/headless/Agreement.hpp"
#include "hosts/headless/HeadlessHost.hpp"

#include <array>
#include <ostream>

namespace kestrune::headless {

struct Sample {
    double mean = 0;
    double standardError = 0;
    double skewness = 0; // of the matches' values
};

struct SimulatedMatches {
    int matches = 0;
    Sample rolls, turns, playerRolls, opponentRolls, firstMoverWins, seconds;
};

// Plays `matches` whole matches on one board through the menus, the player's dice tapped at the phone's
// pace whenever it is the player's turn. Throws std::runtime_error when a match does not end in a sane time.
SimulatedMatches simulateMatches(HostOptions options, int board, int matches);

// The chance that the report calls some figure a disagreement when the game and the solver are both right.
constexpr double reportFalseAlarmRate = 0.001;

struct ReportFigure {
    const char* what;
    Figure figure;
};
constexpr int figuresPerBoard = 6;
// A board's figures in the report's order: its solved match lengths and first mover's chance beside the
// simulated ones.
std::array<ReportFigure, figuresPerBoard> matchFigures(const MatchExpectation& solved,
                                                       const SimulatedMatches& simulated);

// Prints the report for every board; returns 0 when every figure agrees with its solved value at the
// threshold that holds the whole report's false alarms to reportFalseAlarmRate, 1 otherwise.
int printBoardReport(HostOptions options, int matches, std::ostream& out);

} // namespace kestrune::headless
