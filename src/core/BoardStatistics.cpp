// The two coins of a match move independently, each in its own turns, and the match ends in the first turn
// in which one of them reaches 100. So one coin's chain is solved turn by turn (the chance that it finishes
// in its k-th turn, and the rolls and seconds of that turn), and the match follows from two independent
// copies taking turns: the first mover's k-th turn is played when neither coin finished before it, the
// other's k-th turn when the first mover has not finished in its k-th. The series run until what is still
// in play is below 1e-15, so the sums are the exact values of the absorbing chain.
#include "core/BoardStatistics.hpp"

#include "core/BoardCheck.hpp"
#include "core/Pace.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace kestrune {

namespace {
constexpr int stateCount = 101; // 0: not yet on the board; 1 to 100: the cell
constexpr double negligible = 1e-15;
constexpr int maxTurns = 2'000'000;

struct Outcome {
    int to;         // state after the roll
    bool keepTurn;  // the same side rolls again
    double seconds; // the wait before the roll, the roll itself and the wait for the change of turn
};
using RollTable = std::vector<std::array<Outcome, 6>>;

// The cells a coin that stops on `cell` slides or climbs through before it comes to rest.
int jumpsFrom(const BoardPositions& board, int cell) {
    int jumps = 0;
    while (auto jump = board.lookup(cell)) {
        cell = jump->to;
        ++jumps;
    }
    return jumps;
}

// The six outcomes of a roll from each state, as the game plays them.
RollTable rollTable(const BoardPositions& board) {
    RollTable table(stateCount);
    for (int s = 0; s < 100; ++s) {
        for (int d = 1; d <= 6; ++d) {
            const int from = s == 0 ? -1 : s;
            const int cell = cellAfterRoll(board, from, d);
            const RollDuration t = rollDuration(board, from, d);
            // A coin not yet on the board (-1) counts as below 94.
            table[s][d - 1] = {cell == -1 ? 0 : cell, (d == 1 || d == 6) && cell < 94,
                               pace::phoneRoll + t.moving + t.untilTurnChange};
        }
    }
    return table;
}

// What one turn from each state leads to: where the coin stands when the turn passes, the chance that it
// finishes in the turn, and the turn's expected rolls and seconds. Extra rolls within the turn are
// followed until less than 1e-18 of the turn is left.
struct TurnTable {
    std::vector<std::vector<std::pair<int, double>>> passesTo; // (state, chance), per state
    std::vector<double> finishes, rolls, seconds;              // per state
};

TurnTable turnTable(const RollTable& table) {
    TurnTable t;
    t.passesTo.resize(100);
    t.finishes.assign(100, 0.0);
    t.rolls.assign(100, 0.0);
    t.seconds.assign(100, 0.0);
    std::vector<double> within(stateCount), again(stateCount), passed(stateCount);
    for (int from = 0; from < 100; ++from) {
        std::fill(within.begin(), within.end(), 0.0);
        std::fill(passed.begin(), passed.end(), 0.0);
        within[from] = 1.0;
        for (double inTurn = 1.0; inTurn > 1e-18;) {
            std::fill(again.begin(), again.end(), 0.0);
            inTurn = 0;
            for (int s = 0; s < 100; ++s) {
                const double m = within[s];
                if (m == 0) continue;
                t.rolls[from] += m;
                const double q = m / 6.0;
                for (const Outcome& out : table[s]) {
                    t.seconds[from] += q * out.seconds;
                    if (out.to == 100) {
                        t.finishes[from] += q;
                    } else if (out.keepTurn) {
                        again[out.to] += q;
                        inTurn += q;
                    } else {
                        passed[out.to] += q;
                    }
                }
            }
            within.swap(again);
        }
        for (int s = 0; s < 100; ++s)
            if (passed[s] != 0) t.passesTo[from].push_back({s, passed[s]});
    }
    return t;
}

// One coin's play, turn by turn; index k stands for its turn k + 1.
struct TurnSeries {
    std::vector<double> reached;  // the chance that the coin has not finished before the turn
    std::vector<double> finishes; // the chance that it finishes in the turn
    std::vector<double> rolls;    // its expected rolls in the turn (none when it finished before)
    std::vector<double> seconds;  // the expected seconds of those rolls
    // The chance that the coin has not finished before turn k + 1, for any k.
    double reaching(std::size_t k) const { return k < reached.size() ? reached[k] : 0.0; }
};

TurnSeries turnSeries(const BoardPositions& board) {
    const TurnTable turn = turnTable(rollTable(board));
    TurnSeries series;
    std::vector<double> start(stateCount, 0.0), next(stateCount);
    start[0] = 1.0;
    double alive = 1.0;
    for (int k = 0; alive > negligible; ++k) {
        if (k == maxTurns) throw std::runtime_error("the board's chain does not come to an end");
        double finishes = 0, rolls = 0, seconds = 0;
        std::fill(next.begin(), next.end(), 0.0);
        for (int s = 0; s < 100; ++s) {
            const double m = start[s];
            if (m == 0) continue;
            finishes += m * turn.finishes[s];
            rolls += m * turn.rolls[s];
            seconds += m * turn.seconds[s];
            for (const auto& [to, chance] : turn.passesTo[s])
                next[to] += m * chance;
        }
        series.reached.push_back(alive);
        series.finishes.push_back(finishes);
        series.rolls.push_back(rolls);
        series.seconds.push_back(seconds);
        start.swap(next);
        alive = 0;
        for (int s = 0; s < 100; ++s)
            alive += start[s];
    }
    return series;
}
} // namespace

