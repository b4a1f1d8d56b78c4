// Whole online games: kestrune-server and two headless games as separate processes over loopback.
#include "MatchSteps.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace kestrune::online_test {
namespace {

class Online : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<ServerProcess>();
        ann = std::make_unique<Game>(server->url(), "Ann", 11);
        bob = std::make_unique<Game>(server->url(), "Bob", 22);
    }

    void quickMatch(int board) { online_test::quickMatch(*ann, *bob, board); }
    // Both signed in; Ann challenges Bob on a board and Bob's card comes up.
    void challenge(int board) {
        signIn(*ann);
        signIn(*bob);
        toBoards(*ann, false);
        ann->ok("tap boardButton" + std::to_string(board));
        ann->ok("invite Bob");
        ann->ok("until mode 7");
        bob->ok("until show screenInvitation");
    }
    // Both signed in, then the server stops and both games hear it; the port to start it again on.
    int stopTheServerUnderBoth() {
        signIn(*ann);
        signIn(*bob);
        const int port = server->port();
        EXPECT_EQ(server->child().terminate(), 0);
        ann->ok("until online lost");
        bob->ok("until online lost");
        return port;
    }
    // Bob's side of a match ends; Ann hears that her friend left and goes back to the main menu.
    void annSeesBobLeave() {
        ann->ok("until toast Your friend decline the your invitation!");
        // A screen change under way puts the menu off by two seconds.
        ann->ok("advance 3");
        EXPECT_EQ(ann->state()["GAME_MODE"], 2);
    }
    static bool shownEver(Game& g, const std::string& name) {
        for (const json& e : g.events("show"))
            if (e["name"] == name) return true;
        return false;
    }
    // The ready handshake and the coins, the first game first each time; both end in the game.
    void confirmAndPickCoins(int annCoin, int bobCoin) { confirmAndPickCoins(*ann, *bob, annCoin, bobCoin); }
    void confirmAndPickCoins(Game& first, Game& second, int firstCoin, int secondCoin) {
        online_test::confirmAndPickCoins(first, second, firstCoin, secondCoin);
    }
    void playToTheEnd() { online_test::playToTheEnd(*ann, *bob); }

    // A preferences folder past the first start that outlives one game (a game closed and opened again);
    // removed after the test.
    std::filesystem::path keptFolder() {
        kept_.push_back(processes::makePreferencesFolder());
        return kept_.back();
    }
    void TearDown() override {
        ann.reset();
        bob.reset(); // the games let go of their folders first
        std::error_code ec;
        for (const auto& f : kept_)
            std::filesystem::remove_all(f, ec);
    }

    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Game> ann, bob;

  private:
    std::vector<std::filesystem::path> kept_;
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

// A roll is still playing when one side leaves through the connection-lost popup and at once plays a
// new match against a third player: nothing of the old roll reaches the new match.
TEST_F(Online, ALeftMatchsRollNeverActsOnTheNextMatch) {
    quickMatch(2);
    confirmAndPickCoins(5, 6);
    Game cid(server->url(), "Cid", 33);
    signIn(cid);
    ann->ok("advance 1");
    bob->ok("advance 1");
    const bool annRolls = ann->state()["match"]["isPlayerTurn"];
    Game& roller = annRolls ? *ann : *bob;
    Game& leaver = annRolls ? *bob : *ann;
    // From 28 a five ends at 33, the foot of this board's ladder to 49.
    roller.ok("set playerCoinIndex 28");
    leaver.ok("set opponentCoinIndex 28");
    roller.ok("rig dice 5");
    roller.ok("tap diceButton");
    leaver.ok("until roll");
    leaver.ok("advance 1.5");
    leaver.ok("back");
    leaver.ok("advance 0.1");
    leaver.ok("tap connectionLostButton");
    leaver.ok("advance 1");
    const std::size_t left = leaver.events("cell").size();
    toBoards(leaver, true);
    toBoards(cid, true);
    leaver.ok("tap boardButton2");
    leaver.ok("until online roomProgress");
    cid.ok("tap boardButton2");
    leaver.ok("until shown buttonOk");
    cid.ok("until shown buttonOk");
    confirmAndPickCoins(leaver, cid, 1, 2);
    leaver.ok("advance 5");
    cid.ok("advance 5");
    const bool leaverTurn = leaver.state()["match"]["isPlayerTurn"],
               cidTurn = cid.state()["match"]["isPlayerTurn"];
    EXPECT_NE(leaverTurn, cidTurn) << "exactly one side of the new match may roll";
    const auto cells = leaver.events("cell");
    for (std::size_t i = left; i < cells.size(); ++i)
        EXPECT_EQ(cells[i]["cell"], -1)
            << "the old roll moved a coin after the match was left: " << cells[i].dump();
}

