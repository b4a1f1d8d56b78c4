// The controller's frame duties: labels, the force meter, the dice flight, and rolls in an online match.
#include "HostFixture.hpp"
#include "core/Turns.hpp"

namespace kestrune::testing {

// The labels are written by the frame, not by the change itself, so a frame has to run between
// setting an index and reading its label.
TEST_F(HostTest, PositionLabelsFollowTheCoinsFromTheirFirstStep) {
    boot();
    toMenu();
    startMatch(0, 7);
    waitForPlayersTurn();
    EXPECT_EQ(gc().playerPositionText->text, "0");
    set("opponentCoinIndex", "42");
    host().runFrames(1);
    EXPECT_EQ(gc().mobilePositionText->text, "42");
    EXPECT_EQ(gc().opponentPositionText->text, "42") << "both opponent labels carry the number";
    run("rig dice 1");
    tap("diceButton");
    // Two readings bracket the coin's entry: 0.9 s after the tap it is still off the board and the
    // label holds 0, and by 1.2 s it stands on cell 1.
    advance(0.9);
    EXPECT_EQ(gc().playerPositionText->text, "0") << "a coin off the board keeps its label";
    advance(0.3);
    EXPECT_EQ(gc().playerPositionText->text, "1");
    EXPECT_TRUE(gc().playerTurn->isShown());
    EXPECT_EQ(gc().msgText->text, "Touch me to role dice!");
}

TEST_F(HostTest, TheForceMeterClampsAndTurnsInTheSameFrame) {
    boot();
    toMenu();
    startMatch(0, 7);
    set("fillAmount", "0.995");
    set("isUpForce", "true");
    // A 2 s sweep moves the meter by 1/120, about 0.0083, in a frame of 1/60 s. From 0.995 that
    // would give 1.0033, so reading exactly 1 needs the clamp, and the direction turns in that
    // same frame.
    host().runFrames(1);
    EXPECT_EQ(gc().imgForce->fillAmount, 1.0f);
    EXPECT_FALSE(flag("isUpForce"));
    host().runFrames(1);
    EXPECT_LT(gc().imgForce->fillAmount, 1.0f);
    set("fillAmount", "0.004");
    // The lower end mirrors the upper: 0.004 less 0.0083 falls below zero, is held at 0 and turns
    // the meter upwards.
    host().runFrames(1);
    EXPECT_EQ(gc().imgForce->fillAmount, 0.0f);
    EXPECT_TRUE(flag("isUpForce"));
    // A full sweep takes 2 s.
    advance(1.0);
    EXPECT_NEAR(gc().imgForce->fillAmount, 0.5f, 1e-3f);
}

TEST_F(HostTest, TheDieFliesFromItsStartToAPointSetByTheMeter) {
    boot();
    toMenu();
    startMatch(0, 7);
    waitForPlayersTurn();
    run("rig dice 2");
    set("fillAmount", "0.25");
    tap("diceButton");
    EXPECT_EQ(gc().animDice->localPosition, (platform::Vec3{-640, 0, 0}));
    // The height is read before any frame runs, while the die is still at its start, because the
    // landing height is checked relative to it.
    const float startY = gc().animDice->position().y;
    advance(0.5);
    EXPECT_EQ(gc().imgForce->fillAmount, 0.25f) << "the meter stands still while the die flies";
    advance(0.6);
    EXPECT_EQ(gc().turns().isThrowDice, 2);
    // With the meter at 0.25 the landing x is 130 + 160 = 290. The height is only held to a range,
    // from 100 below the start up to, but not including, 200 above it.
    EXPECT_FLOAT_EQ(gc().animDiceFinal->position().x, 0.25f * 520 + (540 - 380));
    const float dy = gc().animDiceFinal->position().y - startY;
    EXPECT_GE(dy, -100);
    EXPECT_LT(dy, 200);
    // The final faces are indexed from zero, so a rolled 2 shows face 1.
    EXPECT_TRUE(gc().imgDiceFinal[1]->isShown());
    EXPECT_FALSE(gc().animDice->isShown());
    host().runFrames(1);
    EXPECT_NE(gc().imgForce->fillAmount, 0.25f) << "the meter moves again once the die has landed";
}

// A match against a person whose room is there, at the player's first turn.
class OnlineRoll : public HostTest {
  protected:
    // The online state is switched on last, once the player's turn has come, so the next dice tap
    // is the first roll made under it.
    void toThePlayersTurn() {
        boot();
        toMenu();
        startMatch(0, 7);
        waitForPlayersTurn();
        profile().isMultiplayerGame = true;
        profile().isFakePlayer = false;
        session().m_roomLoaded = true;
    }
};

TEST_F(OnlineRoll, IsSentAndWaitsForTheAcknowledgement) {
    toThePlayersTurn();
    // Two sixes are rigged so that the turn stays with the player, which leaves the pending
    // acknowledgement as the reason the second tap is refused.
    run("rig dice 6 6");
    set("fillAmount", "0.5");
    const std::size_t from = mark();
    tap("diceButton");
    auto sent = events("send", from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].e["text"], "RANDOM_NO:6,FORCE:0.5");
    // The size counts two bytes for each character: 21 characters make 42 bytes.
    EXPECT_EQ(sent[0].e["bytes"], 2 * std::string("RANDOM_NO:6,FORCE:0.5").size());
    EXPECT_TRUE(sent[0].e["reliable"]);
    EXPECT_TRUE(flag("isNeedAcknowledgement"));
    advance(5);
    ASSERT_TRUE(ControllerFields::isPlayerTurn(gc())) << "a 6 keeps the turn";
    tap("diceButton");
    const auto toasts = events("toast", from);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].e["text"], "Please wait, because you need acknowledgement from your opponent!");
    EXPECT_EQ(events("roll", from).size(), 1u) << "no second roll before the acknowledgement";
    // The loop covers what was sent after both taps: neither the roll nor the refused tap may send
    // an acknowledgement of the player's own.
    for (const auto& s : events("send", from))
        EXPECT_EQ(s.e["text"].get<std::string>().find("ACKNOWLEDGEMENT"), std::string::npos);
}

