// Online play where the order of things decides: a match left while its roll plays, messages and the OK
// control during a slide, the ready handshake, a tap repeated while its action runs, and the countdowns of
// the search and the invitation card. The opponent is scripted: its messages are handed to the room
// listener at exact moments of the virtual clock, as the platform would hand them.
#include "HostFixture.hpp"
#include "core/MatchSetup.hpp"
#include "multiplayer/WireCodec.hpp"

#include <set>

namespace kestrune::testing {
namespace {

class OnlineTiming : public HostTest {
  protected:
    void SetUp() override {
        boot();
        toMenu();
        session().isSigned = true;
    }
    GoogleRealTimeMultiplayer& multiplayer() { return host().game().multiplayer(); }
    void deliver(const std::string& text) {
        multiplayer().listener->onRealTimeMessageReceived(true, "them", wire::GetBytes(text));
    }
    void roomConnects() {
        multiplayer().listener->onRoomConnected(true);
        session().m_roomLoaded = true;
        session().opponentParticipantId = "them";
    }
    // An online match against a person on a board, the opponent moving first; the game view at rest.
    void onlineMatch(int board = 0) {
        roomConnects();
        profile().isMultiplayerGame = true;
        profile().isFakePlayer = false;
        profile().MY_TEAM = profile().TEAM_B;
        session().selectedBoardIndex = board;
        session().selectedCoinIndex = 3;
        session().selectedOpponentCoinIndex = 4;
        gc().resetTheGamePlay();
        advance(1);
    }
    // From the main menu to the searching screen of a quick match or a challenge, the slide begun.
    void startSearching(bool quick = true) {
        tap("multiplayerButton");
        advance(1);
        tap(quick ? "quickPlayButton" : "challengeButton");
        advance(1);
        tap("boardButton1");
    }
    // The searching screen at rest with a connected room whose opponent's photo is in.
    void searchingWithOpponent() {
        startSearching();
        advance(1);
        roomConnects();
        gc().LoadOpponentImage("http://127.0.0.1:9/photo.bmp");
        advance(0.1);
        ASSERT_TRUE(gc().buttonOk->isShown());
    }
    int sent(const std::string& text, std::size_t from) const {
        int n = 0;
        for (const auto& e : events("send", from))
            n += e.e["text"] == text;
        return n;
    }
    std::vector<int> opponentCells(std::size_t from) const {
        std::vector<int> cells;
        for (const auto& e : events("cell", from))
            if (e.e["side"] == "opponent") cells.push_back(e.e["cell"]);
        return cells;
    }
    void invitation(const std::string& id, int board = 2) {
        platform::Invitation inv;
        inv.invitationId = id;
        inv.variant = 200 + board;
        inv.inviter.participantId = "p-" + id;
        inv.inviter.displayName = "Zed";
        multiplayer().OnInvitationReceived(inv, false);
    }
};

// The opponent's roll plays while the player leaves; the next match starts at once with the opponent to
// move. Nothing of the old roll may move a coin, flip the turn or roll for anyone in the new match.
TEST_F(OnlineTiming, AMatchLeftWhileARollPlaysLeavesNothingOfItToTheNextMatch) {
    const struct {
        const char* how;
        bool online;
    } ways[] = {{"online, through the connection-lost popup", true}, {"single player, the back key", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        if (way.online) {
            onlineMatch(2);
            run("set opponentCoinIndex 28");
            deliver("RANDOM_NO:5,FORCE:0.5"); // 28 + 5 = 33, the foot of a ladder on this board
            advance(2.5);
            run("back");
            advance(0.1);
            ASSERT_TRUE(gc().objGameConnectionLostPopup->isShown());
            tap("connectionLostButton");
        } else {
            startMatch(2, 5);
            waitForPlayersTurn();
            run("set playerCoinIndex 28");
            run("rig dice 5");
            tap("diceButton");
            advance(2.5);
            run("back");
            advance(0.1);
        }
        ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
        advance(0.8);
        const std::size_t from = mark();
        onlineMatch(2);
        ASSERT_FALSE(flag("isPlayerTurn")) << "the opponent moves first";
        advance(10);
        for (int cell : opponentCells(from))
            EXPECT_EQ(cell, -1) << "the old roll moved a coin of the new match";
        for (const auto& e : events("cell", from))
            EXPECT_EQ(e.e["cell"], -1) << e.e.dump();
        EXPECT_FALSE(flag("isPlayerTurn")) << "the old roll's change of turn reached the new match";
        EXPECT_FALSE(flag("isInMoving"));
        EXPECT_TRUE(events("roll", from).empty()) << "nobody rolls before the opponent's roll comes";
        for (const auto& p : engine().calls.pending())
            EXPECT_NE(p.operation.name(), "changeTheTurn");
        gc().leaveTheRooom();
        advance(3);
    }
}

TEST_F(OnlineTiming, ACoinThatComesWhileTheSearchingScreenSlidesOutIsKept) {
    searchingWithOpponent();
    deliver("CONFIRMED:1");
    tap("buttonOk"); // the opponent was ready: on to the coin selection
    advance(0.3);
    ASSERT_TRUE(gc().screenPlayerSearching->isShown()) << "still sliding out";
    deliver("CONFIRMED_COIN:5");
    advance(0.6);
    EXPECT_EQ(session().selectedOpponentCoinIndex, 5);
    EXPECT_TRUE(gc().setup().isConfirmedCoin);
    const std::size_t from = mark();
    tap("coinButton3");
    EXPECT_EQ(sent("CONFIRMED_COIN:3", from), 1);
    advance(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::GAME_PLAY) << "both coins are known: the game starts";
}

// Paired at once: the opponent's ready message and the player's OK both come while the searching screen
// is still sliding in.
TEST_F(OnlineTiming, OKPressedWhileTheSearchingScreenSlidesInTakesEffectWhenTheSlideEnds) {
    startSearching();
    advance(0.2);
    roomConnects();
    const std::size_t from = mark();
    deliver("CONFIRMED:1");
    gc().buttonOk->show();
    tap("buttonOk");
    EXPECT_EQ(gc().GAME_MODE, GameController::PLAYER_SEARCHING);
    tap("buttonOk");
    advance(2);
    EXPECT_EQ(gc().GAME_MODE, GameController::COIN_SELECTION);
    EXPECT_EQ(sent("CONFIRMED:1", from), 1) << "one ready message answers the opponent's";
}

// Both have pressed OK; the opponent's ready message comes, then more of them while this side slides on.
TEST_F(OnlineTiming, TheReadyHandshakeAnswersOnceWhateverComesWhileItSlides) {
    searchingWithOpponent();
    const std::size_t from = mark();
    tap("buttonOk");
    ASSERT_TRUE(gc().waitTextInPlayersearching->isShown());
    deliver("CONFIRMED:1");
    advance(0.2);
    deliver("CONFIRMED:1");
    deliver("CONFIRMED:1");
    advance(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::COIN_SELECTION);
    EXPECT_EQ(sent("CONFIRMED:1", from), 2) << "the player's own and the one answering the opponent's";
}

TEST_F(OnlineTiming, ASecondTapOfTheResultScreensMenuButtonDoesNotThrowThePlayerOutLater) {
    startMatch(0, 7);
    waitForPlayersTurn();
    run("set playerCoinIndex 99");
    run("rig dice 1");
    tap("diceButton");
    for (int i = 0; i < 60 * 10 && !gc().screenWon->isShown(); ++i)
        host().runFrames(1);
    ASSERT_TRUE(gc().screenWon->isShown());
    advance(3);
    tap("wonMenuButton");
    advance(0.3);
    (void)host().tap("wonMenuButton"); // while the game slides away
    advance(1);
    ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    tap("singlePlayerButton");
    advance(1);
    tap("boardButton0");
    advance(10);
    EXPECT_EQ(gc().GAME_MODE, GameController::COIN_SELECTION);
    for (const auto& p : engine().calls.pending())
        EXPECT_NE(p.operation.name(), "resetTheGameModeAsMainMenu");
}

TEST_F(OnlineTiming, AnAcceptedInvitationsSearchIsEndedByTheRoomItFinds) {
    invitation("i1");
    advance(3);
    tap("acceptInvitationButton");
    advance(5);
    roomConnects();
    advance(120);
    EXPECT_EQ(gc().GAME_MODE, GameController::PLAYER_SEARCHING) << "the room is there: the search is over";
    for (const auto& t : events("toast"))
        EXPECT_NE(t.e["text"], "No opponents found!");
}

// The accepted card slides away over the searching screen; a tap on its decline control meanwhile answers
// nothing: the search goes on, shown, counting down to its room.
TEST_F(OnlineTiming, TheDeclineControlOfACardAlreadyAcceptedDoesNothing) {
    invitation("i1");
    advance(3);
    tap("acceptInvitationButton");
    const std::size_t from = mark();
    tap("declineInvitationButton");
    advance(3);
    EXPECT_TRUE(gc().screenPlayerSearching->isShown());
    EXPECT_EQ(gc().objCurrentScreen, gc().screenPlayerSearching);
    EXPECT_FALSE(gc().screenInvitation->isShown());
    for (const auto& e : events("services", from))
        EXPECT_NE(e.e["call"], "declineInvitation");
    const int count = session().timer;
    advance(5);
    EXPECT_LT(session().timer, count) << "the search still counts down";
    roomConnects();
    EXPECT_EQ(gc().GAME_MODE, GameController::PLAYER_SEARCHING);
}

TEST_F(OnlineTiming, ACardThatComesSoonAfterADeclineCountsDownOnceASecond) {
    invitation("i1");
    advance(2.1); // just after a step: the next comes 0.9 s later
    tap("declineInvitationButton");
    advance(0.4);
    invitation("i2");
    const int start = session().timer;
    advance(10);
    EXPECT_EQ(session().timer, start - 10);
}

TEST_F(OnlineTiming, ACardDeclinedBeforeItsSecondShowingStaysClosed) {
    invitation("i1");
    advance(0.5);
    tap("declineInvitationButton");
    advance(3);
    EXPECT_FALSE(gc().screenInvitation->isShown());
    EXPECT_EQ(gc().objCurrentScreen, gc().screenMainMenu);
}

// A card comes over a quick-match search and is left to run out, or declined: the search counts on and
// ends as a search does, with the fake opponent.
TEST_F(OnlineTiming, ASearchUnderACardCountsOnToItsFakeOpponent) {
    for (const bool declined : {false, true}) {
        SCOPED_TRACE(declined ? "declined" : "run out");
        profile().fakeTimer = 10;
        startSearching();
        advance(5);
        invitation(declined ? "i2" : "i1");
        ASSERT_TRUE(gc().screenInvitation->isShown());
        if (declined) {
            advance(3);
            tap("declineInvitationButton");
        } else {
            advance(61);
        }
        ASSERT_TRUE(gc().screenPlayerSearching->isShown());
        advance(100);
        EXPECT_TRUE(profile().isFakePlayer) << "the search ends with its fake opponent";
        EXPECT_TRUE(gc().buttonOk->isShown());
        gc().resetTheGameModeAsMainMenu();
        advance(3);
    }
}

// The fake opponent has been chosen and OK not yet pressed when a friend's card comes and is accepted: the
// friend's room is played as a room with a person, with the ready handshake, not as a fake match.
TEST_F(OnlineTiming, AFriendAcceptedWhileAFakeOpponentWaitsIsPlayedAsAPerson) {
    profile().fakeTimer = 10;
    startSearching();
    advance(95);
    ASSERT_TRUE(profile().isFakePlayer);
    invitation("i1");
    advance(3);
    tap("acceptInvitationButton");
    EXPECT_FALSE(profile().isFakePlayer);
    advance(5);
    roomConnects();
    EXPECT_FALSE(profile().isFakePlayer);
    EXPECT_EQ(gc().textOppNameInSearching->text, "Opponent Name") << "no fake name for the friend";
    gc().LoadOpponentImage("http://127.0.0.1:9/photo.bmp");
    advance(0.1);
    const std::size_t from = mark();
    tap("buttonOk");
    advance(2);
    EXPECT_EQ(sent("CONFIRMED:1", from), 1) << "the friend hears the ready handshake";
    EXPECT_EQ(gc().GAME_MODE, GameController::PLAYER_SEARCHING) << "waiting for the friend's answer";
}

// An address of the opponent's photo came during the search: the fake opponent's stock photo gives way to
// that download when it ends (here it fails, which gives the default photo); without one the stock photo
// stays.
TEST_F(OnlineTiming, TheFakeOpponentTakesThePhotoOfAnAddressThatCameDuringTheSearch) {
    for (const bool address : {false, true}) {
        SCOPED_TRACE(address ? "an address came" : "no address");
        startSearching();
        advance(1);
        if (address) profile().opponentImageUrl = "http://127.0.0.1:9/avatars/p7.bmp";
        gc().playAsFakePlayer();
        ASSERT_TRUE(profile().opponentImageTexture2D);
        EXPECT_EQ(profile().opponentImageTexture2D->name.rfind("fakePlayer_", 0), 0u);
        const std::string stock = profile().opponentImageTexture2D->name;
        advance(0.5);
        EXPECT_EQ(profile().opponentImageTexture2D->name, address ? "photo" : stock);
        EXPECT_EQ(gc().imgOppPhotoInSearching->picture, profile().opponentImageTexture2D);
        EXPECT_TRUE(gc().buttonOk->isShown());
        gc().resetTheGameModeAsMainMenu();
        advance(3);
    }
}

// The back key leaves a card that covers a screen it acts on: the card slides away with that screen and its
// invitation is declined; it never comes back frozen over the main menu.
TEST_F(OnlineTiming, ACardLeftByTheBackKeyIsDeclinedAndStaysClosed) {
    tap("settingsButton");
    advance(1);
    invitation("i1");
    advance(0.5);
    const std::size_t from = mark();
    run("back");
    advance(3);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    EXPECT_FALSE(gc().screenInvitation->isShown());
    EXPECT_EQ(gc().objCurrentScreen, gc().screenMainMenu);
    int declined = 0;
    for (const auto& e : events("services", from))
        declined += e.e["call"] == "declineInvitation";
    EXPECT_EQ(declined, 1);
    advance(70);
    EXPECT_FALSE(gc().screenInvitation->isShown());
    EXPECT_TRUE(gc().screenMainMenu->isShown());
    // A later card counts down as a card does.
    invitation("i2");
    const int start = session().timer;
    advance(5);
    EXPECT_EQ(session().timer, start - 5);
}

// The result screens keep their shown flag on the game view after it is left; the next search's room
// ending must still bring up the connection-lost popup, the only way out of the searching screen.
TEST_F(OnlineTiming, AfterAWonMatchTheNextRoomsEndStillShowsTheConnectionLostPopup) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "the app paused" : "the opponent's connection lost");
        onlineMatch();
        profile().MY_TEAM = profile().TEAM_A;
        run("set isPlayerTurn true");
        run("set playerCoinIndex 99");
        run("rig dice 1");
        tap("diceButton");
        advance(3);
        ASSERT_TRUE(gc().screenWon->isShown());
        tap("wonMenuButton");
        advance(1);
        ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
        searchingWithOpponent();
        if (pause) {
            run("pause");
            advance(0.1);
            run("resume");
        } else {
            multiplayer().listener->onPeersDisconnected({"them"});
        }
        advance(0.1);
        EXPECT_TRUE(gc().objGameConnectionLostPopup->isShown());
        tap("connectionLostButton");
        advance(3);
    }
}

