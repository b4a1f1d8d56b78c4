// Forward propagation of probability mass over the chain's states, roll by roll, until what is still in
// play is below 1e-15; expectations are sums of the mass still in play, so they converge to the exact
// value of the absorbing chain.
#include "core/BoardStatistics.hpp"

#include "core/BoardCheck.hpp"

#include <array>
#include <stdexcept>
#include <vector>

namespace kestrune {

namespace {
constexpr int stateCount = 101; // 0: not yet on the board; 1 to 100: the cell
constexpr double negligible = 1e-15;
constexpr int maxRolls = 2'000'000;

struct Outcome {
    int to;        // state after the roll
    bool keepTurn; // the same side rolls again
};
using RollTable = std::vector<std::array<Outcome, 6>>;

// The six outcomes of a roll from each state, as the game plays them.
RollTable rollTable(const BoardPositions& board) {
    RollTable table(stateCount);
    for (int s = 0; s < stateCount; ++s) {
        for (int d = 1; d <= 6; ++d) {
            const int cell = cellAfterRoll(board, s == 0 ? -1 : s, d);
            // A coin not yet on the board (-1) counts as below 94.
            table[s][d - 1] = {cell == -1 ? 0 : cell, (d == 1 || d == 6) && cell < 94};
        }
    }
    return table;
}

void guard(int k) {
    if (k == maxRolls) throw std::runtime_error("the board's chain does not come to an end");
}

struct MatchSums {
    double rolls = 0, turns = 1, playerRolls = 0, opponentRolls = 0, playerWins = 0;
};

// Two coins taking turns; `playerFirst` is the chance that the player rolls first.
MatchSums propagateMatch(const RollTable& table, double playerFirst) {
    // State: player's cell, opponent's cell, side to roll (0 player, 1 opponent).
    auto at = [](int p, int o, int side) { return (side * stateCount + p) * stateCount + o; };
    std::vector<double> mass(2 * stateCount * stateCount, 0.0), next(mass.size());
    mass[at(0, 0, 0)] = playerFirst;
    mass[at(0, 0, 1)] = 1.0 - playerFirst;
    MatchSums e;
    double alive = 1.0;
    for (int k = 0; alive > negligible; ++k) {
        guard(k);
        e.rolls += alive;
        std::fill(next.begin(), next.end(), 0.0);
        alive = 0;
        for (int side = 0; side < 2; ++side) {
            for (int p = 0; p < 100; ++p) {
                for (int o = 0; o < 100; ++o) {
                    const double m = mass[at(p, o, side)];
                    if (m == 0) continue;
                    (side == 0 ? e.playerRolls : e.opponentRolls) += m;
                    const double q = m / 6.0;
                    for (const Outcome& out : table[side == 0 ? p : o]) {
                        if (out.to == 100) {
                            if (side == 0) e.playerWins += q;
                            continue;
                        }
                        if (!out.keepTurn) e.turns += q;
                        const int np = side == 0 ? out.to : p, no = side == 0 ? o : out.to;
                        next[at(np, no, out.keepTurn ? side : 1 - side)] += q;
                        alive += q;
                    }
                }
            }
        }
        mass.swap(next);
    }
    return e;
}
} // namespace

SoloExpectation soloExpectation(const BoardPositions& board) {
    const RollTable table = rollTable(board);
    std::vector<double> mass(stateCount, 0.0), next(stateCount);
    mass[0] = 1.0;
    SoloExpectation e{0, 1};
    double alive = 1.0;
    for (int k = 0; alive > negligible; ++k) {
        guard(k);
        e.rolls += alive;
        std::fill(next.begin(), next.end(), 0.0);
        alive = 0;
        for (int s = 0; s < 100; ++s) {
            if (mass[s] == 0) continue;
            const double q = mass[s] / 6.0;
            for (const Outcome& o : table[s]) {
                if (o.to == 100) continue;
                next[o.to] += q;
                alive += q;
                if (!o.keepTurn) e.turns += q;
            }
        }
        mass.swap(next);
    }
    return e;
}

MatchExpectation matchExpectation(const BoardPositions& board) {
    const RollTable table = rollTable(board);
    const MatchSums even = propagateMatch(table, 0.5);
    const MatchSums playerFirst = propagateMatch(table, 1.0);
    return {even.rolls, even.turns, even.playerRolls, even.opponentRolls, playerFirst.playerWins};
}

} // namespace kestrune
