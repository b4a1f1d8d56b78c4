// Expected lengths of play, checked against solutions worked out here by other means: a direct linear
// solve for one coin, a backward solve over both coins for boards where coins only go forward, the chain
// of both coins' cells propagated roll by roll, and boards small enough to count by hand.
#include "core/BoardStatistics.hpp"
#include "core/Pace.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestrune::unit {
namespace {

// The rules of a roll, restated for these tests from the game's rules: a coin off the board (state 0)
// comes onto cell 1 on a 1 and stays off otherwise; a roll past 100 leaves the coin where it is; a coin
// follows every snake (checked first) and ladder where it stops; a 1 or a 6 gives another roll unless the
// coin then stands on 94 or beyond.
struct Rules {
    std::map<int, int> snakes, ladders; // head -> tail, foot -> top

    explicit Rules(const BoardPositions& b) {
        for (std::size_t i = 0; i < b.snakePositionsFrom.size(); ++i)
            snakes.emplace(b.snakePositionsFrom[i], b.snakePositionsTo[i]);
        for (std::size_t i = 0; i < b.ladderPositionsFrom.size(); ++i)
            ladders.emplace(b.ladderPositionsFrom[i], b.ladderPositionsTo[i]);
    }
    int settle(int cell) const {
        for (;;) {
            if (auto s = snakes.find(cell); s != snakes.end())
                cell = s->second;
            else if (auto l = ladders.find(cell); l != ladders.end())
                cell = l->second;
            else
                return cell;
        }
    }
    struct Result {
        int state;
        bool again;
    };
    Result roll(int state, int die) const {
        int after;
        if (state == 0)
            after = die == 1 ? settle(1) : 0;
        else
            after = state + die > 100 ? state : settle(state + die);
        return {after, (die == 1 || die == 6) && after < 94};
    }
};

// Solves A x = b by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const std::size_t n = b.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            if (f == 0) continue;
            for (std::size_t c = col; c < n; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t c = i + 1; c < n; ++c)
            s -= a[i][c] * x[c];
        x[i] = s / a[i][i];
    }
    return x;
}

// One coin alone: expected rolls, and expected turns (the first one and one more after every roll that
// passes the turn without finishing), from states 0 to 99 as one linear system each.
SoloExpectation soloByLinearSolve(const Rules& rules) {
    const std::size_t n = 100;
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    std::vector<double> rollsB(n, 1.0), turnsB(n, 0.0);
    for (int s = 0; s < 100; ++s) {
        a[s][s] += 1.0;
        for (int die = 1; die <= 6; ++die) {
            const auto r = rules.roll(s, die);
            if (r.state == 100) continue;
            a[s][r.state] -= 1.0 / 6.0;
            if (!r.again) turnsB[s] += 1.0 / 6.0;
        }
    }
    const auto rolls = solve(a, rollsB);
    const auto turns = solve(a, turnsB);
    return {rolls[0], 1.0 + turns[0]};
}

// Two coins taking turns, on a board where a coin never goes back (no snakes). From a pair of cells a roll
// either leaves both coins where they are or moves one of them on, so the pairs can be solved from the end
// backwards, two unknowns (who is to roll) at a time.
struct MatchByBackwardSolve {
    double rolls = 0, turns = 0, playerRolls = 0, opponentRolls = 0, firstMoverWins = 0;
};