TEST_F(Online, AChallengeOnBoardThreeReachesTheFriendsCardAndIsPlayedOnBoardThree) {
    challenge(3);
    json b = bob->state();
    EXPECT_EQ(b["labels"]["nameText"], "Ann");
    EXPECT_EQ(b["labels"]["timerToInvitation"], "59"); // the count starts at 60 and steps at once
    // The card is centred again two seconds after it came; the friend answers after that.
    bob->ok("advance 2.5");
    bob->ok("tap acceptInvitationButton");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    EXPECT_EQ(bob->state()["labels"]["textOppNameInSearching"], "Ann");
    confirmAndPickCoins(0, 1);
    EXPECT_EQ(ann->state()["match"]["selectedBoardIndex"], 3);
    EXPECT_EQ(bob->state()["match"]["selectedBoardIndex"], 3);
    // The inviter came first into the room, and moves first.
    EXPECT_EQ(ann->state()["Myprofile"]["MY_TEAM"], 0);
    playToTheEnd();
    EXPECT_EQ(seen(*ann, "roll", "number", false), seen(*bob, "roll", "number", true));
    EXPECT_EQ(seen(*ann, "cell", "cell", false), seen(*bob, "cell", "cell", true));
}

TEST_F(Online, ADeclinedInvitationUncoversTheFriendsScreenAndSendsTheInviterToTheMenu) {
    challenge(1);
    bob->ok("advance 2.5");
    bob->ok("tap declineInvitationButton");
    const json b = bob->state();
    EXPECT_FALSE(b["shown"]["screenInvitation"]);
    EXPECT_TRUE(b["shown"]["screenMainMenu"]);
    EXPECT_EQ(b["GAME_MODE"], 2);
    annSeesBobLeave();
}

TEST_F(Online, AnInvitationDuringAMatchIsDeclinedAtOnceWithOnlyAToast) {
    quickMatch(0);
    confirmAndPickCoins(2, 3);
    Game cid(server->url(), "Cid", 33);
    signIn(cid);
    toBoards(cid, false);
    cid.ok("tap boardButton1");
    cid.ok("invite Ann");
    cid.ok("until mode 7");
    ann->ok("until toast OnInvitationReceived!");
    EXPECT_FALSE(ann->state()["shown"]["screenInvitation"]);
    EXPECT_EQ(ann->state()["GAME_MODE"], 10);
    cid.ok("until toast Your friend decline the your invitation!");
}

TEST_F(Online, ACardLeftAloneForSixtySecondsIsDeclined) {
    challenge(2);
    bob->ok("advance 59");
    EXPECT_TRUE(bob->state()["shown"]["screenInvitation"]);
    bob->ok("advance 2");
    EXPECT_FALSE(bob->state()["shown"]["screenInvitation"]);
    EXPECT_TRUE(bob->state()["shown"]["screenMainMenu"]);
    annSeesBobLeave();
}

