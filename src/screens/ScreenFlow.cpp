// Screen flow: the entry operation of every mode, the timed start sequence and the ways out of a game.
#include "screens/ScreenFlow.hpp"

#include "ads/AdsScript.hpp"
#include "core/BoardStatistics.hpp"
#include "core/MatchSetup.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "multiplayer/OnlineGlue.hpp"
#include "state/Myprofile.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kestrune {

using platform::flagText;

// Looks up the delayed operations once by name. Calls is filled by position and its members share
// one type, so this list must keep the order of the struct; two swapped entries would still
// compile and run the wrong operation.
ScreenFlow::ScreenFlow(GameController& gc, OnlineGlue& online)
    : gc_(gc), online_(online), engine_(gc.engine()),
      session_(gc.session()), calls_{gc.operation("resetTheGameModeAsSplash"),
                                     gc.operation("resetTheGameModeAsMainMenu"),
                                     gc.operation("showTheInterstialAd"),
                                     gc.operation("hideItNow"),
                                     gc.operation("restAfterSlidingBack"),
                                     gc.operation("showInvitation")} {}

// The stored key tells a first start from later ones. Later starts hide the privacy policy and go
// on to the splash after 3 seconds; a first start only writes the key and schedules nothing, so
// the logo stays until another operation moves on.
void ScreenFlow::resetTheGameModeAsLogo() {
    auto& prefs = engine_.host.preferences;
    if (prefs.hasKey("isFirstTimeFinished")) {
        gc_.screenLogoPrivacyPolicy->hide();
        engine_.calls.invoke(calls_.resetTheGameModeAsSplash, 3.0);
    } else {
        prefs.setInt("isFirstTimeFinished", 1);
    }
    for (SceneObject* o :
         {gc_.objGameConnectionLostPopup, gc_.objCheckInternetPopup, gc_.objSigninPopup, gc_.objExitPopup,
          gc_.screenSplash, gc_.screenMainMenu, gc_.screenMultiplayerSelection, gc_.screenPlayerSearching,
          gc_.screenSettings, gc_.screenHelp, gc_.screenAbout, gc_.screenBoardSelection,
          gc_.screenCoinSelection, gc_.objGamePlay, gc_.screenLose, gc_.screenWon})
        o->hide();
    gc_.screenLogo->show();
    gc_.screenInvitation->hide();
    gc_.objChatting->hide();
    gc_.objChatIncomeMsgPanel->hide();
    gc_.setMode(GameController::LOGO);
    gc_.objCurrentScreen = gc_.screenLogo;
}

// Second step of the timed start: the main menu is due 3 seconds after this, so about 6 seconds
// after the logo on a start that skips the policy.
void ScreenFlow::resetTheGameModeAsSplash() {
    hideTheCurrentScreen();
    gc_.objCurrentScreen = gc_.screenSplash;
    showTheCurrentScreen();
    gc_.setMode(GameController::SPLASH);
    engine_.calls.invoke(calls_.resetTheGameModeAsMainMenu, 3.0);
    gc_.adsScript->showBannerAd();
    gc_.adsScript->requestInterstitialAd();
}