// The force goes on the wire as the other phone prints a float: at most 7 significant digits, a capital E
// and a two-digit exponent below 0.0001, no trailing zeros.
TEST_F(OnlineRoll, CarriesItsForceAsTheOtherPhoneWritesIt) {
    const struct {
        const char* fill;
        const char* wire;
    } cases[] = {{"5e-05", "5E-05"},         {"1.5e-06", "1.5E-06"}, {"0.0001", "0.0001"},
                 {"0.1234567", "0.1234567"}, {"0.00012", "0.00012"}, {"1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill);
        // Each case boots afresh, since a roll leaves an acknowledgement pending and the next
        // case's tap would be refused. The meter is then set with no frame before the tap, so the
        // force sent is exactly the value in the table.
        toThePlayersTurn();
        run("rig dice 2");
        set("fillAmount", c.fill);
        const std::size_t from = mark();
        tap("diceButton");
        const auto sent = events("send", from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].e["text"], std::string("RANDOM_NO:2,FORCE:") + c.wire);
    }
}

TEST_F(HostTest, WithoutThePluginTheGameRunsOn) {
    headless::HostOptions options;
    options.noPlugin = true;
    options.keepLog = true;
    boot(options);
    bool bindingLogged = false;
    // Searching backwards from position 0 can match only at the start of the text, so this asks
    // whether a log line begins with the word.
    for (const auto& ev : events("log"))
        bindingLogged |= ev.e["text"].get<std::string>().rfind("Exception:", 0) == 0;
    EXPECT_TRUE(bindingLogged);
    toMenu();
    tap("multiplayerButton");
    EXPECT_TRUE(gc().objCheckInternetPopup->isShown()) << "no plugin, no network";
    tap("checkInternetCloseButton");
    const std::size_t from = mark();
    run("call GameController.isInternet");
    bool nullLogged = false;
    for (const auto& ev : events("log", from))
        nullLogged |= ev.e["text"] == "objNative is nullllll";
    EXPECT_TRUE(nullLogged);
    startMatch(0, 7);
    waitForPlayersTurn();
    // With a multiplayer game and a pending acknowledgement, this tap takes the path that shows a
    // toast when the plugin is there; the last check expects none. Both flags are cleared again
    // before the winning roll.
    profile().isMultiplayerGame = true;
    set("isNeedAcknowledgement", "true");
    tap("diceButton");
    profile().isMultiplayerGame = false;
    set("isNeedAcknowledgement", "false");
    set("playerCoinIndex", "99");
    // From cell 99 a 1 is the exact roll that reaches 100 and wins, so the match can be followed
    // through the result screen and back to the menu.
    run("rig dice 1");
    tap("diceButton");
    advance(5);
    EXPECT_TRUE(gc().screenWon->isShown());
    tap("wonMenuButton");
    advance(1.5);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    // No mark is passed here, so both checks cover the whole run from boot, not just the last
    // roll.
    EXPECT_TRUE(events("plugin").empty());
    EXPECT_TRUE(events("toast").empty());
}

} // namespace kestrune::testing