MatchByBackwardSolve matchByBackwardSolve(const Rules& rules) {
    enum Quantity { rolls, playerRolls, opponentRolls, passes, playerWins, quantityCount };
    // value[q][side][p][o]; side 0: the player is to roll.
    std::vector<double> value(quantityCount * 2 * 101 * 101, 0.0);
    auto at = [&](int q, int side, int p, int o) -> double& {
        return value[((q * 2 + side) * 101 + p) * 101 + o];
    };
    for (int sum = 198; sum >= 0; --sum) {
        for (int p = std::max(0, sum - 99); p <= std::min(99, sum); ++p) {
            const int o = sum - p;
            for (int q = 0; q < quantityCount; ++q) {
                // x_side = c[side] + k[side][0] x_0 + k[side][1] x_1
                double c[2] = {0, 0}, k[2][2] = {{0, 0}, {0, 0}};
                for (int side = 0; side < 2; ++side) {
                    for (int die = 1; die <= 6; ++die) {
                        const auto r = rules.roll(side == 0 ? p : o, die);
                        const bool finished = r.state == 100;
                        double reward = 0;
                        if (q == rolls) reward = 1;
                        if (q == playerRolls) reward = side == 0;
                        if (q == opponentRolls) reward = side == 1;
                        if (q == passes) reward = !r.again && !finished;
                        if (q == playerWins) reward = finished && side == 0;
                        c[side] += reward / 6.0;
                        if (finished) continue;
                        const int np = side == 0 ? r.state : p, no = side == 0 ? o : r.state;
                        const int nextSide = r.again ? side : 1 - side;
                        if (np == p && no == o)
                            k[side][nextSide] += 1.0 / 6.0;
                        else
                            c[side] += at(q, nextSide, np, no) / 6.0;
                    }
                }
                const double a00 = 1 - k[0][0], a01 = -k[0][1], a10 = -k[1][0], a11 = 1 - k[1][1];
                const double det = a00 * a11 - a01 * a10;
                at(q, 0, p, o) = (c[0] * a11 - a01 * c[1]) / det;
                at(q, 1, p, o) = (a00 * c[1] - a10 * c[0]) / det;
            }
        }
    }
    auto even = [&](int q) { return 0.5 * (at(q, 0, 0, 0) + at(q, 1, 0, 0)); };
    return {even(rolls), 1.0 + even(passes), even(playerRolls), even(opponentRolls), at(playerWins, 0, 0, 0)};
}

// Two coins taking turns, as one chain over both coins' cells and the side to roll, its probability mass
// pushed on roll by roll until less than 1e-13 of it is in play; every roll adds its seconds.
MatchExpectation matchByTwoCoinPropagation(const Rules& rules, const BoardPositions& board) {
    constexpr int n = 101;
    auto at = [](int p, int o, int side) { return (side * n + p) * n + o; };
    std::vector<double> mass(2 * n * n, 0.0), next(mass.size());
    mass[at(0, 0, 0)] = mass[at(0, 0, 1)] = 0.5;
    double rolls = 0, passes = 0, playerRolls = 0, seconds = pace::firstPhoneRoll - pace::phoneRoll;
    for (double alive = 1.0; alive > 1e-13;) {
        std::fill(next.begin(), next.end(), 0.0);
        alive = 0;
        for (int side = 0; side < 2; ++side)
            for (int p = 0; p < 100; ++p)
                for (int o = 0; o < 100; ++o) {
                    const double m = mass[at(p, o, side)];
                    if (m == 0) continue;
                    rolls += m;
                    if (side == 0) playerRolls += m;
                    const int cell = side == 0 ? p : o;
                    for (int die = 1; die <= 6; ++die) {
                        const double q = m / 6.0;
                        const RollDuration d = rollDuration(board, cell == 0 ? -1 : cell, die);
                        seconds += q * (pace::phoneRoll + d.moving + d.untilTurnChange);
                        const auto r = rules.roll(cell, die);
                        if (r.state == 100) continue;
                        if (!r.again) passes += q;
                        next[at(side == 0 ? r.state : p, side == 0 ? o : r.state,
                                r.again ? side : 1 - side)] += q;
                        alive += q;
                    }
                }
        mass.swap(next);
    }
    MatchExpectation e;
    e.rolls = rolls;
    e.turns = 1 + passes;
    e.playerRolls = playerRolls;
    e.opponentRolls = rolls - playerRolls;
    e.seconds = seconds;
    return e;
}