TEST_F(OnlineTiming, NothingIsSentIntoARoomWhoseOpponentIsGone) {
    onlineMatch();
    deliver("RANDOM_NO:3,FORCE:0.5");
    multiplayer().listener->onPeersDisconnected({"them"});
    const std::size_t from = mark();
    advance(5);
    EXPECT_TRUE(gc().objGameConnectionLostPopup->isShown());
    EXPECT_TRUE(events("send", from).empty()) << "no acknowledgement into the ended room";
}

TEST_F(OnlineTiming, TheScreenChangeGuardIsLoggedUnderItsOwnName) {
    headless::HostOptions options;
    options.keepLog = true;
    boot(options);
    toMenu();
    tap("helpButton");
    advance(1);
    run("back");
    advance(1);
    startMatch(0, 7);
    std::set<std::string> lines;
    for (const auto& e : events("log"))
        lines.insert(e.e.value("text", ""));
    for (const char* line : {"isScreenChanging help 000===False", "isScreenChanging = False",
                             "isScreenChanging===False", "selectedCoinIndex====7"})
        EXPECT_EQ(lines.count(line), 1u) << line;
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {

// Each countdown says what it counts beside its number, and the OK control says what it is for while it is
// shown; the seed's labels keep their texts.
TEST_F(OnlineTiming, TheCountdownsAndTheOkControlSayWhatTheyAreFor) {
    auto visible = [this](const char* name) { return engine().scene.find(name)->isVisible(); };
    startSearching();
    advance(1.5);
    const json s = host().state();
    EXPECT_EQ(s["labels"]["timerToConnectionCaption"], "seconds left to find an opponent");
    EXPECT_EQ(s["labels"]["timerToConnection"], "98");
    EXPECT_TRUE(visible("timerToConnection"));
    EXPECT_TRUE(visible("timerToConnectionCaption"));
    EXPECT_FALSE(gc().buttonOk->isShown());
    EXPECT_FALSE(visible("buttonOkHint"));
    roomConnects();
    gc().LoadOpponentImage("http://127.0.0.1:9/photo.bmp");
    advance(0.1);
    ASSERT_TRUE(gc().buttonOk->isShown());
    EXPECT_TRUE(visible("buttonOkHint"));
    EXPECT_EQ(host().state()["labels"]["buttonOkHint"], "Press OK when you are ready to play");
    EXPECT_EQ(host().state()["labels"]["buttonOkCaption"], "OK");

    invitation("card");
    advance(2.5);
    EXPECT_TRUE(visible("timerToInvitationCaption"));
    EXPECT_EQ(host().state()["labels"]["timerToInvitationCaption"], "seconds left to answer");
    const std::string count = host().state()["labels"]["timerToInvitation"];
    EXPECT_TRUE(count == "58" || count == "57") << count;
}

} // namespace kestrune::testing
