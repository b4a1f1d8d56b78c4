// The board report's verdict: matches played on a board agree with that board's solved figures, and not
// with those of the same board with one ladder moved a row.
#include "hosts/headless/BoardReport.hpp"
#include "core/BoardCheck.hpp"
#include "core/BoardStatistics.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace kestrune::testing {
namespace {

BoardPositions tablesOf(const scene::BoardDefinition& d) {
    BoardPositions b;
    b.snakePositionsFrom = d.snakeHeads;
    b.snakePositionsTo = d.snakeTails;
    b.ladderPositionsFrom = d.ladderFeet;
    b.ladderPositionsTo = d.ladderTops;
    return b;
}

TEST(BoardReport, TheVerdictTellsABoardFromTheSameBoardWithOneLadderMoved) {
    constexpr int board = 0, matches = 400;
    const scene::BoardDefinition& played = scene::boardDefinitions()[board];
    headless::HostOptions options;
    options.seed = 7;
    const headless::SimulatedMatches simulated = headless::simulateMatches(options, board, matches);
    ASSERT_EQ(simulated.matches, matches);
    EXPECT_GT(simulated.rolls.skewness, 0.5) << "match lengths are skewed to the right";

    // The threshold of the whole report, which judges every board.
    const int figures = static_cast<int>(scene::boardDefinitions().size()) * headless::figuresPerBoard;
    const double threshold = headless::agreementThreshold(figures, matches, headless::reportFalseAlarmRate);
    const auto disagreeing = [&](const BoardPositions& tables) {
        int n = 0;
        for (const headless::ReportFigure& f : headless::matchFigures(matchExpectation(tables), simulated))
            n += !headless::agrees(f.figure, threshold);
        return n;
    };
    const double playedRolls = matchExpectation(tablesOf(played)).rolls;
    EXPECT_EQ(disagreeing(tablesOf(played)), 0) << "the board that was played";

    // One ladder moved a row up, which shortens matches, and one moved a row down, which lengthens them.
    const struct { int foot, top, movedFoot, movedTop; } cases[] = {{28, 84, 38, 94}, {80, 99, 70, 89}};
    for (const auto& c : cases) {
        const std::string what = "ladder " + std::to_string(c.foot) + "-" + std::to_string(c.top) +
                                 " moved to " + std::to_string(c.movedFoot) + "-" +
                                 std::to_string(c.movedTop);
        scene::BoardDefinition moved = played;
        bool found = false;
        for (std::size_t i = 0; i < moved.ladderFeet.size(); ++i)
            if (moved.ladderFeet[i] == c.foot && moved.ladderTops[i] == c.top) {
                moved.ladderFeet[i] = static_cast<std::uint8_t>(c.movedFoot);
                moved.ladderTops[i] = static_cast<std::uint8_t>(c.movedTop);
                found = true;
            }
        ASSERT_TRUE(found) << what << ": no such ladder on " << played.name;
        const BoardPositions tables = tablesOf(moved);
        ASSERT_TRUE(checkBoardTables(tables).empty()) << what << " makes an unsound board";
        const double movedRolls = matchExpectation(tables).rolls;
        EXPECT_GT(std::fabs(movedRolls - playedRolls), 0.1 * playedRolls) << what << " changes little";
        EXPECT_GE(disagreeing(tables), 1) << what << ": " << movedRolls << " rolls solved, against "
                                          << simulated.rolls.mean << " ± " << simulated.rolls.standardError;
    }
}

// The report's first-mover share counts the wins of whichever side moved first, recounted here from the
// same matches replayed with the same seed; on this seed that share differs from the player's own wins, so
// a report that counted those would be caught.
TEST(BoardReport, TheFirstMoverShareCountsTheWinsOfWhoeverMovedFirst) {
    constexpr int board = 0, matches = 40;
    headless::HostOptions options;
    options.seed = 5;
    const headless::SimulatedMatches simulated = headless::simulateMatches(options, board, matches);

    std::ostringstream discard;
    headless::HeadlessHost host(options, discard);
    host.setEventsMuted(true);
    headless::MatchDriver driver(host);
    driver.toMainMenu();
    int firstMoverWins = 0, playerWins = 0;
    for (int m = 0; m < matches; ++m) {
        driver.startMatch(board, 7);
        const auto r = driver.playToResult({}, headless::MatchDriver::Pace::likeThePhone);
        firstMoverWins += r.playerWon == r.playerMovedFirst;
        playerWins += r.playerWon;
        driver.leaveResult();
    }
    ASSERT_NE(firstMoverWins, playerWins) << "pick a seed on which the two shares differ";
    EXPECT_NEAR(simulated.firstMoverWins.mean, static_cast<double>(firstMoverWins) / matches, 1e-9);
}

// The solved seconds of a match at the game's pace, beside matches played in virtual time with the player's
// dice tapped at the phone's pace, on every board; and a solver that forgot the 2 s wait before each roll
// is told apart. The frames of 1/60 s add a little to every wait the game makes, far less
// than the figure's standard error.
TEST(BoardReport, TheSolvedSecondsOfAMatchAgreeWithMatchesPlayedAtThePhonesPace) {
    constexpr int matches = 200;
    const auto& boards = scene::boardDefinitions();
    const int figures = static_cast<int>(boards.size()) * headless::figuresPerBoard;
    const double threshold = headless::agreementThreshold(figures, matches, headless::reportFalseAlarmRate);
    for (std::size_t b = 0; b < boards.size(); ++b) {
        SCOPED_TRACE(boards[b].name);
        headless::HostOptions options;
        options.seed = 11 + b;
        const headless::SimulatedMatches simulated =
            headless::simulateMatches(options, static_cast<int>(b), matches);
        const MatchExpectation solved = matchExpectation(tablesOf(boards[b]));
        const auto figure = [&](double exact) {
            return headless::Figure{exact, simulated.seconds.mean, simulated.seconds.standardError,
                                    simulated.seconds.skewness, matches};
        };
        EXPECT_TRUE(headless::agrees(figure(solved.seconds), threshold))
            << solved.seconds << " s solved, against " << simulated.seconds.mean << " ± "
            << simulated.seconds.standardError;
        const double withoutWaits = solved.seconds - solved.rolls * 2.0;
        EXPECT_FALSE(headless::agrees(figure(withoutWaits), threshold))
            << withoutWaits << " s against " << simulated.seconds.mean;
        // The seconds are the report's too.
        const auto rows = headless::matchFigures(solved, simulated);
        EXPECT_EQ(rows.back().figure.solved, solved.seconds);
    }
}

} // namespace
} // namespace kestrune::testing
