// Solved and simulated match lengths per board.
#include "hosts/headless/BoardReport.hpp"

#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace kestrune::headless {

namespace {
// Mean, spread and skew of a stream of values, updated one value at a time so that no large sums cancel.
struct Accumulator {
    double mean = 0, m2 = 0, m3 = 0; // m2 and m3: sums of squared and cubed deviations from the mean
    int n = 0;
    // Brings mean, m2 and m3 up to date for one more value without keeping the values. Adding 1, 3
    // and 8 gives, at the third step, delta 6, share 2 and term 6 * 2 * 2 = 24, so the mean
    // becomes 4, m3 becomes 24 * 2 * 1 - 3 * 2 * 2 = 36 and m2 becomes 26.
    void add(double x) {
        const double before = n++;
        const double delta = x - mean, share = delta / n, term = delta * share * before;
        mean += share;
        // m3 needs the m2 of the values before x, so it has to be updated ahead of m2.
        m3 += term * share * (n - 2) - 3 * share * m2;
        m2 += term;
    }
    // Divides by n - 1 for the variance but by n inside the skewness, whose factors of n reduce to
    // sqrt(n). For 1, 3 and 8 the variance is 26 / 2 = 13, the standard error sqrt(13 / 3) = 2.08
    // and the skewness 0.47. Equal values leave m2 at 0 and get skewness 0 instead of 0 / 0.
    Sample sample() const {
        const double variance = n > 1 ? m2 / (n - 1) : 0;
        const double skewness = m2 > 0 ? std::sqrt(static_cast<double>(n)) * m3 / std::pow(m2, 1.5) : 0;
        return {mean, std::sqrt(variance / n), skewness};
    }
};
} // namespace

// One host plays all the matches in turn, so the seed is set once, at its construction, and not
// per match.
SimulatedMatches simulateMatches(HostOptions options, int board, int matches) {
    std::ostringstream discard;
    HeadlessHost host(options, discard);
    host.setEventsMuted(true);
    MatchDriver driver(host);
    driver.toMainMenu();
    Accumulator rolls, turns, playerRolls, opponentRolls, wins, seconds;
    for (int m = 0; m < matches; ++m) {
        driver.startMatch(board, 7);
        // No frame callback is passed, unlike in runDemo, which sleeps in it to keep real time.
        const auto r = driver.playToResult({}, MatchDriver::Pace::likeThePhone);
        rolls.add(r.playerRolls + r.opponentRolls);
        turns.add(r.turns);
        playerRolls.add(r.playerRolls);
        opponentRolls.add(r.opponentRolls);
        // Counts a win of whichever side moved first: if the mobile moved first and won, both
        // flags are false, they are equal, and the match counts 1.
        wins.add(r.playerWon == r.playerMovedFirst ? 1 : 0);
        seconds.add(r.seconds);
        driver.leaveResult();
    }
    // The values follow the member order of SimulatedMatches. The six samples share one type, so a
    // swapped pair would still compile.
    return {matches,       rolls.sample(),  turns.sample(), playerRolls.sample(), opponentRolls.sample(),
            wins.sample(), seconds.sample()};
}

// Pairs each solved value with the sample of the same quantity. The number of rows also enters the
// threshold through figuresPerBoard, so a new row needs that constant raised; raising it alone
// would leave a row whose name is null.
std::array<ReportFigure, figuresPerBoard> matchFigures(const MatchExpectation& solved,
                                                       const SimulatedMatches& simulated) {
    auto figure = [&](double exact, const Sample& s) {
        return Figure{exact, s.mean, s.standardError, s.skewness, simulated.matches};
    };
    return {{{"rolls until the match ends", figure(solved.rolls, simulated.rolls)},
             {"turns until the match ends", figure(solved.turns, simulated.turns)},
             {"player's rolls in a match", figure(solved.playerRolls, simulated.playerRolls)},
             {"mobile's rolls in a match", figure(solved.opponentRolls, simulated.opponentRolls)},
             {"chance the first mover wins", figure(solved.firstMoverWins, simulated.firstMoverWins)},
             {"seconds until the match ends", figure(solved.seconds, simulated.seconds)}}};
}