// A friend's card comes over Ann's quick search, the search pairs with Bob while the card is up, and Ann
// declines the card: she is back on the searching screen with Bob, whose room she keeps; no countdown runs
// on to a fake opponent, and the two play.
TEST_F(Online, ACardDeclinedAfterTheSearchUnderItPairedKeepsTheRealOpponent) {
    signIn(*ann);
    toBoards(*ann, true);
    ann->ok("tap boardButton1");
    ann->ok("until online roomProgress");
    ann->ok("advance 10");
    Game cid(server->url(), "Cid", 33);
    signIn(cid);
    toBoards(cid, false);
    cid.ok("tap boardButton2");
    cid.ok("invite Ann");
    cid.ok("until mode 7");
    ann->ok("until show screenInvitation");
    signIn(*bob);
    toBoards(*bob, true);
    bob->ok("tap boardButton1");
    ann->ok("until online roomConnected");
    bob->ok("until shown buttonOk");
    ann->ok("advance 3");
    ann->ok("tap declineInvitationButton");
    // Past the count the search had when the card came, and past the fake opponent's threshold.
    ann->ok("advance 100");
    bob->ok("advance 100");
    const json a = ann->state();
    EXPECT_FALSE(a["Myprofile"]["isFakePlayer"]);
    EXPECT_EQ(a["GAME_MODE"], 7);
    EXPECT_EQ(a["labels"]["textOppNameInSearching"], "Bob");
    for (const json& t : bob->events("toast"))
        EXPECT_NE(t["text"], "Your friend decline the your invitation!");
    confirmAndPickCoins(*ann, *bob, 1, 2);
    EXPECT_EQ(ann->state()["match"]["selectedBoardIndex"], 1);
}

TEST_F(Online, AQuickMatchThatFindsNobodyBecomesTheFakeOpponentAfterItsThresholdAndSendsNothing) {
    signIn(*ann);
    toBoards(*ann, true);
    ann->ok("tap boardButton0");
    const int fakeTimer = ann->state()["Myprofile"]["fakeTimer"];
    // The countdown shows 99 at once and gives way once it has gone below the threshold.
    ann->ok("advance " + std::to_string(101 - fakeTimer - 1));
    EXPECT_FALSE(ann->state()["Myprofile"]["isFakePlayer"]);
    ann->ok("advance 2");
    const json a = ann->state();
    EXPECT_TRUE(a["Myprofile"]["isFakePlayer"]);
    EXPECT_NE(a["labels"]["textOppNameInSearching"], "Opponent Name");
    EXPECT_EQ(a["Myprofile"]["MY_TEAM"], 0);
    for (const json& t : ann->events("toast"))
        EXPECT_NE(t["text"], "No opponents found!");
    // The search left the server's queue: a second player on the same board is not paired with it.
    signIn(*bob);
    toBoards(*bob, true);
    bob->ok("tap boardButton0");
    bob->ok("until online roomProgress");
    // OK leads straight to the coins and a coin straight to the game; the fake opponent rolls too.
    ann->ok("tap buttonOk");
    ann->ok("advance 1");
    ann->ok("tap coinButton4");
    for (int i = 0; i < 40; ++i) {
        ann->ok("advance 0.5");
        ann->run("tap diceButton");
    }
    EXPECT_FALSE(seen(*ann, "roll", "number", false).empty());
    bool opponentRolled = false;
    for (const auto& [side, n] : seen(*ann, "roll", "number", false))
        opponentRolled |= side == "opponent";
    EXPECT_TRUE(opponentRolled);
    EXPECT_TRUE(ann->events("send").empty());
    EXPECT_EQ(bob->state()["GAME_MODE"], 7); // still searching, alone
}

