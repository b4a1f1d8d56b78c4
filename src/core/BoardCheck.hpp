// Checks a board's snake and ladder tables before the board can be played.
#pragma once
#include "core/BoardPositions.hpp"

#include <string>
#include <vector>

namespace kestrune {

// Every fault found in the tables, in words; empty when the board is sound. A sound board holds cells 1 to
// 100 only, pairs every head and foot with a tail or top, has tails below heads and tops above feet, has
// no snake's head on 100 (the winning cell), sends no coin round a chain of slides and climbs forever,
// and lets a coin reach 100 from wherever it can come to rest.
std::vector<std::string> checkBoardTables(const BoardPositions& board);

// Where a coin that stops on `cell` comes to rest after every slide and climb; the tables must be sound.
int restingCell(const BoardPositions& board, int cell);

// The coin's index after a roll, by the rules of play: -1 (not yet on the board) enters only on a 1, no
// move goes past 100, and every slide and climb is followed.
int cellAfterRoll(const BoardPositions& board, int cell, int roll);

} // namespace kestrune