RollDuration rollDuration(const BoardPositions& board, int cell, int roll) {
    const double flight = pace::dieFlight;
    const double step = static_cast<double>(pace::stepTween) + static_cast<double>(pace::stepDelay);
    const double jump = pace::jumpTween;
    if (cell == -1 && roll != 1) return {flight, pace::turnWhileOff};
    if (cell != -1 && cell + roll > 100) return {flight, pace::turnAfterOvershoot};
    // Entering takes one step onto cell 1; a move takes one step a pip.
    const int stop = cell == -1 ? 1 : cell + roll;
    const int steps = cell == -1 ? 1 : roll;
    const double moving = flight + steps * step + jumpsFrom(board, stop) * jump;
    return {moving, restingCell(board, stop) == 100 ? 0.0 : pace::turnAfterMove};
}

SoloExpectation soloExpectation(const BoardPositions& board) {
    const TurnSeries series = turnSeries(board);
    SoloExpectation e;
    for (std::size_t k = 0; k < series.reached.size(); ++k) {
        e.rolls += series.rolls[k];
        e.turns += series.reached[k];
    }
    return e;
}

MatchExpectation matchExpectation(const BoardPositions& board) {
    // Both coins play the same board, so one series serves the first mover and the other side.
    const TurnSeries s = turnSeries(board);
    double firstRolls = 0, secondRolls = 0, turns = 0, firstWins = 0, seconds = 0;
    for (std::size_t k = 0; k < s.reached.size(); ++k) {
        const double bothIn = s.reaching(k);           // neither coin finished before these turns
        const double firstStillIn = s.reaching(k + 1); // the first mover did not finish in its turn k + 1
        const double turn = static_cast<double>(k + 1);
        firstWins += s.finishes[k] * bothIn;
        turns += s.finishes[k] * bothIn * (2 * turn - 1) + s.finishes[k] * firstStillIn * (2 * turn);
        firstRolls += s.rolls[k] * bothIn;
        secondRolls += s.rolls[k] * firstStillIn;
        seconds += s.seconds[k] * (bothIn + firstStillIn);
    }
    MatchExpectation e;
    e.rolls = firstRolls + secondRolls;
    e.turns = turns;
    // Either side moves first with even odds.
    e.playerRolls = e.opponentRolls = (firstRolls + secondRolls) / 2;
    e.firstMoverWins = firstWins;
    // The first roll waits for the start, every later one for the change of turn before it.
    e.seconds = seconds + pace::firstPhoneRoll - pace::phoneRoll;
    return e;
}

} // namespace kestrune