// Each game counts its own search: 99 at once, one less each second, and the room's connection ends the
// countdown where it stands. The one that searched six seconds longer stops six lower, and neither moves on.
TEST_F(Online, AFoundMatchStopsEachCountdownWhereItsOwnSearchHadCountedIt) {
    signIn(*ann);
    signIn(*bob);
    toBoards(*ann, true);
    toBoards(*bob, true);
    auto searchStart = [](Game& g) {
        for (const json& m : g.events("mode"))
            if (m["mode"] == 7) return m["t"].get<double>();
        ADD_FAILURE() << g.name() << " never searched";
        return 0.0;
    };
    auto connectedAt = [](Game& g) {
        for (const json& e : g.events("online"))
            if (e.value("type", "") == "roomConnected") return e["t"].get<double>();
        ADD_FAILURE() << g.name() << " never connected";
        return 0.0;
    };
    ann->ok("tap boardButton0");
    ann->ok("until online roomProgress");
    ann->ok("advance 6.5");
    bob->ok("tap boardButton0");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    std::map<std::string, int> stopped;
    for (Game* g : {ann.get(), bob.get()}) {
        SCOPED_TRACE(g->name());
        // Steps begin at the search's start and every second after; one begun in the frame of the
        // connection has counted too.
        const double searched = connectedAt(*g) - searchStart(*g);
        const double frame = 1.0 / 60;
        const int shown = std::stoi(g->state()["labels"]["timerToConnection"].get<std::string>());
        const int counted = 99 - static_cast<int>(std::floor(searched + 1e-6));
        if (std::fabs(searched - std::round(searched)) > 2 * frame)
            EXPECT_EQ(shown, counted) << "searched " << searched << " s";
        else
            EXPECT_TRUE(shown == counted || shown == counted + 1) << "searched " << searched << " s";
        g->ok("advance 5");
        const json later = g->state();
        EXPECT_EQ(later["labels"]["timerToConnection"], std::to_string(shown)) << "the countdown went on";
        EXPECT_EQ(later["countdown"]["timer"], shown);
        EXPECT_FALSE(later["Myprofile"]["isFakePlayer"]);
        stopped[g->name()] = shown;
    }
    EXPECT_GE(stopped["Bob"] - stopped["Ann"], 6);
    EXPECT_LE(stopped["Bob"] - stopped["Ann"], 8);
}

TEST_F(Online, AnOpponentWhoLeavesTheGameSendsTheOtherToTheMenu) {
    quickMatch(0);
    confirmAndPickCoins(2, 3);
    bob->ok("advance 1");
    bob->ok("back");
    bob->ok("frames 1");
    EXPECT_TRUE(bob->state()["shown"]["objGameConnectionLostPopup"]);
    bob->ok("tap connectionLostButton");
    annSeesBobLeave();
}

TEST_F(Online, PausingDuringTheGameLeavesTheRoomAndShowsTheConnectionLost) {
    quickMatch(1);
    confirmAndPickCoins(2, 3);
    bob->ok("pause");
    bob->ok("frames 1");
    EXPECT_TRUE(bob->state()["shown"]["objGameConnectionLostPopup"]);
    annSeesBobLeave();
}

TEST_F(Online, AGameWhoseProcessEndsIsALostConnectionForTheOther) {
    quickMatch(0);
    confirmAndPickCoins(2, 3);
    bob.reset();
    ann->ok("until show objGameConnectionLostPopup");
    EXPECT_EQ(ann->state()["GAME_MODE"], 10);
}

TEST_F(Online, AChatPhraseTravelsUnreliablyAndShowsOnTheOtherGameForEightSeconds) {
    quickMatch(0);
    confirmAndPickCoins(2, 3);
    ann->ok("call GoogleRealTimeMultiplayer.choosePhrase 1");
    ann->ok("tap chatSendButton");
    bob->ok("until receive Good luck!");
    bob->ok("until shown objChatIncomeMsgPanel");
    const auto got = bob->events("receive");
    EXPECT_FALSE(got.back()["reliable"]);
    EXPECT_EQ(bob->state()["labels"]["incomingMsgText"], "Good luck!");
    bob->ok("advance 7");
    bob->ok("until shown objChatIncomeMsgPanel");
    bob->ok("advance 1.5");
    bob->ok("until hidden objChatIncomeMsgPanel");
    // The sender's own screen does not show its phrase.
    EXPECT_NE(ann->state()["labels"]["incomingMsgText"], "Good luck!");
}

