// Settings and sound: the stored flags, their controls, and the guard of every sound.
#include "HostFixture.hpp"

namespace kestrune::testing {

// These tests check how the stored flags reach the session, how the setting controls change them,
// and which flag guards which sound. Flags are set through stored preferences, by tapping
// controls, or directly on the session when only a guard matters. Results are seen in two ways:
// recorded play, stop and vibrate events tell what happened since a mark, while a channel's state
// tells what is sounding now. A clip that has run out still counts as a play but no longer sounds.
class Sound : public HostTest {
  protected:
    SettingScript& st() { return host().game().settings(); }
    bool sounding(int channel) { return st().channel(channel)->isPlaying(); }
};

TEST_F(Sound, AFirstRunTurnsEverythingOnAndStartsTheMusic) {
    boot({}, false);
    EXPECT_TRUE(session().isSoundOn);
    EXPECT_TRUE(session().isMusicOn);
    EXPECT_TRUE(session().isVibrationOn);
    // A control is named for what it does, not for the present state: soundOff is shown while
    // sound is on.
    for (auto* off : {st().soundOff, st().musicOff, st().vibrationOff})
        EXPECT_TRUE(off->isShown());
    for (auto* on : {st().soundOn, st().musicOn, st().vibrationOn})
        EXPECT_FALSE(on->isShown());
    EXPECT_EQ(plays(SettingScript::click), 1);
    EXPECT_EQ(plays(SettingScript::music), 1);
    EXPECT_TRUE(sounding(SettingScript::music));
}

TEST_F(Sound, StoredValuesOtherThanOneReadAsOff) {
    // Only 1 reads as on. The values 2 and -1 lie on either side of it and both give off, while
    // Vibration at 1 shows that the file was read.
    boot({}, true, R"({"isFirstTimeFinished": 1, "Sound": 2, "Music": -1, "Vibration": 1})");
    EXPECT_FALSE(session().isSoundOn);
    EXPECT_FALSE(session().isMusicOn);
    EXPECT_TRUE(session().isVibrationOn);
    EXPECT_TRUE(st().soundOn->isShown());
    EXPECT_FALSE(st().soundOff->isShown());
    EXPECT_EQ(plays(SettingScript::click), 0);
    EXPECT_EQ(plays(SettingScript::music), 0);
}

TEST_F(Sound, TheSettingControlsStoreAndAnswerWithAClick) {
    boot();
    toMenu();
    tap("settingsButton");
    advance(1);
    // Taken once the settings are open, so the click that opened them is not counted.
    std::size_t from = mark();
    tap("soundOff");
    EXPECT_EQ(host().state()["preferences"]["Sound"], 0);
    EXPECT_FALSE(st().soundOff->isShown());
    EXPECT_TRUE(st().soundOn->isShown());
    EXPECT_EQ(plays(SettingScript::click, from), 0) << "sound is already off when the click is tried";
    from = mark();
    tap("soundOn");
    EXPECT_EQ(host().state()["preferences"]["Sound"], 1);
    // The flag is turned on before the click is tried, so this tap is heard, unlike the one that
    // turned sound off.
    EXPECT_EQ(plays(SettingScript::click, from), 1);

    ASSERT_TRUE(sounding(SettingScript::music));
    from = mark();
    tap("musicOff");
    EXPECT_FALSE(sounding(SettingScript::music));
    EXPECT_EQ(events("stop", from).size(), 1u);
    tap("musicOn");
    EXPECT_TRUE(sounding(SettingScript::music));
    from = mark();
    tap("musicOff");
    tap("musicOn");
    tap("vibrationOff");
    EXPECT_FALSE(session().isVibrationOn);
    // The single play comes from musicOn after the mark; the vibrationOff tap that follows must
    // not add a second.
    EXPECT_EQ(plays(SettingScript::music, from), 1) << "music that already plays is not restarted";
}

TEST_F(Sound, TheSnakeBiteVibratesWhateverTheSoundFlag) {
    // Each flag is off once while the other is on, so a guard reading the wrong flag fails. For
    // {false, true} the bite gives no snakeKick play but one vibration.
    const struct { bool sound, vibration; } cases[] = {{false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        boot();
        session().isSoundOn = c.sound;
        session().isVibrationOn = c.vibration;
        const std::size_t from = mark();
        st().playSnakeKickSound();
        EXPECT_EQ(plays(SettingScript::snakeKick, from), c.sound ? 1 : 0);
        EXPECT_EQ(events("vibrate", from).size(), c.vibration ? 1u : 0u);
        st().playLadderMoveSound();
        st().playWinSound();
        // Counts from the same mark as before, so a vibration from the ladder or win sound would
        // raise the number.
        EXPECT_EQ(events("vibrate", from).size(), c.vibration ? 1u : 0u) << "only the snake vibrates";
        TearDown();
    }
}

TEST_F(Sound, AStepIsSilentWhileASlideOrClimbSounds) {
    boot();
    std::size_t from = mark();
    st().playSnakeKickSound();
    st().playCoinMovementSound();
    // Sound is on here, so the silence comes from the slide's clip still playing, not from the
    // flag.
    EXPECT_EQ(plays(SettingScript::coinMove, from), 0);
    advance(2.0); // the slide's clip has run out
    st().playLadderMoveSound();
    st().playCoinMovementSound();
    EXPECT_EQ(plays(SettingScript::coinMove, from), 0);
    advance(2.0);
    st().playCoinMovementSound();
    // Still counted from the first mark: the two steps refused earlier were dropped, not kept to
    // be played later.
    EXPECT_EQ(plays(SettingScript::coinMove, from), 1);
}

TEST_F(Sound, AWinStopsTheMusicOnlyWhenSoundIsOn) {
    boot();
    ASSERT_TRUE(sounding(SettingScript::music));
    // With sound off, the win call must do nothing at all; stopping the music first would leave
    // the game silent although music is still on.
    session().isSoundOn = false;
    st().playWinSound();
    EXPECT_TRUE(sounding(SettingScript::music));
    EXPECT_FALSE(sounding(SettingScript::win));
    session().isSoundOn = true;
    // The half with sound on uses the lose sound, which stops the music in the same way.
    st().playLoseSound();
    EXPECT_FALSE(sounding(SettingScript::music));
    EXPECT_TRUE(sounding(SettingScript::lose));
    st().stopTheAllSound();
    EXPECT_FALSE(sounding(SettingScript::lose));
}

TEST_F(Sound, TheDiceLoopEndsWhenStoppedAndLoopsAgainWhenPlayed) {
    boot();
    toMenu();
    startMatch(0, 7);
    // Dice idle and no roll allowed to start, so that nothing but the calls below touches the loop.
    set("isThrowDice", "-1");
    set("isInMoving", "true");
    st().playRollingDiceSound();
    advance(5);
    EXPECT_TRUE(sounding(SettingScript::rollingDice)) << "the dice clip loops";
    const std::size_t from = mark();
    st().stopTheRollingDiceSound();
    const auto stops = events("stop", from);
    ASSERT_EQ(stops.size(), 1u) << "the end of the loop is reported";
    EXPECT_EQ(stops[0].e["channel"], SettingScript::rollingDice);
    EXPECT_FALSE(sounding(SettingScript::rollingDice));
    // Stopping also clears the channel's loop setting, so the next play has to set it again; the
    // five seconds after that play check that it does.
    EXPECT_FALSE(st().channel(SettingScript::rollingDice)->loop);
    st().playRollingDiceSound();
    advance(5);
    EXPECT_TRUE(sounding(SettingScript::rollingDice));
    // Outside game play every frame stops it.
    gc().setMode(GameController::MAIN_MENU);
    // One frame in the menu is enough to stop the loop and also to clear the isInMoving flag set
    // by hand above.
    host().runFrames(1);
    EXPECT_FALSE(sounding(SettingScript::rollingDice));
    EXPECT_FALSE(flag("isInMoving"));
}

} // namespace kestrune::testing
