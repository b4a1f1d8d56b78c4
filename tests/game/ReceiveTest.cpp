// The receive path in virtual time: a message handed to the room listener as the platform would, dropped
// outside the room or from anyone else, and acted on by the screen shown; a roll that comes during the last
// move waits for its end.
#include "HostFixture.hpp"
#include "core/MatchSetup.hpp"
#include "multiplayer/WireCodec.hpp"

namespace kestrune::testing {
namespace {

class Receive : public HostTest {
  protected:
    void SetUp() override {
        boot();
        toMenu();
        session().m_roomLoaded = true;
        session().opponentParticipantId = "them";
    }
    void deliver(const std::string& text, bool reliable = true, const std::string& from = "them") {
        host().game().multiplayer().listener->onRealTimeMessageReceived(reliable, from, wire::GetBytes(text));
    }
    // An online match against a person on board 0 in which the opponent moves first.
    void onlineMatch() {
        profile().isMultiplayerGame = true;
        profile().isFakePlayer = false;
        profile().MY_TEAM = profile().TEAM_B;
        session().selectedBoardIndex = 0;
        session().selectedCoinIndex = 3;
        session().selectedOpponentCoinIndex = 4;
        gc().resetTheGamePlay();
        advance(1);
    }
    void toSearching() {
        session().isSigned = true;
        tap("multiplayerButton");
        advance(1);
        tap("quickPlayButton");
        advance(1);
        tap("boardButton1");
        advance(1);
    }
    std::vector<Event> rolls(std::size_t from) { return events("roll", from); }
};

TEST_F(Receive, ARollPlaysForTheOpponentWithTheSendersForceAndIsAcknowledgedWhenTheDiceLand) {
    onlineMatch();
    const std::size_t from = mark();
    deliver("RANDOM_NO:4,FORCE:0.5");
    ASSERT_EQ(rolls(from).size(), 1u);
    EXPECT_EQ(rolls(from)[0].e["side"], "opponent");
    EXPECT_EQ(rolls(from)[0].e["number"], 4);
    EXPECT_FLOAT_EQ(gc().imgForce->fillAmount, 0.5f);
    const auto received = events("receive", from);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].e["bytes"], 42);
    advance(1.2);
    const auto sent = events("send", from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].e["text"], "ACKNOWLEDGEMENT:1");
}

TEST_F(Receive, ARollDuringTheLastMoveIsHeldAndPlayedTheMomentThatMoveEnds) {
    onlineMatch();
    run("set opponentCoinIndex 10");
    const std::size_t from = mark();
    deliver("RANDOM_NO:6,FORCE:0.25"); // a six: the opponent rolls again
    advance(1.5);                      // the coin walks
    deliver("RANDOM_NO:2,FORCE:0.75");
    EXPECT_EQ(rolls(from).size(), 1u) << "held while the six's move runs";
    // The six's move: 1 s of flight, six steps of 0.7 s, then the change of turn 1 s later.
    double turnChange = 0;
    for (int i = 0; i < 60 * 20 && rolls(from).size() < 2; ++i) {
        host().runFrames(1);
        turnChange = now();
    }
    ASSERT_EQ(rolls(from).size(), 2u);
    EXPECT_EQ(rolls(from)[1].e["number"], 2);
    EXPECT_EQ(rolls(from)[1].e["side"], "opponent");
    EXPECT_FALSE(flag("isPlayerTurn"));
    EXPECT_GT(turnChange, rolls(from)[0].t + 1 + 6 * 0.7);
    EXPECT_FLOAT_EQ(gc().imgForce->fillAmount, 0.75f);
}

