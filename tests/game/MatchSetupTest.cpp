// Match setup: the mobile's colour, the fake opponent's colour, the first mover and what a reset clears.
#include "HostFixture.hpp"
#include "core/Turns.hpp"

#include <set>

namespace kestrune::testing {

TEST_F(HostTest, TheMobileTakesThePartnerColour) {
    // The partner differs only in the lowest bit: an even coin goes with the next one (8 with 9, 0
    // with 1), an odd coin with the one before (7 with 6, 21 with 20).
    const std::pair<int, int> pairs[] = {{7, 6}, {8, 9}, {21, 20}, {0, 1}};
    boot();
    toMenu();
    for (auto [mine, theirs] : pairs) {
        startMatch(0, mine);
        EXPECT_EQ(session().selectedOpponentCoinIndex, theirs) << "coin " << mine;
        EXPECT_EQ(gc().playerCoin->picture->name, "Coins/coins" + std::to_string(mine));
        EXPECT_EQ(gc().opponentCoin->picture->name, "Coins/coins" + std::to_string(theirs));
        EXPECT_TRUE(gc().objMobilePosition->isShown());
        EXPECT_FALSE(gc().objOpponentPosition->isShown());
        EXPECT_FALSE(gc().objChatting->isShown());
        run("back");
        // startMatch needs the main menu at rest, so the slide back has to end before the next
        // pair.
        advance(1.5);
        ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    }
}

TEST_F(HostTest, EitherSideMayMoveFirstAgainstTheMobile) {
    boot();
    toMenu();
    std::set<bool> firsts;
    // If both sides are equally likely to start, twelve matches all begin alike about once in 2048
    // runs.
    for (int m = 0; m < 12; ++m) {
        startMatch(1, 3);
        const bool playerFirst = ControllerFields::isPlayerTurn(gc());
        firsts.insert(playerFirst);
        bool mobileRollPending = false;
        for (const auto& p : engine().calls.pending())
            if (p.operation.name() == "generateRandomNo") {
                mobileRollPending = true;
                // Scheduled by the reset, 3.0 s after it; the reset ran at the coin tap, before the slide.
                EXPECT_NEAR(p.due - now(), 3.0 - 0.7, 0.05);
            }
        // The mobile's roll must be pending exactly when the mobile starts; one pending on the
        // player's turn fails as well.
        EXPECT_EQ(mobileRollPending, !playerFirst);
        run("back");
        // Longer than the roll's 3.0 s delay, so a roll left over from this match would fall due
        // before the next match is set up.
        advance(4);
    }
    EXPECT_EQ(firsts.size(), 2u) << "twelve matches all started by the same side";
}

TEST_F(HostTest, TheFakeOpponentNeverTakesThePlayersColour) {
    boot();
    toMenu();
    std::set<int> seen;
    // With 22 equally likely colours, a given one is missed by all 300 draws less than once in a
    // million runs.
    for (int m = 0; m < 300; ++m) {
        // The match state is written directly, without the menus, and has to be in place before
        // resetTheGamePlay picks the opponent's colour.
        profile().isMultiplayerGame = true;
        profile().isFakePlayer = true;
        profile().MY_TEAM = profile().TEAM_A;
        session().selectedCoinIndex = 21;
        session().isScreenChanging = false;
        gc().resetTheGamePlay();
        EXPECT_NE(session().selectedOpponentCoinIndex, 21);
        seen.insert(session().selectedOpponentCoinIndex);
        EXPECT_TRUE(ControllerFields::isPlayerTurn(gc()))
            << "the local player always starts against the fake";
        EXPECT_TRUE(gc().objOpponentPosition->isShown());
        EXPECT_TRUE(gc().objChatting->isShown());
        advance(1);
    }
    EXPECT_EQ(seen.size(), 21u) << "every other colour is drawn";
    EXPECT_TRUE(seen.count(0)) << "a draw of the player's 21 wraps to 0";
}

TEST_F(HostTest, AResetClearsTheLastMatch) {
    boot();
    toMenu();
    startMatch(0, 7);
    // The mobile may have the first move, and the dice tap below needs the player's turn.
    waitForPlayersTurn();
    set("playerCoinIndex", "96");
    // From cell 96 a roll of 4 ends exactly on 100, the winning cell.
    run("rig dice 4");
    tap("diceButton");
    // The dice land after about 1.0 s and four steps of 0.7 s follow, so the win comes near 3.8 s.
    advance(6);
    ASSERT_TRUE(gc().screenWon->isShown());
    tap("wonMenuButton");
    advance(1.5);
    // A different board from the first match, so the last check also catches board 0 being left
    // shown.
    startMatch(2, 7);
    EXPECT_FALSE(gc().screenWon->isShown());
    EXPECT_FALSE(gc().screenLose->isShown());
    // An index of -1 is a coin not yet on the board; it rests at its outer position and its label
    // reads 0.
    EXPECT_EQ(field("playerCoinIndex"), -1);
    EXPECT_EQ(field("opponentCoinIndex"), -1);
    EXPECT_EQ(gc().turns().isThrowDice, -1);
    EXPECT_EQ(gc().playerCoin->position(), gc().playerCoinOuterPosition->position());
    EXPECT_EQ(gc().opponentCoin->position(), gc().opponentCoinOuterPosition->position());
    for (auto* label : {gc().playerPositionText, gc().mobilePositionText, gc().opponentPositionText})
        EXPECT_EQ(label->text, "0");
    for (std::size_t b = 0; b < gc().boards.size(); ++b)
        EXPECT_EQ(gc().boards[b]->isShown(), b == 2);
}

} // namespace kestrune::testing
