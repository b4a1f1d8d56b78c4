// Expected lengths of play on a board, solved from the game's absorbing Markov chain: entry only on a 1,
// another roll after a 1 or a 6 unless the coin then stands on 94 or beyond, no move past 100, and every
// slide and climb followed to its end.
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
};

SoloExpectation soloExpectation(const BoardPositions& board);
// A match against the mobile: either side moves first with even odds.
MatchExpectation matchExpectation(const BoardPositions& board);

} // namespace kestrune
