// Expected lengths of play, checked against solutions worked out here by other means: a direct linear
// solve for one coin, and a backward solve over both coins for boards where coins only go forward.
#include "core/BoardStatistics.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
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

} // namespace
} // namespace kestrune::unit