// The platform's own screens, answered as a person would: the sign-in asks a name the first time, and the
// invitation screen lists who is online.
TEST_F(Online, TheFirstSignInAsksForANameAndRefusesABadOneUntilAGoodOneComes) {
    Game dee(server->url(), "", 44);
    dee.ok("advance 7");
    dee.ok("tap buttonSignIn");
    ASSERT_FALSE(dee.events("online").empty());
    EXPECT_EQ(dee.events("online").back()["what"], "signInScreen");
    EXPECT_EQ(dee.state()["platformScreen"], "signIn");
    for (const std::string& bad : {std::string("signin"), "signin " + std::string(65, 'x')}) {
        const auto lines = dee.run(bad);
        EXPECT_TRUE(lines.back().contains("error")) << bad;
    }
    EXPECT_EQ(dee.state()["platformScreen"], "signIn");
    dee.ok("signin Dee Lee");
    dee.ok("until toast SignIn Successful!");
    const json s = dee.state();
    EXPECT_EQ(s["platformScreen"], "none");
    EXPECT_EQ(s["Myprofile"]["userName"], "Dee Lee");
    EXPECT_EQ(s["preferences"]["isSigned"], "1");
}

TEST_F(Online, ACancelledSignInFailsAndLeavesThePlayerSignedOut) {
    Game dee(server->url(), "", 44);
    dee.ok("advance 7");
    dee.ok("tap buttonSignIn");
    EXPECT_EQ(dee.state()["platformScreen"], "signIn");
    dee.ok("cancel");
    dee.ok("until toast SignIn Failed!");
    const json s = dee.state();
    EXPECT_EQ(s["platformScreen"], "none");
    EXPECT_EQ(s["preferences"]["isSigned"], "0");
    EXPECT_TRUE(dee.run("cancel").back().contains("error"));
}

TEST_F(Online, TheInvitationScreenListsWhoIsOnlineAndACancelSendsNoInvitation) {
    signIn(*ann);
    signIn(*bob);
    toBoards(*ann, false);
    ann->ok("tap boardButton2");
    ann->ok("until online presence");
    json a = ann->state();
    EXPECT_EQ(a["platformScreen"], "invitation");
    EXPECT_EQ(a["playersOnline"], json::array({"Bob"})); // never the player itself
    ann->ok("cancel");
    a = ann->state();
    EXPECT_EQ(a["platformScreen"], "none");
    EXPECT_TRUE(ann->run("invite Bob").back().contains("error"));
    bob->ok("advance 3");
    EXPECT_FALSE(shownEver(*bob, "screenInvitation"));
    EXPECT_TRUE(bob->events("toast").empty() ||
                bob->events("toast").back()["text"] != "OnInvitationReceived!");
}

// The players online are listed by name as a player reads them, whatever their letters' case and whenever
// they signed in.
TEST_F(Online, TheInvitationScreenListsPlayersByName) {
    Game cleo(server->url(), "cleo", 23), abe(server->url(), "Abe", 24);
    signIn(cleo);
    signIn(*bob);
    signIn(abe);
    signIn(*ann);
    toBoards(*ann, false);
    ann->ok("tap boardButton2");
    ann->ok("until online presence");
    EXPECT_EQ(ann->state()["playersOnline"], json::array({"Abe", "Bob", "cleo"}));
}

// A game opened from an invitation (kestrune --invitation ID) finds it at its start and shows the card:
// here Bob's game had the invitation and was closed before he answered.
TEST_F(Online, AGameOpenedFromAnInvitationShowsItsCardAndPlaysOnTheInvitersBoard) {
    const std::filesystem::path bobFolder = keptFolder();
    bob = std::make_unique<Game>(server->url(), "Bob", 22, bobFolder);
    signIn(*ann);
    signIn(*bob);
    toBoards(*ann, false);
    ann->ok("tap boardButton3");
    ann->ok("invite Bob");
    std::string id;
    for (const json& e : ann->ok("until online roomProgress"))
        if (e.value("type", "") == "roomProgress") id = e.value("invitationId", "");
    ASSERT_FALSE(id.empty());
    bob->ok("until show screenInvitation");
    bob.reset();
    bob = std::make_unique<Game>(server->url(), "Bob", 22, bobFolder,
                                 std::vector<std::string>{"--invitation", id});
    bob->ok("until online launchInvitation");
    bob->ok("until show screenInvitation");
    int told = 0;
    for (const json& t : bob->events("toast"))
        told += t["text"] == "OnInvitationReceived!";
    EXPECT_EQ(told, 1); // handed over once, by the game's own look at its start
    const json b = bob->state();
    EXPECT_EQ(b["labels"]["nameText"], "Ann");
    EXPECT_EQ(b["invitation"]["mIncomingInvitation"], id);
    EXPECT_TRUE(b["invitation"]["isAutoAccepted"]);
    bob->ok("advance 2.5");
    bob->ok("tap acceptInvitationButton");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    confirmAndPickCoins(0, 1);
    EXPECT_EQ(bob->state()["match"]["selectedBoardIndex"], 3);
}

