// The screen flow: the start sequence, the main menu's guard and retry, the multiplayer control's tests,
// the back key in every mode, popups and the slides.
#include "HostFixture.hpp"
#include "core/MatchSetup.hpp"

#include <fstream>
#include <set>

namespace kestrune::testing {

namespace {
// Drives the booted game through taps, the back key and direct operation calls, then reads back
// the mode, the shown objects, the scheduled calls and the recorded events. Time passes only when
// a test advances it, so a check made right after a tap sees the change still under way, and one
// made a second later sees it finished. Horizontal positions tell where a slide stands: on the
// 1080-wide screen 540 is at rest. The flag isScreenChanging guards a running change, and several
// tests tap or set it deliberately to meet that guard. Tests that loop over cases boot and tear
// down a game for each.
float x(const platform::SceneObject* o) {
    return o->position().x;
}
} // namespace

TEST_F(HostTest, ALaterStartShowsTheLogoThenTheSplashThenTheMenu) {
    boot();
    EXPECT_EQ(gc().GAME_MODE, GameController::LOGO);
    EXPECT_FALSE(gc().screenLogoPrivacyPolicy->isShown());
    // Together with the 0.1 s below this brackets the change at 3 s: still the logo at 2.95 s, the
    // splash at 3.05 s.
    advance(2.95);
    EXPECT_EQ(gc().GAME_MODE, GameController::LOGO);
    // Marked just before the change, so the two ad calls found are those made on entering the
    // splash. Their order is checked too.
    const std::size_t splash = mark();
    advance(0.1);
    EXPECT_EQ(gc().GAME_MODE, GameController::SPLASH);
    const auto ads = events("ad", splash);
    ASSERT_EQ(ads.size(), 2u);
    EXPECT_EQ(ads[0].e["call"], "showBanner");
    EXPECT_EQ(ads[1].e["call"], "requestInterstitial");
    advance(3.0);
    // The menu follows the splash, so it comes in from the right.
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    // One full width to the right of rest: the slide has not moved the screen yet. The check
    // therefore hangs on the exact times advanced above.
    EXPECT_FLOAT_EQ(x(gc().screenMainMenu), 1080 + 540);
    advance(0.7);
    EXPECT_FLOAT_EQ(x(gc().screenMainMenu), 540);
    EXPECT_FALSE(gc().screenSplash->isShown());
    EXPECT_FALSE(session().isScreenChanging);
}

TEST_F(HostTest, TheFirstStartWaitsOnThePrivacyPanel) {
    boot({}, /*laterStart=*/false);
    // Read from disk before any time passes and before Continue is tapped, so the mark does not
    // depend on the player accepting. A missing key reads as 0 and fails.
    std::ifstream stored(prefsDir() / "preferences.json");
    EXPECT_EQ(json::parse(stored).value("isFirstTimeFinished", 0), 1) << "stored at once";
    // Ten times as long as the logo stays on a later start, so no timer is moving the game on.
    advance(30);
    EXPECT_EQ(gc().GAME_MODE, GameController::LOGO);
    EXPECT_TRUE(gc().screenLogoPrivacyPolicy->isVisible());
    tap("privacyPolicyLinkButton");
    ASSERT_EQ(events("openURL").size(), 1u);
    tap("privacyContinueButton");
    // No frame is run after the tap: Continue changes the mode at once.
    EXPECT_EQ(gc().GAME_MODE, GameController::SPLASH);
    // Covers the 3 s of the splash and the menu's slide.
    advance(4);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    EXPECT_FALSE(gc().screenLogoPrivacyPolicy->isVisible()) << "the panel left with the logo";
}

TEST_F(HostTest, TheMenuComesBackFromTheLeft) {
    boot();
    toMenu();
    tap("settingsButton");
    advance(1);
    ASSERT_EQ(gc().GAME_MODE, GameController::SETTINGS);
    run("back");
    // The back key takes effect when a frame is run, so the tests here run one after pressing it.
    host().runFrames(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    // The left start is 1620 away from rest, while the right start at 1620 is only 1080 away. The
    // two are not mirror images.
    EXPECT_FLOAT_EQ(x(gc().screenMainMenu), -1080);
    advance(0.7);
    EXPECT_FLOAT_EQ(x(gc().screenMainMenu), 540);
    EXPECT_FALSE(gc().screenSettings->isShown());
}

TEST_F(HostTest, AMenuRequestDuringAChangeIsRetriedEveryTwoSeconds) {
    boot();
    toMenu();
    // No time is advanced after this tap, so the help screen's change is still running when the
    // menu is requested.
    tap("helpButton");
    // This flag and the sleep setting are put in the wrong state first, to show that a deferred
    // request resets both although the mode stays.
    gc().setup().isConfirmed = true;
    engine().scene.display.sleepTimeout = platform::Display::neverSleep;
    const double t0 = now();
    run("call GameController.resetTheGameModeAsMainMenu");
    EXPECT_EQ(gc().GAME_MODE, GameController::HELP) << "deferred while the help screen slides in";
    EXPECT_FALSE(gc().setup().isConfirmed);
    EXPECT_EQ(engine().scene.display.sleepTimeout, platform::Display::systemSetting);
    // Gives the due time of the scheduled retry, counted from the first request. With none
    // scheduled it gives -1, which fails the comparisons below.
    auto pendingMenu = [&] {
        for (const auto& p : engine().calls.pending())
            if (p.operation.name() == "resetTheGameModeAsMainMenu") return p.due - t0;
        return -1.0;
    };
    // Scheduled in the same instant as t0 was taken, so the delay is exact.
    EXPECT_NEAR(pendingMenu(), 2.0, 1e-9);
    // A change still running at the retry defers it by another 2 s.
    advance(1.9);
    set("isScreenChanging", "true");
    advance(0.2);
    EXPECT_EQ(gc().GAME_MODE, GameController::HELP);
    // The second retry is counted from the frame in which the first one ran, so the due time may
    // be late by up to a frame, about 0.017 s.
    EXPECT_NEAR(pendingMenu(), 4.0, 0.02);
    set("isScreenChanging", "false");
    // Reaches 4.1 s, just past the second retry.
    advance(2.0);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
}

TEST_F(HostTest, EveryMenuEntryDrawsANewFakeTimer) {
    boot();
    // The starting value lies outside the drawn range of 5 to 14, so the first pass of the loop
    // also proves that the first menu entry drew.
    EXPECT_EQ(profile().fakeTimer, 15);
    toMenu();
    std::set<int> drawn;
    for (int i = 0; i < 25; ++i) {
        EXPECT_GE(profile().fakeTimer, 5);
        EXPECT_LE(profile().fakeTimer, 14);
        drawn.insert(profile().fakeTimer);
        tap("aboutButton");
        advance(1);
        run("back");
        advance(1);
    }
    // Ten values are possible. Asking for four different ones in 25 draws rules out a fixed value
    // without depending on the exact sequence.
    EXPECT_GT(drawn.size(), 3u);
}

TEST_F(HostTest, TheMultiplayerControlTestsTheNetworkBeforeTheSignIn) {
    // With no network the internet popup is expected whether or not the player is signed in, which
    // shows the order of the two tests.
    const struct {
        bool offline, signedIn;
        const char* popup;
    } cases[] = {{true, false, "objCheckInternetPopup"},
                 {true, true, "objCheckInternetPopup"},
                 {false, false, "objSigninPopup"},
                 {false, true, nullptr}};
    for (const auto& c : cases) {
        headless::HostOptions options;
        options.offline = c.offline;
        boot(options);
        toMenu();
        // Set directly, because signing in through the headless host's services fails.
        session().isSigned = c.signedIn;
        const std::size_t from = mark();
        tap("multiplayerButton");
        // The click sounds once in every case, also when the tap only raises a popup.
        EXPECT_EQ(plays(SettingScript::click, from), 1);
        // The null test comes first because a std::string must not be built from a null pointer.
        // For that case both popups are expected to stay hidden.
        EXPECT_EQ(gc().objCheckInternetPopup->isShown(),
                  c.popup && std::string(c.popup) == "objCheckInternetPopup");
        EXPECT_EQ(gc().objSigninPopup->isShown(), c.popup && std::string(c.popup) == "objSigninPopup");
        advance(1);
        EXPECT_EQ(gc().GAME_MODE,
                  c.popup ? GameController::MAIN_MENU : GameController::MULTIPLAYER_SELECTION);
        // Passing both tests also keeps the display awake. A menu request gives the setting back
        // to the system.
        if (!c.popup) {
            EXPECT_EQ(engine().scene.display.sleepTimeout, platform::Display::neverSleep);
        }
        TearDown();
    }
}

TEST_F(HostTest, SigningInWithoutAServerFailsAndSignsOut) {
    boot();
    toMenu();
    tap("multiplayerButton");
    ASSERT_TRUE(gc().objSigninPopup->isShown());
    tap("signinPopupSignInButton");
    EXPECT_FALSE(gc().objSigninPopup->isShown());
    // The popup closes with the tap, but the refusal arrives only in the next frame.
    host().runFrames(1);
    const auto toasts = events("toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].e["text"], "SignIn Failed!");
    EXPECT_FALSE(session().isSigned);
    // The signed-out state must be stored as well, and the preference is kept as the text "0", not
    // as a number.
    EXPECT_EQ(host().state()["preferences"]["isSigned"], "0");
    // Name and photo fall back to the defaults shown to a player who is not signed in.
    EXPECT_EQ(gc().textNameInMenu->text, "My Name");
    EXPECT_EQ(gc().imgPhotoInMenu->picture->name, "photo");
}

TEST_F(HostTest, QuickPlayChoiceSurvivesTheMenu) {
    boot();
    toMenu();
    session().isSigned = true;
    const std::size_t from = mark();
    tap("multiplayerButton");
    // Tapped with no time in between, so the second tap falls into the change started by the
    // first.
    tap("multiplayerButton");
    advance(1);
    int slides = 0;
    // The banner request made on a screen change serves as the count of changes: a second change
    // would add another.
    for (const auto& ev : events("ad", from))
        slides += ev.e["call"] == "showBanner";
    EXPECT_EQ(slides, 1) << "two quick taps change the screen once";
    EXPECT_EQ(gc().objCurrentScreen, gc().screenMultiplayerSelection);
    tap("quickPlayButton");
    advance(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::BOARD_SELECTION);
    EXPECT_TRUE(profile().isMultiplayerGame);
    EXPECT_TRUE(profile().isQuickPlay);
    run("back");
    advance(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    // Returning to the menu clears the multiplayer choice but leaves the quick play choice as it
    // was.
    EXPECT_FALSE(profile().isMultiplayerGame);
    EXPECT_TRUE(profile().isQuickPlay);
}

TEST_F(HostTest, ABoardTapDuringAChangeDoesNothing) {
    boot();
    toMenu();
    tap("singlePlayerButton");
    // The board selection is still sliding in. If this tap were taken, the 2 s below would be
    // enough to show the coin selection instead.
    tap("boardButton0");
    advance(2);
    EXPECT_EQ(gc().GAME_MODE, GameController::BOARD_SELECTION);
}

// Where each mode is reached from the main menu at rest, for the back key.
void reach(headless::HeadlessHost& host, int mode) {
    auto tap = [&](const char* c) {
        // A refused tap ends only this lambda, and the rest of the route still runs. The caller's
        // check of the mode then stops the test.
        auto refused = host.tap(c);
        ASSERT_FALSE(refused) << *refused;
    };
    // Steps within a route are a second apart, since a tap during a change would be ignored. A
    // mode without a case stays at the main menu.
    switch (mode) {
    case GameController::SETTINGS:
        tap("settingsButton");
        break;
    case GameController::HELP:
        tap("helpButton");
        break;
    case GameController::ABOUT:
        tap("aboutButton");
        break;
    case GameController::BOARD_SELECTION:
        tap("singlePlayerButton");
        break;
    case GameController::COIN_SELECTION:
        tap("singlePlayerButton");
        host.advance(1);
        tap("boardButton1");
        break;
    case GameController::MULTIPLAYER_SELECTION:
        // Without this the multiplayer control would open the sign-in popup instead of the
        // selection.
        host.game().session().isSigned = true;
        tap("multiplayerButton");
        break;
    case GameController::PLAYER_SEARCHING:
        host.game().session().isSigned = true;
        tap("multiplayerButton");
        host.advance(1);
        tap("quickPlayButton");
        host.advance(1);
        tap("boardButton0");
        break;
    case GameController::GAME_PLAY:
        tap("singlePlayerButton");
        host.advance(1);
        tap("boardButton0");
        host.advance(1);
        tap("coinButton4");
        break;
    }
    // Lets the last screen come to rest before the back key is tried on it.
    host.advance(1);
}

TEST_F(HostTest, TheBackKeyInEveryMode) {
    const struct {
        int mode;
        // In the last two modes the back key is expected to do nothing, so the mode stays the
        // same. The match in GAME_PLAY is against the mobile and is left straight away.
        int after; // the mode after the back key
    } cases[] = {
        {GameController::SETTINGS, GameController::MAIN_MENU},
        {GameController::HELP, GameController::MAIN_MENU},
        {GameController::ABOUT, GameController::MAIN_MENU},
        {GameController::BOARD_SELECTION, GameController::MAIN_MENU},
        {GameController::COIN_SELECTION, GameController::MAIN_MENU},
        {GameController::GAME_PLAY, GameController::MAIN_MENU},
        {GameController::MULTIPLAYER_SELECTION, GameController::MULTIPLAYER_SELECTION},
        {GameController::PLAYER_SEARCHING, GameController::PLAYER_SEARCHING},
    };
    for (const auto& c : cases) {
        boot();
        toMenu();
        reach(host(), c.mode);
        ASSERT_EQ(gc().GAME_MODE, c.mode);
        run("back");
        host().runFrames(1);
        // Leaving for the menu asks for an interstitial 1 s later.
        double interstitialIn = -1;
        // Looked up before time is advanced, because the call would have run and left the list 1.5
        // s later. The value -1 means that none was scheduled.
        for (const auto& p : engine().calls.pending())
            if (p.operation.name() == "showTheInterstialAd") interstitialIn = p.due - now();
        advance(1.5);
        EXPECT_EQ(gc().GAME_MODE, c.after) << "back in mode " << c.mode;
        if (c.after == GameController::MAIN_MENU) {
            EXPECT_FLOAT_EQ(x(gc().screenMainMenu), 540);
            // The tolerance is a little more than one frame, as the key takes effect somewhere
            // within the frame just run.
            EXPECT_NEAR(interstitialIn, 1.0, 0.02) << "mode " << c.mode;
        } else {
            EXPECT_EQ(interstitialIn, -1) << "mode " << c.mode;
        }
        TearDown();
    }
}

TEST_F(HostTest, TheBackKeyDoesNothingOnTheLogoAndTheSplash) {
    boot();
    run("back");
    host().runFrames(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::LOGO);
    // The splash lasts from about 3 s to 6 s, so this lands inside it.
    advance(3.5);
    ASSERT_EQ(gc().GAME_MODE, GameController::SPLASH);
    run("back");
    host().runFrames(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::SPLASH);
    // On the main menu the same key would open this popup.
    EXPECT_FALSE(gc().objExitPopup->isShown());
}

TEST_F(HostTest, TheBackKeyOnTheMenuOpensAndClosesPopups) {
    boot();
    toMenu();
    run("back");
    host().runFrames(1);
    EXPECT_TRUE(gc().objExitPopup->isShown());
    // The refused tap names what covers the control, so the error text shows that the popup was
    // the reason.
    EXPECT_NE(run("tap settingsButton")["error"].get<std::string>().find("objExitPopup"), std::string::npos)
        << "a control under the popup cannot be touched";
    run("back");
    host().runFrames(1);
    EXPECT_FALSE(gc().objExitPopup->isShown());

    // The player is not signed in here, so this raises the sign-in popup.
    tap("multiplayerButton");
    ASSERT_TRUE(gc().objSigninPopup->isShown());
    run("back");
    host().runFrames(1);
    EXPECT_FALSE(gc().objSigninPopup->isShown());
    // One press does one thing: it must not close this popup and open the exit popup as well.
    EXPECT_FALSE(gc().objExitPopup->isShown()) << "the back key closed the sign-in popup instead";

    run("back");
    host().runFrames(1);
    tap("exitConfirmButton");
    EXPECT_EQ(events("exit").size(), 1u);
    // Leaving is recorded as a request on the host, so the test can go on and check it.
    EXPECT_TRUE(host().quitRequested());
}

TEST_F(HostTest, TheBackKeyAgainstTheFakeOpponentRaisesTheConnectionLostPopup) {
    boot();
    toMenu();
    startMatch(0, 7);
    // The match is started against the mobile and turned into one against the fake opponent by
    // these two flags, which avoids the whole search.
    profile().isMultiplayerGame = true;
    profile().isFakePlayer = true;
    run("back");
    host().runFrames(1);
    // The popup comes up over the running game. The mode changes only once its control is tapped.
    EXPECT_EQ(gc().GAME_MODE, GameController::GAME_PLAY);
    EXPECT_TRUE(gc().objGameConnectionLostPopup->isShown());
    run("back");
    host().runFrames(1);
    EXPECT_TRUE(gc().objGameConnectionLostPopup->isShown()) << "only its own control closes it";
    // The popup covers the game's controls too, so the dice cannot be rolled under it.
    EXPECT_TRUE(run("tap diceButton").contains("error"));
    tap("connectionLostButton");
    advance(1.5);
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
    EXPECT_FALSE(gc().objGameConnectionLostPopup->isShown());
}

TEST_F(HostTest, AnOddWidthRestsScreensOnTheRoundedHalf) {
    headless::HostOptions options;
    // Half of 1081 is 540.5, which must come to 540 and not 541. The start on the right is then
    // 1081 + 540 = 1621.
    options.width = 1081;
    boot(options);
    advance(3.0);
    // One more frame after the 3 s makes sure the splash has been entered, while its slide is
    // still at the starting place.
    host().runFrames(1);
    ASSERT_EQ(gc().GAME_MODE, GameController::SPLASH);
    EXPECT_FLOAT_EQ(x(gc().screenSplash), 1621);
    advance(1);
    EXPECT_FLOAT_EQ(x(gc().screenSplash), 540);
}

TEST_F(HostTest, TheMenuSlidOffAndOnInOneChangeEndsAtRest) {
    boot();
    toMenu();
    // The menu is both the screen that leaves and the one that enters, so two slides work on the
    // same object. It must end shown and centred, not hidden as the one that left.
    run("call GameController.resetTheGameModeAsMainMenu");
    advance(1);
    EXPECT_TRUE(gc().screenMainMenu->isShown());
    EXPECT_FLOAT_EQ(x(gc().screenMainMenu), 540);
    EXPECT_FALSE(session().isScreenChanging);
    // A further change shows that the guard was released: with the flag stuck this tap would have
    // no effect.
    tap("settingsButton");
    advance(1);
    EXPECT_EQ(gc().GAME_MODE, GameController::SETTINGS);
}

} // namespace kestrune::testing