// Works as a request that cannot be lost: during a slide it schedules itself again every 2 seconds
// until the change is possible. The match is stopped at once in both cases, while the screen, the
// mode and the room change only when the request is served.
void ScreenFlow::resetTheGameModeAsMainMenu() {
    engine_.log.debug(std::string("isScreenChanging = ") + flagText(session_.isScreenChanging));
    // The match, and what came for the screens being left, end with the request, served now or later.
    gc_.setup().stopTheMatch();
    online_.dropWhatIsHeld();
    if (session_.isScreenChanging) {
        engine_.calls.invoke(calls_.resetTheGameModeAsMainMenu, 2.0);
    } else {
        // Requests put off earlier are served by this entry; none of them may land after it.
        engine_.calls.cancel(calls_.resetTheGameModeAsMainMenu);
        if (gc_.objNative) gc_.objNative->releaseTheWakeLock();
        gc_.googleMultiplayerScript->stopTheTimer();
        session_.isScreenChanging = true;
        gc_.settingScript->stopTheRollingDiceSound();
        // Must come before objCurrentScreen is reassigned below, since that pointer is what shows
        // that a card is being left.
        if (gc_.objCurrentScreen == gc_.screenInvitation) gc_.googleMultiplayerScript->declineTheCardLeft();
        // Only the splash leads forward to the menu; from every other mode the menu is a return,
        // so the backward pair goBack and comeAgain is used. In both branches the old screen is
        // sent off before objCurrentScreen names the new one.
        if (gc_.GAME_MODE == GameController::SPLASH) {
            hideTheCurrentScreen();
            gc_.objCurrentScreen = gc_.screenMainMenu;
            showTheCurrentScreen();
        } else {
            goBack();
            gc_.objCurrentScreen = gc_.screenMainMenu;
            comeAgain();
        }
        gc_.setMode(GameController::MAIN_MENU);
        gc_.adsScript->showBannerAd();
        gc_.settingScript->playBackgroundMusic();
        session_.profile.isMultiplayerGame = false;
        session_.profile.isFakePlayer = false;
        // Drawn anew on each served entry, with 5 as the least value: a draw of 3 gives 8.
        session_.profile.fakeTimer = engine_.random.range(0, 10) + 5;
        gc_.googleMultiplayerScript->leaveTheRoom();
        gc_.isInChallenging->hide();
    }
    // These last two lines also run when the entry was put off. The sleep setting undoes the
    // neverSleep set on entering multiplayer.
    gc_.setup().isConfirmed = false;
    engine_.scene.display.sleepTimeout = platform::Display::systemSetting;
}

// A refused change is dropped, not retried as the main menu's is. The flag is raised here and not
// lowered here, so further changes are refused until the slide is over. The old screen has to be
// hidden before objCurrentScreen is replaced, because the hide and show helpers take no screen
// argument.
void ScreenFlow::forwardChangeTo(SceneObject* screen, int mode) {
    if (session_.isScreenChanging) return;
    session_.isScreenChanging = true;
    hideTheCurrentScreen();
    gc_.objCurrentScreen = screen;
    showTheCurrentScreen();
    gc_.setMode(mode);
    gc_.adsScript->showBannerAd();
}

void ScreenFlow::resetTheGameModeAsSettings() {
    forwardChangeTo(gc_.screenSettings, GameController::SETTINGS);
}

void ScreenFlow::resetTheGameModeAsHelp() {
    engine_.log.debug(std::string("isScreenChanging help 000===") + flagText(session_.isScreenChanging));
    forwardChangeTo(gc_.screenHelp, GameController::HELP);
}

void ScreenFlow::resetTheGameModeAsAbout() {
    forwardChangeTo(gc_.screenAbout, GameController::ABOUT);
}

void ScreenFlow::resetTheGameModeAsBoardSelection() {
    showTheBoardLengths();
    forwardChangeTo(gc_.screenBoardSelection, GameController::BOARD_SELECTION);
}

void ScreenFlow::showTheBoardLengths() {
    // The shorter list sets the limit, so a board without a label, or a label without a board, is
    // passed over.
    const std::size_t n = std::min(gc_.boards.size(), gc_.boardLengthTexts.size());
    for (std::size_t i = 0; i < n; ++i) {
        platform::Label* label = gc_.boardLengthTexts[i];
        // A label that already has text was solved on an earlier visit, which keeps the costly
        // part to one run per board.
        if (!label || !label->text.empty()) continue;
        const MatchExpectation e = matchExpectation(gc_.boards[i]->boardPositions);
        char line[96];
        // The two escaped bytes are a middle dot in UTF-8, and the space after them ends the hex
        // escape. With 23.46 turns and 150 seconds the second line reads 23.5 turns and 2.5 min.
        std::snprintf(line, sizeof line, "Average match:\n%.1f turns \xC2\xB7 %.1f min", e.turns,
                      e.seconds / 60);
        label->text = line;
    }
}