int printBoardReport(HostOptions options, int matches, std::ostream& out) {
    std::ostringstream discard;
    // The probe owns the boards that the loop below reads by reference, so it has to live until
    // the report is done.
    HeadlessHost probe(options, discard);
    const auto& boards = probe.game().controller().boards;
    const auto& names = scene::boardDefinitions();
    const int figures = static_cast<int>(boards.size()) * figuresPerBoard;
    // Computed before any match is played, so a count below 2 throws at once.
    const double threshold = agreementThreshold(figures, matches, reportFalseAlarmRate);
    int disagreeing = 0;
    char line[512];
    out << "Expected play per board against the mobile: solved from the board's Markov chain, and the mean "
           "of "
        << matches
        << " matches played by the game in virtual time (± one standard error), then how many standard "
           "errors the mean lies from the solved value once the skew of the matches is taken out.\n";
    std::snprintf(
        line, sizeof line,
        "Each figure is judged at %.3f standard errors: a two-sided Student t test on %d degrees of "
        "freedom at a Bonferroni share of the %d figures, so that a correct game fails the report "
        "at most 1 time in %.0f (family-wise false-alarm rate %g).\n",
        threshold, matches - 1, figures, 1 / reportFalseAlarmRate, reportFalseAlarmRate);
    out << line;
    if (matches < 100)
        out << "With fewer than 100 matches per board the approximation behind that rate is rough, and the "
               "rate may be exceeded.\n";
    for (std::size_t b = 0; b < boards.size(); ++b) {
        const BoardPositions& tables = boards[b]->boardPositions;
        const SoloExpectation solo = soloExpectation(tables);
        HostOptions boardOptions = options;
        // Gives each board its own seed: seed 7 plays board 2 with 7002. Runs with different seeds
        // share none as long as there are fewer than 1000 boards.
        boardOptions.seed = options.seed * 1000 + b;
        // Simulated matches play on fresh preferences of their own, never on the player's profile (which
        // the report's own host holds locked).
        boardOptions.prefsDir.clear();
        const SimulatedMatches sim = simulateMatches(boardOptions, static_cast<int>(b), matches);
        out << "\nboard " << b << " (" << names[b].name << ")\n";
        std::snprintf(line, sizeof line, "  one coin alone to 100:   %8.3f rolls, %8.3f turns (solved)\n",
                      solo.rolls, solo.turns);
        out << line;
        for (const ReportFigure& row : matchFigures(matchExpectation(tables), sim)) {
            const bool ok = agrees(row.figure, threshold);
            disagreeing += !ok;
            char verdict[64];
            std::snprintf(verdict, sizeof verdict, "DISAGREES (beyond %.3f standard errors)", threshold);
            // The name column is 28 wide because the longest name, "seconds until the match ends",
            // has 28 characters.
            std::snprintf(line, sizeof line, "  %-28s %8.3f solved, %8.3f ± %.3f simulated, %+6.2f  %s\n",
                          row.what, row.figure.solved, row.figure.mean, row.figure.standardError,
                          deviation(row.figure), ok ? "agrees" : verdict);
            out << line;
        }
    }
    if (disagreeing == 0)
        std::snprintf(line, sizeof line, "\nAll %d figures agree with their solved values", figures);
    else
        std::snprintf(line, sizeof line, "\n%d of %d figures DISAGREE with their solved values", disagreeing,
                      figures);
    out << line;
    std::snprintf(line, sizeof line,
                  " (%.3f standard errors per figure, family-wise false-alarm rate 1 in %.0f).\n", threshold,
                  1 / reportFalseAlarmRate);
    out << line;
    out.flush();
    return disagreeing == 0 ? 0 : 1;
}

} // namespace kestrune::headless
