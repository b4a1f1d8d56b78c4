// Solved and simulated match lengths per board.
#include "hosts/headless/BoardReport.hpp"

#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <cmath>
#include <cstdio>

namespace kestrune::headless {

namespace {
struct Accumulator {
    double sum = 0, sumSquares = 0;
    int n = 0;
    void add(double x) {
        sum += x;
        sumSquares += x * x;
        ++n;
    }
    Sample sample() const {
        const double mean = sum / n;
        const double variance = n > 1 ? (sumSquares - n * mean * mean) / (n - 1) : 0;
        return {mean, std::sqrt(std::max(0.0, variance) / n)};
    }
};

bool agrees(double exact, Sample s) {
    return std::fabs(s.mean - exact) <= 3 * s.standardError + 1e-12;
}
} // namespace

SimulatedMatches simulateMatches(HostOptions options, int board, int matches) {
    std::ostringstream discard;
    HeadlessHost host(options, discard);
    host.setEventsMuted(true);
    MatchDriver driver(host);
    driver.toMainMenu();
    Accumulator rolls, turns, playerRolls, opponentRolls, wins;
    for (int m = 0; m < matches; ++m) {
        driver.startMatch(board, 7);
        const auto r = driver.playToResult();
        rolls.add(r.playerRolls + r.opponentRolls);
        turns.add(r.turns);
        playerRolls.add(r.playerRolls);
        opponentRolls.add(r.opponentRolls);
        wins.add(r.playerWon == r.playerMovedFirst ? 1 : 0);
        driver.leaveResult();
    }
    return {matches,      rolls.sample(), turns.sample(), playerRolls.sample(), opponentRolls.sample(),
            wins.sample()};
}

int printBoardReport(HostOptions options, int matches, std::ostream& out) {
    std::ostringstream discard;
    HeadlessHost probe(options, discard);
    const auto& boards = probe.game().controller().boards;
    const auto& names = scene::boardDefinitions();
    bool allAgree = true;
    char line[256];
    out << "Expected play per board against the mobile: solved from the board's Markov chain, and the mean "
           "of "
        << matches << " matches played by the game in virtual time (± one standard error).\n";
    for (std::size_t b = 0; b < boards.size(); ++b) {
        const BoardPositions& tables = boards[b]->boardPositions;
        const SoloExpectation solo = soloExpectation(tables);
        const MatchExpectation exact = matchExpectation(tables);
        HostOptions boardOptions = options;
        boardOptions.seed = options.seed * 1000 + b;
        const SimulatedMatches sim = simulateMatches(boardOptions, static_cast<int>(b), matches);
        out << "\nboard " << b << " (" << names[b].name << ")\n";
        std::snprintf(line, sizeof line, "  one coin alone to 100:   %8.3f rolls, %8.3f turns (solved)\n",
                      solo.rolls, solo.turns);
        out << line;
        const struct {
            const char* what;
            double exact;
            Sample sim;
        } rows[] = {{"rolls until the match ends", exact.rolls, sim.rolls},
                    {"turns until the match ends", exact.turns, sim.turns},
                    {"player's rolls in a match", exact.playerRolls, sim.playerRolls},
                    {"mobile's rolls in a match", exact.opponentRolls, sim.opponentRolls},
                    {"chance the first mover wins", exact.firstMoverWins, sim.firstMoverWins}};
        for (const auto& row : rows) {
            const bool ok = agrees(row.exact, row.sim);
            allAgree = allAgree && ok;
            std::snprintf(line, sizeof line, "  %-27s %8.3f solved, %8.3f ± %.3f simulated  %s\n", row.what,
                          row.exact, row.sim.mean, row.sim.standardError,
                          ok ? "agrees" : "DISAGREES (beyond 3 standard errors)");
            out << line;
        }
    }
    out.flush();
    return allAgree ? 0 : 1;
}

} // namespace kestrune::headless