// Tags are text, so the indices are compared as text, with -1 meaning none. With coin 2 chosen and
// coin 4 played last, only 2 is marked; with nothing chosen, only 4 is shown as previous.
void ScreenFlow::markTheChosenCoin() {
    const std::string chosen = std::to_string(session_.selectedCoinIndex);
    const std::string last = std::to_string(gc_.setup().lastPlayedCoinIndex);
    for (platform::Button* b : gc_.coinButtons) {
        b->style.marked = session_.selectedCoinIndex != -1 && b->tag == chosen;
        // Until a coin is chosen, the one of the last match is shown as such.
        b->style.previous =
            session_.selectedCoinIndex == -1 && gc_.setup().lastPlayedCoinIndex != -1 && b->tag == last;
    }
}

// The connection is tested before the sign-in, so a player who lacks both sees the internet popup
// first. Either popup leaves the current screen and mode as they are.
void ScreenFlow::resetTheGameModeAsMultiplayer() {
    gc_.isInChallenging->hide();
    if (!gc_.checkTheInternet()) {
        gc_.settingScript->playButtonClick();
        gc_.objCheckInternetPopup->show();
        return;
    }
    if (!session_.isSigned) {
        gc_.settingScript->playButtonClick();
        gc_.objSigninPopup->show();
        return;
    }
    engine_.scene.display.sleepTimeout = platform::Display::neverSleep;
    forwardChangeTo(gc_.screenMultiplayerSelection, GameController::MULTIPLAYER_SELECTION);
}

// The flags must be set before a board is tapped: isMultiplayerGame sends that tap to the player
// search, and isQuickPlay then picks between a quick match and an invitation.
void ScreenFlow::actionsToQuickplay() {
    session_.profile.isMultiplayerGame = true;
    session_.profile.isFakePlayer = false;
    session_.profile.isQuickPlay = true;
    resetTheGameModeAsBoardSelection();
}

void ScreenFlow::actionsToChallengeAFriend() {
    session_.profile.isMultiplayerGame = true;
    session_.profile.isFakePlayer = false;
    session_.profile.isQuickPlay = false;
    resetTheGameModeAsBoardSelection();
}

void ScreenFlow::resetTheGameModeAsPlayerSearching() {
    gc_.setup().isConfirmed = false;
    gc_.setup().isConfirmedCoin = false;
    gc_.waitTextInPlayersearching->hide();
    if (gc_.objNative) gc_.objNative->acquireTheWakeLock();
    if (!session_.isScreenChanging) {
        if (session_.profile.isQuickPlay) {
            gotoPlayerSearchingScreen();
            gc_.googleMultiplayerScript->CreateQuickMatch();
        } else {
            // While this notice is shown the board buttons ignore taps, so a second board cannot
            // be picked during the invitation.
            gc_.isInChallenging->show();
            gc_.googleMultiplayerScript->CreateWithInvitationScreen();
            // The flag was already down at the test above, so this line matters only if the call
            // before it raised the flag.
            session_.isScreenChanging = false;
        }
    }
    gc_.setup().isConfirmed = false;
    gc_.setup().isConfirmedCoin = false;
}

// Raises isScreenChanging without testing it, so the caller has to make sure that no slide is
// running.
void ScreenFlow::gotoPlayerSearchingScreen() {
    if (gc_.objNative) gc_.objNative->acquireTheWakeLock();
    gc_.isInChallenging->hide();
    session_.profile.opponentImageUrl.clear();
    gc_.buttonOk->hide();
    gc_.searchingText->show();
    gc_.waitTextInPlayersearching->hide();
    gc_.imgOppPhotoInSearching->picture = engine_.host.assets.loadImage("photo");
    gc_.imgPhotoInSearching->picture = session_.profile.imageTexture2D;
    gc_.textNameInMenu->text = session_.profile.userName;
    gc_.textNameInSearching->text = session_.profile.userName;
    gc_.textOppNameInSearching->text = "Opponent Name";
    gc_.setup().isConfirmed = false;
    session_.isScreenChanging = true;
    hideTheCurrentScreen();
    gc_.objCurrentScreen = gc_.screenPlayerSearching;
    showTheCurrentScreen();
    gc_.setMode(GameController::PLAYER_SEARCHING);
    gc_.adsScript->showBannerAd();
    // The start value and the cleared stop flag are set before the countdown begins. An invitation
    // card that covers this screen saves what is left of the 100.
    session_.timer = 100;
    session_.isStopTimer = false;
    gc_.googleMultiplayerScript->startConnectionTimer();
}

