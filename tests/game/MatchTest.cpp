// Whole single-player matches and the timing of one turn.
#include "HostFixture.hpp"

namespace kestrune::testing {

TEST_F(HostTest, FirstStartToAFinishedMatchAndBackToTheMenu) {
    boot({}, /*laterStart=*/false);
    advance(10);
    EXPECT_EQ(gc().GAME_MODE, GameController::LOGO) << "the first start waits on the privacy panel";
    tap("privacyContinueButton");
    advance(4);
    ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);

    tap("singlePlayerButton");
    advance(1);
    tap("boardButton0");
    advance(1);
    tap("coinButton7");
    advance(1);
    ASSERT_EQ(gc().GAME_MODE, GameController::GAME_PLAY);

    // Every roll moves the roller's coin by the rules; the cells reported are the coin's own.
    int cells[2] = {-1, -1};
    int rolls = 0;
    const BoardPositions& board = gc().boards[0]->boardPositions;
    std::size_t seen = mark();
    while (!gc().screenWon->isShown() && !gc().screenLose->isShown()) {
        ASSERT_LT(now(), 6 * 3600.0) << "the match does not end";
        if (ControllerFields::isPlayerTurn(gc()) && !ControllerFields::isInMoving(gc()) &&
            !session().isScreenChanging)
            tap("diceButton");
        host().runFrames(1);
        rolls += static_cast<int>(events("roll", seen).size());
        for (const auto& ev : events("cell", seen)) {
            const int s = ev.e["side"] == "player" ? 0 : 1;
            const int cell = ev.e["cell"];
            // A coin moves one cell per step, or to where a snake or ladder at its last cell sends it.
            if (cells[s] != -1 && cell != cells[s] + 1) {
                auto jump = board.lookup(cells[s]);
                ASSERT_TRUE(jump) << "a coin jumped from " << cells[s] << " to " << cell
                                  << " without a snake or ladder";
                EXPECT_EQ(jump->to, cell);
            }
            cells[s] = cell;
        }
        seen = mark();
    }
    EXPECT_GT(rolls, 10);
    const bool won = gc().screenWon->isShown();
    EXPECT_EQ(cells[won ? 0 : 1], 100);
    EXPECT_LT(cells[won ? 1 : 0], 100);
    EXPECT_EQ(plays(won ? 3 : 4), 1) << "the result sound plays once";

    // The mobile never rolls after the result, and the headline has grown to full size.
    const std::size_t afterResult = mark();
    advance(20);
    EXPECT_TRUE(events("roll", afterResult).empty());
    EXPECT_EQ((won ? gc().wonText : gc().loseText)->localScale, (platform::Vec3{1, 1, 1}));

    tap(won ? "wonMenuButton" : "loseMenuButton");
    advance(1.5);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    EXPECT_FALSE(session().isScreenChanging);
    EXPECT_TRUE(gc().screenMainMenu->isShown());
    EXPECT_FALSE(gc().objGamePlay->isShown());
}

TEST_F(HostTest, TurnTimingOfAPlainWalk) {
    boot();
    toMenu();
    startMatch(0, 7);
    waitForPlayersTurn();
    set("playerCoinIndex", "30");
    ASSERT_EQ(run("rig dice 3")["ok"], "rig dice 3");
    const std::size_t from = mark();
    const double t0 = now();
    tap("diceButton");
    const double frame = 1.0 / 60;

    auto timeOfCell = [&](int cell) {
        for (const auto& ev : events("cell", from))
            if (ev.e["side"] == "player" && ev.e["cell"] == cell) return ev.t - t0;
        return -1.0;
    };
    advance(0.95);
    EXPECT_EQ(gc().randomValueText->text, std::string()) << "the number shows when the dice land, not before";
    advance(0.1);
    EXPECT_EQ(gc().randomValueText->text, "3");
    EXPECT_TRUE(gc().randomValueText->isShown());
    EXPECT_FALSE(gc().msgText->isShown());
    advance(2.5);
    // The dice land about 1.0 s after the throw and the first step begins; each step takes 0.7 s, and the
    // coin's index names the cell it is walking to.
    EXPECT_NEAR(timeOfCell(31), 1.0, 2 * frame);
    EXPECT_NEAR(timeOfCell(32), 1.0 + 0.7, 2 * frame);
    EXPECT_NEAR(timeOfCell(33), 1.0 + 1.4, 2 * frame);
    const BoardPositions& board = gc().boards[0]->boardPositions;
    const auto cell33 = BoardPositions::cellPosition(33, board.startingTransform->position(), 96, 96);
    EXPECT_EQ(host().state()["match"]["playerCoinPosition"][0].get<float>(), cell33.x);
    EXPECT_EQ(host().state()["match"]["playerCoinPosition"][1].get<float>(), cell33.y);
    EXPECT_EQ(plays(2, from), 3) << "one step sound per cell";

    // The change of turn 1.0 s after the coin rests, the mobile's roll 2.0 s after that.
    advance(1.5);
    EXPECT_FALSE(ControllerFields::isPlayerTurn(gc()));
    EXPECT_TRUE(gc().msgText->isShown());
    EXPECT_FALSE(gc().randomValueText->isShown());
    advance(2.5);
    const auto rolls = events("roll", from);
    ASSERT_EQ(rolls.size(), 2u);
    EXPECT_EQ(rolls[1].e["side"], "opponent");
    EXPECT_NEAR(rolls[1].t - t0, 1.0 + 2.1 + 1.0 + 2.0, 2 * frame);
}

} // namespace kestrune::testing
