// The rules of movement, one roll at a time: entering, staying, walking, snakes, ladders, chains and the
// end of the match, with whether the same side rolls again.
#include "HostFixture.hpp"
#include "core/Turns.hpp"

#include <cctype>
#include <ostream>
#include <string>

namespace kestrune::testing {

namespace {
// Plays one prepared roll per table row through the running game and compares what came of it with
// the row. A row holds both the setup (board, side, starting cell, roll) and the expected results.
// The parameterised test places the coin, rigs the dice, lets the roll play out frame by frame,
// then reads the cell, the turn, the end screen and the sounds. It then waits a little longer to
// see who rolls unasked. A last test measures how long the turn lingers when the coin cannot move.
struct RuleCase {
    const char* what;
    int board; // 0 Meadow, 1 River, 2 Canyon, 3 Summit
    bool mobile;
    // -1 stands for a coin that has not entered the board, here and in the expected cell below.
    int from;
    int roll;
    int to;
    // Winning rows have false here: the turn is expected to pass to the other side even though the
    // match is over.
    bool keepsTurn;
    bool ends; // the roller wins
    // Counted by the sounds played. Entering on a 1 counts as one step, and a roll that moves
    // nothing counts none.
    int steps, snakes, ladders;
};

// Meadow: snakes 17>7 54>34 62>19 64>60 87>36 93>73 95>75 98>79; ladders 4>14 9>31 21>42 28>84 51>67 72>91
// 80>99. River: ladder 27>56 onto snake 56>37, ladder 80>100. Canyon: ladder 1>38. Summit: snake 48>22 onto
// ladder 22>41.
const RuleCase cases[] = {
    {"a 1 brings the coin onto cell 1", 0, false, -1, 1, 1, true, false, 1, 0, 0},
    {"a 6 before entering keeps the coin out and the turn", 0, false, -1, 6, -1, true, false, 0, 0, 0},
    {"another number before entering passes", 0, false, -1, 3, -1, false, false, 0, 0, 0},
    {"a roll past 100 leaves the coin", 0, false, 97, 4, 97, false, false, 0, 0, 0},
    {"a 6 on 97 does not keep the turn", 0, false, 97, 6, 97, false, false, 0, 0, 0},
    {"a 6 that carries the coin to 94 passes", 0, false, 88, 6, 94, false, false, 6, 0, 0},
    {"a 1 that stays below 94 keeps the turn", 0, false, 90, 1, 91, true, false, 1, 0, 0},
    {"a walk ending on a snake's head slides", 0, false, 14, 3, 7, false, false, 3, 1, 0},
    {"a walk passing a snake's head does nothing", 0, false, 15, 4, 19, false, false, 4, 0, 0},
    {"a walk ending on a ladder's foot climbs", 0, false, 1, 3, 14, false, false, 3, 0, 1},
    {"a 6 up a ladder to 99 passes", 0, false, 74, 6, 99, false, false, 6, 0, 1},
    {"exactly 100 wins", 0, false, 96, 4, 100, false, true, 4, 0, 0},
    {"a ladder to 100 wins", 1, false, 77, 3, 100, false, true, 3, 0, 1},
    {"a ladder onto a snake's head slides on", 1, false, 23, 4, 37, false, false, 4, 1, 1},
    {"entering onto a ladder's foot climbs at once", 2, false, -1, 1, 38, true, false, 1, 0, 1},
    {"a snake onto a ladder's foot climbs after the slide", 3, false, 45, 3, 41, false, false, 3, 1, 1},
    {"the mobile enters on a 1 and rolls again", 0, true, -1, 1, 1, true, false, 1, 0, 0},
    {"the mobile wins on exactly 100", 0, true, 96, 4, 100, false, true, 4, 0, 0},
};
// "a 1 brings the coin onto cell 1" -> "A1BringsTheCoinOntoCell1"; "a snake's head" -> "ASnakesHead".
std::string caseName(const char* what) {
    // Test names may hold only letters, digits and underscores, and must be unique within the
    // suite, so two descriptions must not differ in punctuation or capitals alone.
    std::string name;
    bool wordStart = true;
    for (const char* p = what; *p; ++p) {
        // The character functions are undefined for a negative char, hence the cast.
        const auto c = static_cast<unsigned char>(*p);
        // Skipped without starting a new word, or "snake's" would become "SnakeS".
        if (c == '\'') continue;
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        name += static_cast<char>(wordStart ? std::toupper(c) : c);
        wordStart = false;
    }
    return name;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RuleCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << '"' << c.what << "\" (board " << c.board << ", " << (c.mobile ? "the mobile" : "the player")
        << " on " << c.from << " rolls " << c.roll << " to " << c.to << (c.keepsTurn ? ", rolls again" : "")
        << (c.ends ? ", wins" : "") << ")";
}
} // namespace

class Rules : public HostTest, public ::testing::WithParamInterface<RuleCase> {
  protected:
    // Runs frames until the roll has been played out and the turn decided.
    void settle() {
        // At 60 frames a second this allows one minute of game time. The state is tested before a
        // frame is run, so a roll that has already settled costs no time.
        for (int i = 0; i < 60 * 60; ++i) {
            bool pendingTurn = false;
            // Between the end of the walk and the change of turn nothing moves, so a scheduled
            // changeTheTurn must also count as unsettled. Otherwise the turn would be read too
            // early.
            for (const auto& p : engine().calls.pending())
                pendingTurn |= p.operation.name() == "changeTheTurn";
            if (gc().turns().isThrowDice == 2 && !ControllerFields::isInMoving(gc()) && !pendingTurn) return;
            host().runFrames(1);
        }
        // This leaves only the helper: the calling test goes on and may report further failures
        // that follow from this one.
        FAIL() << "the roll never settled";
    }
};

TEST_P(Rules, OneRoll) {
    const RuleCase& c = GetParam();
    boot();
    toMenu();
    startMatch(c.board, 7);
    // The coin and the dice are set only after this wait, so that moves made before the player's
    // turn cannot disturb them.
    waitForPlayersTurn();
    set(c.mobile ? "opponentCoinIndex" : "playerCoinIndex", std::to_string(c.from));
    run("rig dice " + std::to_string(c.roll));
    // Marked after the preparation, so the sounds and vibrations counted below belong to this
    // roll.
    const std::size_t from = mark();
    if (c.mobile) {
        set("isPlayerTurn", "false");
        // The mobile has no control to tap, so its roll is called directly once the turn has been
        // handed to it. A command that succeeds answers with its own text under "ok".
        ASSERT_EQ(run("call GameController.generateRandomNo")["ok"], "call GameController.generateRandomNo");
    } else {
        tap("diceButton");
    }
    settle();

    EXPECT_EQ(field(c.mobile ? "opponentCoinIndex" : "playerCoinIndex"), c.to);
    // A player who keeps the turn gives false != true, so it is the player's turn. A mobile that
    // keeps it gives true != true, so it is not.
    EXPECT_EQ(ControllerFields::isPlayerTurn(gc()), c.mobile != c.keepsTurn) << "who rolls next";
    EXPECT_EQ((c.mobile ? gc().screenLose : gc().screenWon)->isShown(), c.ends);
    // River's 23 + 4 shows the three counts together: four steps to 27, the ladder to 56, the
    // snake to 37, so 4, 1 and 1.
    EXPECT_EQ(plays(SettingScript::coinMove, from), c.steps);
    EXPECT_EQ(plays(SettingScript::snakeKick, from), c.snakes);
    EXPECT_EQ(plays(SettingScript::ladderMove, from), c.ladders);
    EXPECT_EQ(events("vibrate", from).size(), static_cast<std::size_t>(c.snakes)) << "a snake bite vibrates";

    // A side that keeps the turn rolls again: the mobile by itself 2.0 s later, the player by touch.
    const std::size_t afterTurn = mark();
    // Longer than the mobile's 2.0 s pause, so a roll it owes must have come by now.
    advance(2.5);
    const auto next = events("roll", afterTurn);
    const bool mobileRolledAgain = !next.empty() && next[0].e["side"] == "opponent";
    if (c.ends) {
        EXPECT_TRUE(next.empty()) << "nobody rolls by itself after the match has ended";
    } else {
        // The mobile rolls unasked when it kept its own turn or when the player passed, which is
        // when both flags are equal.
        EXPECT_EQ(mobileRolledAgain, c.mobile == c.keepsTurn);
    }
}

// The row's description becomes the last part of the test's name, so a single row can be run by
// filter.
INSTANTIATE_TEST_SUITE_P(Table, Rules, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             return caseName(info.param.what);
                         });