void ScreenFlow::resetTheGameModeAsCoinSelection() {
    // OK pressed while a screen slides takes effect when the slide ends, once however often it is pressed.
    if (session_.isScreenChanging) {
        online_.holdTheOkPress();
        return;
    }
    gc_.setup().isConfirmedCoin = false;
    gc_.waitTextInCoinSelection->hide();
    // The coin buttons take a tap only while this is -1, so without the reset a choice from an
    // earlier match would block them.
    session_.selectedCoinIndex = -1;
    session_.selectedOpponentCoinIndex = -1;
    markTheChosenCoin();
    // With isConfirmed still false, our message goes out first and the player stays on the
    // searching screen with OK hidden. With it already true, the flag is used up, the answer is
    // sent and the coin screen opens at once. Local games and fake players skip all this.
    if (session_.profile.isMultiplayerGame && !session_.profile.isFakePlayer) {
        // Ready handshake with a real opponent: wait on the searching screen until its ready message.
        if (!gc_.setup().isConfirmed) {
            gc_.buttonOk->hide();
            gc_.waitTextInPlayersearching->show();
            gc_.opponentLink->sendTheData("CONFIRMED:1");
            return;
        }
        gc_.setup().isConfirmed = false;
        gc_.opponentLink->sendTheData("CONFIRMED:1");
    }
    forwardChangeTo(gc_.screenCoinSelection, GameController::COIN_SELECTION);
}

void ScreenFlow::leaveTheRooom() {
    gc_.objGameConnectionLostPopup->hide();
    resetTheGameModeAsMainMenu();
    engine_.calls.invoke(calls_.showTheInterstialAd, 1.0);
}

void ScreenFlow::goFromGamePlay() {
    // Once the game has been left, a second tap of the result screen's button while it slides away does
    // nothing.
    if (gc_.GAME_MODE != GameController::GAME_PLAY) return;
    engine_.log.debug("==================goFromGamePlay=================");
    gc_.settingScript->stopTheWinSound();
    gc_.settingScript->stopTheLoseSound();
    resetTheGameModeAsMainMenu();
    // An entry served at once has already cleared isMultiplayerGame, so this branch is taken only
    // when the menu was put off by a slide. Each path schedules the ad once, a second later.
    if (session_.profile.isMultiplayerGame)
        leaveTheRooom();
    else
        engine_.calls.invoke(calls_.showTheInterstialAd, 1.0);
}

// A mode outside 0 to GAME_PLAY throws std::out_of_range here, a negative one included, since it
// turns into a huge index.
void ScreenFlow::setBackKey(int mode, platform::OperationRef action) {
    backKey_.at(static_cast<std::size_t>(mode)) = action;
}

// The range test comes before the unchecked array access. A mode with no action set does nothing.
void ScreenFlow::frameBackKey() {
    const int mode = gc_.GAME_MODE;
    if (!engine_.backKeyDown() || mode < 0 || mode > GameController::GAME_PLAY) return;
    if (const platform::OperationRef& action = backKey_[static_cast<std::size_t>(mode)]) action();
}

void ScreenFlow::backFromMainMenu() {
    if (gc_.objExitPopup->isShown() || gc_.objSigninPopup->isShown() || gc_.objCheckInternetPopup->isShown())
        closeThePopup();
    else
        showTheExitPopup();
}

// An online game is not left directly: the first press opens the popup, and further presses do
// nothing while it is shown.
void ScreenFlow::backFromGamePlay() {
    if (!session_.profile.isMultiplayerGame)
        goFromGamePlay();
    else if (!gc_.objGameConnectionLostPopup->isShown())
        gc_.objGameConnectionLostPopup->show();
}

void ScreenFlow::exitTheGame() {
    engine_.host.device.quit();
}

void ScreenFlow::showTheInterstialAd() {
    gc_.adsScript->showInterstitialAd();
}

} // namespace kestrune
