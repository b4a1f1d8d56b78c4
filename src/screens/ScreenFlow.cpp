// Screen flow: the entry operation of every mode, the timed start sequence and the ways out of a game.
#include "core/GameController.hpp"

#include "ads/AdsScript.hpp"
#include "core/BoardStatistics.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "state/Myprofile.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kestrune {

using platform::flagText;

void GameController::resetTheGameModeAsLogo() {
    auto& prefs = engine_.host.preferences;
    if (prefs.hasKey("isFirstTimeFinished")) {
        screenLogoPrivacyPolicy->hide();
        engine_.calls.invoke(calls_.resetTheGameModeAsSplash, 3.0);
    } else {
        prefs.setInt("isFirstTimeFinished", 1);
    }
    for (SceneObject* o :
         {objGameConnectionLostPopup, objCheckInternetPopup, objSigninPopup, objExitPopup, screenSplash,
          screenMainMenu, screenMultiplayerSelection, screenPlayerSearching, screenSettings, screenHelp,
          screenAbout, screenBoardSelection, screenCoinSelection, objGamePlay, screenLose, screenWon})
        o->hide();
    screenLogo->show();
    screenInvitation->hide();
    objChatting->hide();
    objChatIncomeMsgPanel->hide();
    setMode(LOGO);
    objCurrentScreen = screenLogo;
}

void GameController::resetTheGameModeAsSplash() {
    hideTheCurrentScreen();
    objCurrentScreen = screenSplash;
    showTheCurrentScreen();
    setMode(SPLASH);
    engine_.calls.invoke(calls_.resetTheGameModeAsMainMenu, 3.0);
    adsScript->showBannerAd();
    adsScript->requestInterstitialAd();
}

void GameController::resetTheGameModeAsMainMenu() {
    engine_.log.debug(std::string("isScreenChanging = ") + flagText(session_.isScreenChanging));
    // The match, and what came for the screens being left, end with the request, served now or later.
    stopTheMatch();
    heldForSlide.clear();
    if (session_.isScreenChanging) {
        engine_.calls.invoke(calls_.resetTheGameModeAsMainMenu, 2.0);
    } else {
        // Requests put off earlier are served by this entry; none of them may land after it.
        engine_.calls.cancel(calls_.resetTheGameModeAsMainMenu);
        if (objNative) objNative->releaseTheWakeLock();
        googleMultiplayerScript->stopTheTimer();
        session_.isScreenChanging = true;
        settingScript->stopTheRollingDiceSound();
        if (objCurrentScreen == screenInvitation) googleMultiplayerScript->declineTheCardLeft();
        if (GAME_MODE == SPLASH) {
            hideTheCurrentScreen();
            objCurrentScreen = screenMainMenu;
            showTheCurrentScreen();
        } else {
            goBack();
            objCurrentScreen = screenMainMenu;
            comeAgain();
        }
        setMode(MAIN_MENU);
        adsScript->showBannerAd();
        settingScript->playBackgroundMusic();
        session_.profile.isMultiplayerGame = false;
        session_.profile.isFakePlayer = false;
        session_.profile.fakeTimer = engine_.random.range(0, 10) + 5;
        googleMultiplayerScript->leaveTheRoom();
        isInChallenging->hide();
    }
    isConfirmed = false;
    engine_.scene.display.sleepTimeout = platform::Display::systemSetting;
}

void GameController::forwardChangeTo(SceneObject* screen, int mode) {
    if (session_.isScreenChanging) return;
    session_.isScreenChanging = true;
    hideTheCurrentScreen();
    objCurrentScreen = screen;
    showTheCurrentScreen();
    setMode(mode);
    adsScript->showBannerAd();
}

void GameController::resetTheGameModeAsSettings() {
    forwardChangeTo(screenSettings, SETTINGS);
}

void GameController::resetTheGameModeAsHelp() {
    engine_.log.debug(std::string("isScreenChanging help 000===") + flagText(session_.isScreenChanging));
    forwardChangeTo(screenHelp, HELP);
}

void GameController::resetTheGameModeAsAbout() {
    forwardChangeTo(screenAbout, ABOUT);
}

void GameController::resetTheGameModeAsBoardSelection() {
    showTheBoardLengths();
    forwardChangeTo(screenBoardSelection, BOARD_SELECTION);
}

void GameController::showTheBoardLengths() {
    const std::size_t n = std::min(boards.size(), boardLengthTexts.size());
    for (std::size_t i = 0; i < n; ++i) {
        platform::Label* label = boardLengthTexts[i];
        if (!label || !label->text.empty()) continue;
        const MatchExpectation e = matchExpectation(boards[i]->boardPositions);
        char line[96];
        std::snprintf(line, sizeof line, "Average match:\n%.1f turns \xC2\xB7 %.1f min", e.turns,
                      e.seconds / 60);
        label->text = line;
    }
}