void expectClose(double actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

BoardPositions laddersOnly() {
    BoardPositions b;
    b.ladderPositionsFrom = {1, 4, 9, 28, 80, 90};
    b.ladderPositionsTo = {38, 14, 31, 84, 99, 100};
    return b;
}

BoardPositions snakesAndLadders() {
    BoardPositions b;
    b.snakePositionsFrom = {17, 54, 62, 64, 87, 93, 95, 98};
    b.snakePositionsTo = {7, 34, 19, 60, 36, 73, 75, 79};
    b.ladderPositionsFrom = {4, 9, 21, 28, 51, 72, 80};
    b.ladderPositionsTo = {14, 31, 42, 84, 67, 91, 99};
    return b;
}

TEST(BoardStatistics, SoloExpectationMatchesADirectLinearSolve) {
    struct Case {
        const char* what;
        BoardPositions board;
    };
    const Case cases[] = {
        {"no snakes or ladders", BoardPositions{}},
        {"ladders only", laddersOnly()},
        {"snakes and ladders", snakesAndLadders()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SoloExpectation got = soloExpectation(c.board);
        const SoloExpectation want = soloByLinearSolve(Rules(c.board));
        expectClose(got.rolls, want.rolls, "rolls");
        expectClose(got.turns, want.turns, "turns");
        EXPECT_LT(got.turns, got.rolls) << "some rolls are extra rolls within a turn";
    }
}

// Boards small enough to count by hand. Waiting for one exact face takes 6 rolls on average, 5 of them
// passing the turn. Off the board a 6 keeps the turn and 2 to 5 pass it; the entering 1 passes it too when it
// carries the coin to 94 or beyond.
TEST(BoardStatistics, SoloExpectationOnBoardsCountedByHand) {
    struct Case {
        const char* what;
        int ladderTop;
        double rolls, turns;
    };
    const Case cases[] = {
        // 6 rolls to enter, 4 of them passing; entering wins, so no turn follows.
        {"a ladder from 1 to 100", 100, 6.0, 1.0 + 4.0},
        // 6 rolls to enter with 4 + 1 passes, then 6 rolls for the exact 1 with 5 passes.
        {"a ladder from 1 to 99", 99, 12.0, 1.0 + 5.0 + 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardPositions b;
        b.ladderPositionsFrom = {1};
        b.ladderPositionsTo = {static_cast<std::uint8_t>(c.ladderTop)};
        const SoloExpectation e = soloExpectation(b);
        expectClose(e.rolls, c.rolls, "rolls");
        expectClose(e.turns, c.turns, "turns");
    }
}

TEST(BoardStatistics, MatchExpectationMatchesABackwardSolve) {
    struct Case {
        const char* what;
        BoardPositions board;
    };
    const Case cases[] = {
        {"no snakes or ladders", BoardPositions{}},
        {"ladders only", laddersOnly()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MatchExpectation got = matchExpectation(c.board);
        const MatchByBackwardSolve want = matchByBackwardSolve(Rules(c.board));
        expectClose(got.rolls, want.rolls, "rolls");
        expectClose(got.turns, want.turns, "turns");
        expectClose(got.playerRolls, want.playerRolls, "playerRolls");
        expectClose(got.opponentRolls, want.opponentRolls, "opponentRolls");
        expectClose(got.firstMoverWins, want.firstMoverWins, "firstMoverWins");
    }
}

// With the first mover drawn 50/50 and one board for both, the two sides are alike: each rolls as often as
// the other on average, and all rolls are one side's or the other's.
TEST(BoardStatistics, EvenStartMatchIsSymmetric) {
    for (const BoardPositions& board : {BoardPositions{}, laddersOnly(), snakesAndLadders()}) {
        const MatchExpectation m = matchExpectation(board);
        EXPECT_NEAR(m.playerRolls, m.opponentRolls, 1e-9 * m.rolls);
        EXPECT_NEAR(m.rolls, m.playerRolls + m.opponentRolls, 1e-9 * m.rolls);
        EXPECT_LT(m.turns, m.rolls);
        EXPECT_GT(m.firstMoverWins, 0.5) << "moving first is an advantage";
        EXPECT_LT(m.firstMoverWins, 1.0);
        // A match ends when the first coin finishes, so it is shorter than two solo games.
        EXPECT_LT(m.rolls, 2 * soloExpectation(board).rolls);
    }
}

// With snakes a coin can come back, which the backward solve cannot follow; the chain of both coins can.
TEST(BoardStatistics, MatchExpectationMatchesTheChainOfBothCoins) {
    const struct {
        const char* what;
        BoardPositions board;
    } cases[] = {{"ladders only", laddersOnly()}, {"snakes and ladders", snakesAndLadders()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MatchExpectation got = matchExpectation(c.board);
        const MatchExpectation want = matchByTwoCoinPropagation(Rules(c.board), c.board);
        for (const auto& [g, w, what] :
             {std::tuple{got.rolls, want.rolls, "rolls"}, std::tuple{got.turns, want.turns, "turns"},
              std::tuple{got.playerRolls, want.playerRolls, "playerRolls"},
              std::tuple{got.opponentRolls, want.opponentRolls, "opponentRolls"},
              std::tuple{got.seconds, want.seconds, "seconds"}})
            EXPECT_NEAR(g, w, 1e-8 * w) << what;
        // A match takes longer than its rolls' flights and shorter than every roll's longest wait.
        EXPECT_GT(got.seconds, got.rolls * (pace::phoneRoll + pace::dieFlight));
        EXPECT_LT(got.seconds, got.rolls * 20);
    }
}

// What one roll takes at the game's pace: the die's 1 s flight, 0.7 s a step (0.5 s and 0.2 s before it),
// 1.7 s a slide or climb, then 1 s to the change of turn after a move, 2 s after a roll past 100 and 3 s
// after a roll that leaves the coin off the board; nothing after the coin reaches 100.
TEST(BoardStatistics, ARollTakesTheGamesOwnTimings) {
    BoardPositions b;
    b.snakePositionsFrom = {40};
    b.snakePositionsTo = {12};
    b.ladderPositionsFrom = {1, 12, 90};
    b.ladderPositionsTo = {5, 30, 100};
    const struct {
        int cell, roll;
        double moving, untilTurnChange;
    } cases[] = {
        {-1, 4, 1.0, 3.0},                     // still off the board
        {-1, 6, 1.0, 3.0},                     // off the board, and another roll
        {-1, 1, 1.0 + 0.7 + 1.7, 1.0},         // onto cell 1 and up its ladder to 5
        {20, 3, 1.0 + 3 * 0.7, 1.0},           // three steps to 23
        {36, 4, 1.0 + 4 * 0.7 + 2 * 1.7, 1.0}, // down the snake to 12 and up its ladder to 30
        {98, 3, 1.0, 2.0},                     // past 100: the coin stays
        {97, 3, 1.0 + 3 * 0.7, 0.0},           // onto 100
        {86, 4, 1.0 + 4 * 0.7 + 1.7, 0.0},     // up the ladder to 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.cell) + " rolling " + std::to_string(c.roll));
        const RollDuration d = rollDuration(b, c.cell, c.roll);
        EXPECT_NEAR(d.moving, c.moving, 1e-6);
        EXPECT_NEAR(d.untilTurnChange, c.untilTurnChange, 1e-6);
    }
}

// A ladder from 1 to 100: every roll finishes the match on a 1 (1/6), so a match takes 6 rolls; a turn
// ends in a win with chance 1/5 (a 1 before any of 2 to 5, a 6 rolling again), so it takes 5 turns, and the
// first mover, who plays turns 1, 3, 5, ..., wins with chance (1/5) / (1 - 16/25) = 5/9. Each roll waits
// 2 s (the first 3 s) and flies 1 s; the 5 rolls that do not finish wait 3 s for the change of turn, and the
// last takes a step and a climb, 2.4 s: 1 + 6 * 3 + 5 * 3 + 2.4 = 36.4 s.
TEST(BoardStatistics, AMatchOnABoardCountedByHand) {
    BoardPositions b;
    b.ladderPositionsFrom = {1};
    b.ladderPositionsTo = {100};
    const MatchExpectation e = matchExpectation(b);
    EXPECT_NEAR(e.rolls, 6.0, 1e-9);
    EXPECT_NEAR(e.turns, 5.0, 1e-9);
    EXPECT_NEAR(e.playerRolls, 3.0, 1e-9);
    EXPECT_NEAR(e.opponentRolls, 3.0, 1e-9);
    EXPECT_NEAR(e.firstMoverWins, 5.0 / 9.0, 1e-9);
    EXPECT_NEAR(e.seconds, 36.4, 1e-5);
}

} // namespace
} // namespace kestrune::unit
