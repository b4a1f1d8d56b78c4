// Whole online games: kestrune-server and two headless games as separate processes over loopback.
#include "Processes.hpp"

#include <memory>

namespace kestrune::online_test {
namespace {

class Online : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<ServerProcess>();
        ann = std::make_unique<Game>(server->url(), "Ann", 11);
        bob = std::make_unique<Game>(server->url(), "Bob", 22);
    }

    // From the start to the main menu, signed in with the own photo downloaded.
    void signIn(Game& g) {
        g.ok("advance 7");
        g.ok("tap buttonSignIn");
        g.ok("until toast SignIn Successful!");
        g.ok("until download");
        g.ok("advance 1");
    }
    // From the main menu to the multiplayer choice, then the board selection of quick play or a challenge.
    void toBoards(Game& g, bool quick) {
        g.ok("tap multiplayerButton");
        g.ok("advance 1");
        g.ok(quick ? "tap quickPlayButton" : "tap challengeButton");
        g.ok("advance 1");
    }
    // Both signed in and matched on a board; each has the other's photo and the OK control.
    void quickMatch(int board) {
        signIn(*ann);
        signIn(*bob);
        toBoards(*ann, true);
        toBoards(*bob, true);
        ann->ok("tap boardButton" + std::to_string(board));
        ann->ok("until online roomProgress");
        bob->ok("tap boardButton" + std::to_string(board));
        ann->ok("until download");
        bob->ok("until download");
    }
    // The ready handshake and the coins, Ann first each time; both end in the game.
    void confirmAndPickCoins(int annCoin, int bobCoin) {
        ann->ok("advance 1");
        bob->ok("advance 1");
        ann->ok("tap buttonOk");
        bob->ok("until receive CONFIRMED:1");
        bob->ok("tap buttonOk");
        ann->ok("until mode 9");
        ann->ok("advance 1");
        bob->ok("advance 1");
        ann->ok("tap coinButton" + std::to_string(annCoin));
        bob->ok("until receive CONFIRMED_COIN:" + std::to_string(annCoin));
        if (bobCoin == annCoin) {
            bob->ok("tap coinButton" + std::to_string(bobCoin));
            EXPECT_EQ(bob->events("toast").back()["text"], "This coin already selected by your opponent!");
            bobCoin = (bobCoin + 1) % 22;
        }
        bob->ok("tap coinButton" + std::to_string(bobCoin));
        ann->ok("until mode 10");
    }
    // Both tap the dice in turn, each a half second of its own game time, until both have a result.
    void playToTheEnd() {
        for (int i = 0; i < 6000; ++i) {
            for (Game* g : {ann.get(), bob.get()}) {
                g->ok("advance 0.5");
                g->run("tap diceButton");
            }
            if (finished(*ann) && finished(*bob)) return;
        }
        FAIL() << "the match did not end";
    }
    static bool finished(Game& g) {
        for (const json& e : g.events("show"))
            if (e["name"] == "screenWon" || e["name"] == "screenLose") return true;
        return false;
    }
    // (side, value) of one kind of event in the game, with the sides named as the other game names them.
    static std::vector<std::pair<std::string, int>> seen(Game& g, const std::string& kind, const char* value,
                                                         bool mirrored) {
        std::vector<std::pair<std::string, int>> out;
        for (const json& e : g.events(kind)) {
            std::string side = e["side"];
            if (mirrored) side = side == "player" ? "opponent" : "player";
            out.emplace_back(side, e[value].get<int>());
        }
        return out;
    }

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Game> ann, bob;
};

TEST_F(Online, AQuickMatchOnBoardTwoPairsConfirmsPicksCoinsAndBothSidesAgreeOnEveryRollCellAndTheWinner) {
    quickMatch(2);
    // Each sees the other's name and photo from the room, and knows who moves first the same way.
    const json a = ann->state(), b = bob->state();
    EXPECT_EQ(a["Myprofile"]["opponentName"], "Bob");
    EXPECT_EQ(b["Myprofile"]["opponentName"], "Ann");
    EXPECT_EQ(a["labels"]["textOppNameInSearching"], "Bob");
    EXPECT_NE(a["Myprofile"]["opponentImageTexture2D"], "photo");
    EXPECT_NE(a["Myprofile"]["MY_TEAM"], b["Myprofile"]["MY_TEAM"]);
    // The room was asked for with the board in its variant: both play board 2.
    confirmAndPickCoins(5, 5);
    EXPECT_EQ(ann->state()["match"]["selectedBoardIndex"], 2);
    EXPECT_EQ(bob->state()["match"]["selectedBoardIndex"], 2);
    const json as = ann->state()["match"], bs = bob->state()["match"];
    EXPECT_EQ(as["selectedCoinIndex"], bs["selectedOpponentCoinIndex"]);
    EXPECT_EQ(as["selectedOpponentCoinIndex"], bs["selectedCoinIndex"]);
    EXPECT_NE(as["selectedCoinIndex"], as["selectedOpponentCoinIndex"]);

    playToTheEnd();
    const auto annRolls = seen(*ann, "roll", "number", false), bobRolls = seen(*bob, "roll", "number", true);
    ASSERT_GT(annRolls.size(), 10u);
    EXPECT_EQ(annRolls, bobRolls);
    EXPECT_EQ(seen(*ann, "cell", "cell", false), seen(*bob, "cell", "cell", true));
    const bool annWon = !ann->events("show").empty() && [&] {
        for (const json& e : ann->events("show"))
            if (e["name"] == "screenWon") return true;
        return false;
    }();
    bool bobLost = false;
    for (const json& e : bob->events("show"))
        bobLost |= e["name"] == "screenLose";
    EXPECT_EQ(annWon, bobLost);
    // Each roll crossed the wire once, as 2 bytes a character.
    const auto sent = ann->events("send");
    ASSERT_FALSE(sent.empty());
    for (const json& e : sent)
        EXPECT_EQ(e["bytes"], 2 * e["text"].get<std::string>().size());
}

} // namespace
} // namespace kestrune::online_test