// The rolls are chosen so that nothing moves: a 4 does not bring a coin in, and 98 + 5 is past
// 100.
TEST_F(HostTest, WaitsBeforeTheTurnChangesWhenTheCoinCannotMove) {
    // 3.0 s after the landing when the coin stays out, 2.0 s when a roll would pass 100.
    const struct {
        int from, roll;
        double wait;
    } cases[] = {{-1, 4, 3.0}, {98, 5, 2.0}};
    for (const auto& c : cases) {
        boot();
        toMenu();
        startMatch(0, 7);
        waitForPlayersTurn();
        set("playerCoinIndex", std::to_string(c.from));
        run("rig dice " + std::to_string(c.roll));
        tap("diceButton");
        // The dice fly for 1.0 s before the wait begins. For the first row the turn is still the
        // player's at 3.95 s and gone at 4.05 s, for the second at 2.95 s and 3.05 s.
        advance(1.0 + c.wait - 0.05);
        EXPECT_TRUE(ControllerFields::isPlayerTurn(gc())) << c.from << " + " << c.roll;
        advance(0.1);
        EXPECT_FALSE(ControllerFields::isPlayerTurn(gc())) << c.from << " + " << c.roll;
        // Each row boots its own game, so the last one is taken down by hand. The framework calls
        // TearDown again after the test, so it must bear being called twice.
        TearDown();
    }
}

} // namespace kestrune::testing