// The server goes away and comes back (a restart forgets every account): a game that was signed in signs in
// again (by itself, or first at its next room request, which waits for that), and the two play.
TEST_F(Online, AfterTheServerRestartsTheNextQuickMatchSignsInAgainAndPairs) {
    const int port = stopTheServerUnderBoth();
    server = std::make_unique<ServerProcess>(port);
    toBoards(*ann, true);
    toBoards(*bob, true);
    ann->ok("tap boardButton1");
    ann->ok("until online roomProgress");
    bob->ok("tap boardButton1");
    // Bob's game answers the server's refusal of the forgotten token in its own frames.
    bob->ok("until online roomConnected");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    EXPECT_EQ(ann->state()["labels"]["textOppNameInSearching"], "Bob");
}

// Both idle in the menu while the server restarts (and forgets every account): each game signs in again by
// itself, under its name, and stays signed in meanwhile, so that a friend's challenge by name reaches it.
TEST_F(Online, AfterTheServerRestartsPlayersIdleInTheMenuSignInAgainByThemselvesAndAChallengeReachesThem) {
    const int port = stopTheServerUnderBoth();
    // Back from the background the game checks the sign-in: while the client signs in again, it holds.
    ann->ok("pause");
    ann->ok("resume");
    ann->ok("advance 3");
    EXPECT_TRUE(ann->state()["isSigned"]);
    server = std::make_unique<ServerProcess>(port);
    ann->ok("until online signedIn");
    bob->ok("until online signedIn");
    toBoards(*bob, false);
    bob->ok("tap boardButton2");
    bob->ok("invite Ann");
    bob->ok("until mode 7");
    ann->ok("until show screenInvitation");
    const json a = ann->state();
    EXPECT_EQ(a["labels"]["nameText"], "Bob");
    EXPECT_TRUE(a["isSigned"]);
    EXPECT_EQ(a["preferences"]["isSigned"], "1");
    int told = 0;
    for (const json& t : ann->events("toast"))
        told += t["text"] == "SignIn Successful!";
    EXPECT_EQ(told, 1); // the game itself signed in once
}

// The invitation screen finds a friend who is not online by name: the challenge waits for the friend's next
// sign-in, and the card comes then.
TEST_F(Online, AFriendWhoIsNotOnlineIsFoundByNameAndGetsTheChallengeAtTheNextSignIn) {
    const std::filesystem::path bobFolder = keptFolder();
    bob = std::make_unique<Game>(server->url(), "Bob", 22, bobFolder);
    signIn(*bob);
    bob.reset(); // Bob's game is closed; his account stays
    signIn(*ann);
    toBoards(*ann, false);
    ann->ok("tap boardButton1");
    EXPECT_TRUE(ann->run("invite " + std::string(70, 'x')).back().contains("error")); // a name none can have
    ann->ok("invite bob");                                                            // either case
    ann->ok("until online roomProgress");
    EXPECT_EQ(ann->state()["GAME_MODE"], 7);
    bob = std::make_unique<Game>(server->url(), "Bob", 22, bobFolder);
    bob->ok("until show screenInvitation");
    EXPECT_EQ(bob->state()["labels"]["nameText"], "Ann");
    bob->ok("advance 2.5");
    bob->ok("tap acceptInvitationButton");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    EXPECT_EQ(bob->state()["match"]["selectedBoardIndex"], 1);
}