TEST_F(Receive, MessagesOutsideTheRoomFromAnyoneElseOrNotOfTheFormatAreDropped) {
    onlineMatch();
    const struct {
        const char* what;
        std::string text;
        bool inRoom;
        std::string from;
    } cases[] = {
        {"before the room connected", "RANDOM_NO:3,FORCE:0.5", false, "them"},
        {"from another participant", "RANDOM_NO:3,FORCE:0.5", true, "someone"},
        {"a roll of nine", "RANDOM_NO:9,FORCE:0.5", true, "them"},
        {"a roll without force", "RANDOM_NO:3", true, "them"},
        {"a force past one", "RANDOM_NO:3,FORCE:2", true, "them"},
        {"a roll that is not a number", "RANDOM_NO:three,FORCE:0.5", true, "them"},
        {"a field without a colon", "RANDOM_NO", true, "them"},
    };
    for (const auto& c : cases) {
        session().m_roomLoaded = c.inRoom;
        const std::size_t from = mark();
        deliver(c.text, true, c.from);
        advance(0.1);
        EXPECT_TRUE(rolls(from).empty()) << c.what;
        EXPECT_FALSE(flag("isInMoving")) << c.what;
    }
    // An odd number of bytes is not a message of this game.
    session().m_roomLoaded = true;
    const std::size_t from = mark();
    auto bytes = wire::GetBytes("RANDOM_NO:3,FORCE:0.5");
    bytes.push_back(0);
    host().game().multiplayer().listener->onRealTimeMessageReceived(true, "them", bytes);
    EXPECT_TRUE(rolls(from).empty());
}

TEST_F(Receive, TheSearchTakesTheProfileAndReadyButNotACoinAndTheCoinSelectionOnlyACoin) {
    toSearching();
    deliver("CONFIRMED_COIN:5");
    EXPECT_EQ(session().selectedOpponentCoinIndex, 0);
    EXPECT_FALSE(gc().setup().isConfirmedCoin);
    deliver("URL:http://127.0.0.1:9/avatars/p7.bmp,NAME:Zed:Lee");
    EXPECT_EQ(profile().opponentImageUrl, "http://127.0.0.1:9/avatars/p7.bmp");
    EXPECT_EQ(gc().textOppNameInSearching->text, "Zed");
    advance(0.1);
    // The headless host downloads nothing: the default photo, and the OK control all the same.
    EXPECT_EQ(profile().opponentImageTexture2D->name, "photo");
    EXPECT_TRUE(gc().buttonOk->isShown());
    deliver("CONFIRMED:1");
    EXPECT_TRUE(gc().setup().isConfirmed);

    // In the coin selection a profile or a ready message is ignored, and a coin is taken.
    tap("buttonOk");
    advance(1);
    ASSERT_EQ(gc().GAME_MODE, GameController::COIN_SELECTION);
    gc().setup().isConfirmed = false;
    deliver("URL:http://other,NAME:Other");
    deliver("CONFIRMED:1");
    EXPECT_EQ(gc().textOppNameInSearching->text, "Zed");
    EXPECT_FALSE(gc().setup().isConfirmed);
    deliver("CONFIRMED_COIN:22");
    EXPECT_FALSE(gc().setup().isConfirmedCoin) << "there is no coin 22";
    deliver("CONFIRMED_COIN:5");
    EXPECT_EQ(session().selectedOpponentCoinIndex, 5);
    EXPECT_TRUE(gc().setup().isConfirmedCoin);
}

TEST_F(Receive, AChatPhraseShowsOnlyDuringTheGameAndABurstKeepsThePanelUp) {
    deliver("Hello!", false);
    EXPECT_FALSE(gc().objChatIncomeMsgPanel->isShown() && gc().objGamePlay->isShown());
    onlineMatch();
    const double first = now();
    deliver("Hello!", false);
    EXPECT_TRUE(gc().objChatIncomeMsgPanel->isShown());
    advance(5);
    deliver("Thanks!", false);
    EXPECT_EQ(gc().incomingMsgText->text, "Thanks!");
    advance(first + 15.9 - now());
    EXPECT_TRUE(gc().objChatIncomeMsgPanel->isShown());
    advance(0.2);
    EXPECT_FALSE(gc().objChatIncomeMsgPanel->isShown()) << "gone 16 s after the first of two phrases";
}

} // namespace
} // namespace kestrune::testing