void GameController::markTheChosenCoin() {
    const std::string chosen = std::to_string(session_.selectedCoinIndex);
    const std::string last = std::to_string(lastPlayedCoinIndex);
    for (platform::Button* b : coinButtons) {
        b->style.marked = session_.selectedCoinIndex != -1 && b->tag == chosen;
        // Until a coin is chosen, the one of the last match is shown as such.
        b->style.previous = session_.selectedCoinIndex == -1 && lastPlayedCoinIndex != -1 && b->tag == last;
    }
}

void GameController::resetTheGameModeAsMultiplayer() {
    isInChallenging->hide();
    if (!checkTheInternet()) {
        settingScript->playButtonClick();
        objCheckInternetPopup->show();
        return;
    }
    if (!session_.isSigned) {
        settingScript->playButtonClick();
        objSigninPopup->show();
        return;
    }
    engine_.scene.display.sleepTimeout = platform::Display::neverSleep;
    forwardChangeTo(screenMultiplayerSelection, MULTIPLAYER_SELECTION);
}

void GameController::actionsToQuickplay() {
    session_.profile.isMultiplayerGame = true;
    session_.profile.isFakePlayer = false;
    session_.profile.isQuickPlay = true;
    resetTheGameModeAsBoardSelection();
}

void GameController::actionsToChallengeAFriend() {
    session_.profile.isMultiplayerGame = true;
    session_.profile.isFakePlayer = false;
    session_.profile.isQuickPlay = false;
    resetTheGameModeAsBoardSelection();
}

void GameController::resetTheGameModeAsPlayerSearching() {
    isConfirmed = false;
    isConfirmedCoin = false;
    waitTextInPlayersearching->hide();
    if (objNative) objNative->acquireTheWakeLock();
    if (!session_.isScreenChanging) {
        if (session_.profile.isQuickPlay) {
            gotoPlayerSearchingScreen();
            googleMultiplayerScript->CreateQuickMatch();
        } else {
            isInChallenging->show();
            googleMultiplayerScript->CreateWithInvitationScreen();
            session_.isScreenChanging = false;
        }
    }
    isConfirmed = false;
    isConfirmedCoin = false;
}

void GameController::gotoPlayerSearchingScreen() {
    if (objNative) objNative->acquireTheWakeLock();
    isInChallenging->hide();
    session_.profile.opponentImageUrl.clear();
    buttonOk->hide();
    searchingText->show();
    waitTextInPlayersearching->hide();
    imgOppPhotoInSearching->picture = engine_.host.assets.loadImage("photo");
    imgPhotoInSearching->picture = session_.profile.imageTexture2D;
    textNameInMenu->text = session_.profile.userName;
    textNameInSearching->text = session_.profile.userName;
    textOppNameInSearching->text = "Opponent Name";
    isConfirmed = false;
    session_.isScreenChanging = true;
    hideTheCurrentScreen();
    objCurrentScreen = screenPlayerSearching;
    showTheCurrentScreen();
    setMode(PLAYER_SEARCHING);
    adsScript->showBannerAd();
    session_.timer = 100;
    session_.isStopTimer = false;
    googleMultiplayerScript->startConnectionTimer();
}

void GameController::resetTheGameModeAsCoinSelection() {
    // OK pressed while a screen slides takes effect when the slide ends, once however often it is pressed.
    if (session_.isScreenChanging) {
        for (const HeldForSlide& held : heldForSlide)
            if (held.okPressed) return;
        heldForSlide.push_back({true, {}});
        return;
    }
    isConfirmedCoin = false;
    waitTextInCoinSelection->hide();
    session_.selectedCoinIndex = -1;
    session_.selectedOpponentCoinIndex = -1;
    markTheChosenCoin();
    if (session_.profile.isMultiplayerGame && !session_.profile.isFakePlayer) {
        // Ready handshake with a real opponent: wait on the searching screen until its ready message.
        if (!isConfirmed) {
            buttonOk->hide();
            waitTextInPlayersearching->show();
            opponentLink->sendTheData("CONFIRMED:1");
            return;
        }
        isConfirmed = false;
        opponentLink->sendTheData("CONFIRMED:1");
    }
    forwardChangeTo(screenCoinSelection, COIN_SELECTION);
}

void GameController::leaveTheRooom() {
    objGameConnectionLostPopup->hide();
    resetTheGameModeAsMainMenu();
    engine_.calls.invoke(calls_.showTheInterstialAd, 1.0);
}

void GameController::goFromGamePlay() {
    // Once the game has been left, a second tap of the result screen's button while it slides away does
    // nothing.
    if (GAME_MODE != GAME_PLAY) return;
    engine_.log.debug("==================goFromGamePlay=================");
    settingScript->stopTheWinSound();
    settingScript->stopTheLoseSound();
    resetTheGameModeAsMainMenu();
    if (session_.profile.isMultiplayerGame)
        leaveTheRooom();
    else
        engine_.calls.invoke(calls_.showTheInterstialAd, 1.0);
}

void GameController::exitTheGame() {
    engine_.host.device.quit();
}

void GameController::showTheInterstialAd() {
    adsScript->showInterstitialAd();
}

} // namespace kestrune