// A game started again on its preferences signs in by itself; the player taps the sign-in control before the
// server's answer has reached the game. The tap joins the sign-in under way: one success, no failure, the
// game signed in exactly when its client is, and a quick match pairs. Also with a server started again,
// which has forgotten the stored token and signs the game in under its name instead.
TEST_F(Online, ASignInTappedDuringTheAutomaticOneJoinsItAndTheGameCanPlay) {
    for (const bool serverRestarted : {false, true}) {
        SCOPED_TRACE(serverRestarted ? "the server forgot the token" : "the server knows the token");
        const std::filesystem::path folder = keptFolder();
        ann = std::make_unique<Game>(server->url(), "Ann", 11, folder);
        signIn(*ann);
        ann.reset();
        if (serverRestarted) {
            bob.reset();
            server = std::make_unique<ServerProcess>();
            bob = std::make_unique<Game>(server->url(), "Bob", 22);
        }
        // No frame has run yet: the automatic sign-in's answer waits for the game's first callback step.
        ann = std::make_unique<Game>(server->url(), "Ann", 12, folder);
        ann->ok("call GoogleRealTimeMultiplayer.actionToSignInButton");
        ann->ok("until toast SignIn Successful!");
        ann->ok("advance 7");
        int succeeded = 0, failed = 0;
        for (const json& t : ann->events("toast")) {
            succeeded += t["text"] == "SignIn Successful!";
            failed += t["text"] == "SignIn Failed!";
        }
        EXPECT_EQ(succeeded, 1);
        EXPECT_EQ(failed, 0);
        const json s = ann->state();
        EXPECT_TRUE(s["isSigned"]);
        EXPECT_EQ(s["authenticated"], s["isSigned"]);
        EXPECT_EQ(s["preferences"]["isSigned"], "1");
        EXPECT_EQ(s["labels"]["textNameInMenu"], "Ann");

        signIn(*bob);
        toBoards(*ann, true);
        toBoards(*bob, true);
        ann->ok("tap boardButton1");
        ann->ok("until online roomProgress");
        bob->ok("tap boardButton1");
        ann->ok("until shown buttonOk");
        bob->ok("until shown buttonOk");
        EXPECT_EQ(ann->state()["labels"]["textOppNameInSearching"], "Bob");
        EXPECT_FALSE(ann->state()["Myprofile"]["isFakePlayer"]);
    }
}

TEST_F(Online, ANameNobodyHasFailsTheChallengeWithoutAnInvitation) {
    signIn(*ann);
    toBoards(*ann, false);
    ann->ok("tap boardButton1");
    ann->ok("invite Zed");
    std::string code;
    for (const json& e : ann->ok("until online error"))
        if (e.value("what", "") == "error") code = e.value("code", "");
    EXPECT_EQ(code, "no_such_player");
    EXPECT_EQ(ann->state()["platformScreen"], "none");
}

// Without a sign-in each challenge fails at once; the multiplayer controller makes a new listener for each
// and destroys the one before, whose failure is still on its way to the game.
TEST(OnlineRequests, TwoChallengesInARowWithoutASignInFailAndTheGameRunsOn) {
    Game g("ws://127.0.0.1:9", "Ann", 1);
    g.ok("call GameController.actionsToChallengeAFriend");
    g.ok("advance 1");
    g.ok("call GameController.resetTheGameModeAsPlayerSearching");
    g.ok("call GameController.resetTheGameModeAsPlayerSearching");
    g.ok("frames 2");
    bool hidden = false;
    for (const json& e : g.events("hide"))
        hidden = hidden || e["name"] == "isInChallenging";
    EXPECT_TRUE(hidden); // the second challenge's failure reached the game
    EXPECT_EQ(g.state()["GAME_MODE"], 8);
}

} // namespace
} // namespace kestrune::online_test
