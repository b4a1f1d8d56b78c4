// Board table checks.
#include "core/BoardCheck.hpp"

namespace kestrune {

namespace {
// Records every bad entry instead of stopping at the first; a byte can hold 0 to 255, so both ends
// need the test.
void checkCells(const std::vector<std::uint8_t>& table, const char* what, std::vector<std::string>& faults) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] < 1 || table[i] > 100)
            faults.push_back(std::string(what) + "[" + std::to_string(i) + "] is " +
                             std::to_string(table[i]) + ", not a cell from 1 to 100");
}
} // namespace

std::vector<std::string> checkBoardTables(const BoardPositions& b) {
    std::vector<std::string> faults;
    checkCells(b.snakePositionsFrom, "snakePositionsFrom", faults);
    checkCells(b.snakePositionsTo, "snakePositionsTo", faults);
    checkCells(b.ladderPositionsFrom, "ladderPositionsFrom", faults);
    checkCells(b.ladderPositionsTo, "ladderPositionsTo", faults);
    // Only a shorter To table is a fault: every later loop runs over the From table, so surplus To
    // entries are never paired.
    if (b.snakePositionsTo.size() < b.snakePositionsFrom.size())
        faults.push_back("snakePositionsTo is shorter than snakePositionsFrom");
    if (b.ladderPositionsTo.size() < b.ladderPositionsFrom.size())
        faults.push_back("ladderPositionsTo is shorter than ladderPositionsFrom");
    // The loops below and lookup read the To table at a From index, which is only within bounds
    // once the lengths have passed.
    if (!faults.empty()) return faults;

    for (std::size_t i = 0; i < b.snakePositionsFrom.size(); ++i) {
        const int head = b.snakePositionsFrom[i], tail = b.snakePositionsTo[i];
        if (tail >= head)
            faults.push_back("snake " + std::to_string(i) + " runs from " + std::to_string(head) + " up to " +
                             std::to_string(tail) + "; a tail must lie below its head");
        if (head == 100)
            faults.push_back("snake " + std::to_string(i) + " has its head on the winning cell 100");
    }
    for (std::size_t i = 0; i < b.ladderPositionsFrom.size(); ++i) {
        const int foot = b.ladderPositionsFrom[i], top = b.ladderPositionsTo[i];
        if (top <= foot)
            faults.push_back("ladder " + std::to_string(i) + " runs from " + std::to_string(foot) +
                             " down to " + std::to_string(top) + "; a top must lie above its foot");
    }
    if (!faults.empty()) return faults;

    // A chain that visits more cells than the board has must be a loop.
    for (int cell = 1; cell <= 100; ++cell) {
        // Directions alone do not rule out a loop: a ladder from 5 to 20 and a snake from 20 to 5
        // each pass the tests above, yet send a coin round forever.
        int at = cell;
        int hops = 0;
        while (auto jump = b.lookup(at)) {
            at = jump->to;
            if (++hops > 100) {
                faults.push_back("a coin stopping on " + std::to_string(cell) +
                                 " slides and climbs round a loop forever");
                break;
            }
        }
        // Stop at the first loop, because restingCell, which the search below calls through
        // cellAfterRoll, would never return on such a board.
        if (hops > 100) return faults;
    }

    // Every index a coin can reach from the start must still lead to 100; slot i stands for index i - 1.
    std::vector<bool> reachable(102, false), finishes(102, false);
    // Breadth-first search from index -1. The queue grows while it is walked, so it is read by
    // index; marking a cell before queueing it keeps each one in the queue once.
    std::vector<int> queue{-1};
    reachable[0] = true;
    for (std::size_t q = 0; q < queue.size(); ++q)
        for (int d = 1; d <= 6; ++d) {
            const int to = cellAfterRoll(b, queue[q], d);
            if (!reachable[to + 1]) {
                reachable[to + 1] = true;
                queue.push_back(to);
            }
        }
    finishes[101] = true;
    // Works backwards from 100: a cell finishes if one of its six rolls leads to a cell that does.
    // Passes repeat until one adds nothing, since a cell may depend on one marked later in the
    // same pass.
    for (bool grew = true; grew;) {
        grew = false;
        for (int c = -1; c < 100; ++c) {
            if (finishes[c + 1]) continue;
            for (int d = 1; d <= 6; ++d)
                if (finishes[cellAfterRoll(b, c, d) + 1]) {
                    finishes[c + 1] = grew = true;
                    break;
                }
        }
    }
    // Names only the lowest stuck index; cells that no roll reaches are ignored.
    for (int c = -1; c < 100; ++c)
        if (reachable[c + 1] && !finishes[c + 1]) {
            faults.push_back("a coin on " + std::to_string(c) + " can never reach 100");
            break;
        }
    return faults;
}

int cellAfterRoll(const BoardPositions& b, int cell, int roll) {
    if (cell == -1) return roll == 1 ? restingCell(b, 1) : -1;
    // The exact roll is needed: from 97 a 3 lands on 100, while a 4 leaves the coin on 97. A coin
    // on 100 stays there for every roll.
    if (cell + roll > 100) return cell;
    return restingCell(b, cell + roll);
}

int restingCell(const BoardPositions& b, int cell) {
    // One jump may end on the start of another, so look again until none begins here; this ends
    // only when the tables hold no loop.
    while (auto jump = b.lookup(cell))
        cell = jump->to;
    return cell;
}

} // namespace kestrune
