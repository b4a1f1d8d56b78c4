// Expected lengths of play on a board, solved exactly from the game's absorbing Markov chain: entry only on
// a 1, another roll after a 1 or a 6 unless the coin then stands on 94 or beyond, no move past 100, and
// every slide and climb followed to its end; durations from the game's own pace (core/Pace.hpp).
#pragma once
#include "core/BoardPositions.hpp"

namespace kestrune {

struct SoloExpectation {
    double rolls = 0; // rolls until one coin alone reaches 100
    double turns = 0;
};

struct MatchExpectation {
    double rolls = 0;          // rolls of both sides until the match ends
    double turns = 0;          // turns of both sides until the match ends
    double playerRolls = 0;    // rolls of the local player until the match ends
    double opponentRolls = 0;  // rolls of the other side until the match ends
    double firstMoverWins = 0; // probability that the side that moves first wins
    // Seconds from the match's start to the winning coin's arrival on 100, at the game's pace: the
    // phone's first roll 3 s after the start and every later roll 2 s after the change of turn, the die's
    // flight, each step, slide and climb, and the delay before each change of turn. The player is taken to
    // roll at the phone's pace.
    double seconds = 0;
};

// What one roll from a coin's cell takes, at the game's pace: from the throw to the coin's rest, and from
// there to the change of turn (none when the coin has reached 100).
struct RollDuration {
    double moving = 0;
    double untilTurnChange = 0;
};
RollDuration rollDuration(const BoardPositions& board, int cell, int roll);

SoloExpectation soloExpectation(const BoardPositions& board);
// A match against the mobile: either side moves first with even odds.
MatchExpectation matchExpectation(const BoardPositions& board);

} // namespace kestrune
