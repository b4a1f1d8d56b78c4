// Taps on the dice while a throw is in flight or its coin still walks: the roll under way is played out
// with its own number, and the extra tap throws nothing.
#include "HostFixture.hpp"
#include "core/Turns.hpp"

namespace kestrune::testing {

namespace {
// Boots on the first seed whose match opens on the player's turn and stops on the coin selection at rest.
class DiceTap : public HostTest {
  protected:
    void toCoinSelectionWithThePlayerFirst() {
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            headless::HostOptions options;
            options.seed = seed;
            boot(options);
            toMenu();
            tap("singlePlayerButton");
            advance(1);
            tap("boardButton0");
            advance(1);
            tap("coinButton7");
            if (ControllerFields::isPlayerTurn(gc())) return;
        }
        FAIL() << "no seed opens on the player's turn";
    }
};
} // namespace

// The game screen slides in for 0.7 s after the coin tap. A dice tap during the slide throws; the slide's
// end then clears the moving flag while that die still flies, and a second tap must not throw again.
TEST_F(DiceTap, ATapDuringAThrowInFlightThrowsNothing) {
    toCoinSelectionWithThePlayerFirst();
    run("rig dice 5 1");
    const double coinTap = now();
    advance(0.2);
    const std::size_t from = mark();
    tap("diceButton");
    while (now() < coinTap + 0.75)
        host().runFrames(1);
    ASSERT_FALSE(gc().session().isScreenChanging) << "the slide should be over";
    ASSERT_EQ(gc().turns().isThrowDice, 1) << "the first die should still fly";
    tap("diceButton");
    advance(4);

    const auto rolls = events("roll", from);
    ASSERT_EQ(rolls.size(), 1u);
    EXPECT_EQ(rolls[0].e["number"], 5);
    EXPECT_EQ(field("currentRandNo"), 5);
    EXPECT_EQ(field("playerCoinIndex"), -1) << "a 5 does not bring the coin in";
    // The first throw's landing ran: the die shows its number and the turn passed to the mobile.
    EXPECT_EQ(gc().randomValueText->text, "5");
    EXPECT_FALSE(ControllerFields::isPlayerTurn(gc()));
}

// A 1 thrown during the slide lands after it and brings the coin in; a tap while the coin is on its way
// (the slide's end has cleared the moving flag) throws nothing: the 1's extra roll comes after its turn.
TEST_F(DiceTap, ATapWhileTheCoinStillWalksThrowsNothing) {
    toCoinSelectionWithThePlayerFirst();
    run("rig dice 1 4");
    advance(0.2);
    const std::size_t from = mark();
    tap("diceButton");
    advance(1.1);
    ASSERT_EQ(gc().turns().isThrowDice, 2) << "the die should have landed";
    ASSERT_FALSE(gc().session().isScreenChanging);
    ASSERT_TRUE(engine().tweens.isTweening(*gc().playerCoin)) << "the coin should be entering";
    tap("diceButton");
    EXPECT_EQ(events("roll", from).size(), 1u);
    advance(2); // the coin is in, and the 1 has kept the turn
    EXPECT_EQ(field("playerCoinIndex"), 1);
    ASSERT_TRUE(ControllerFields::isPlayerTurn(gc()));
    tap("diceButton");
    advance(4);
    EXPECT_EQ(events("roll", from).size(), 2u);
    std::vector<int> cells;
    for (const auto& e : events("cell", from))
        if (e.e["side"] == "player") cells.push_back(e.e["cell"]);
    EXPECT_EQ(cells, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Once the die has landed the next tap throws as usual (here after the mobile's turn, on the player's).
TEST_F(DiceTap, ATapAfterTheLandingThrowsAgain) {
    toCoinSelectionWithThePlayerFirst();
    waitForPlayersTurn();
    run("rig dice 6 6");
    const std::size_t from = mark();
    tap("diceButton");
    advance(1.5); // landed; a 6 before entering keeps the turn
    ASSERT_EQ(gc().turns().isThrowDice, 2);
    waitForPlayersTurn();
    tap("diceButton");
    advance(1.5);
    EXPECT_EQ(events("roll", from).size(), 2u);
}

} // namespace kestrune::testing
