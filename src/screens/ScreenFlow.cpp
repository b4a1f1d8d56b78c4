// Screen flow: the entry operation of every mode, the timed start sequence and the ways out of a game.
#include "core/GameController.hpp"

#include "ads/AdsScript.hpp"
#include "core/Myprofile.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

namespace kestrune {

using platform::flagText;

void GameController::resetTheGameModeAsLogo() {
    auto& prefs = engine_.host.preferences;
    if (prefs.hasKey("isFirstTimeFinished")) {
        screenLogoPrivacyPolicy->hide();
        engine_.calls.invoke(*this, "resetTheGameModeAsSplash", 3.0);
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
    GAME_MODE = LOGO;
    objCurrentScreen = screenLogo;
}

void GameController::resetTheGameModeAsSplash() {
    hideTheCurrentScreen();
    objCurrentScreen = screenSplash;
    showTheCurrentScreen();
    GAME_MODE = SPLASH;
    engine_.calls.invoke(*this, "resetTheGameModeAsMainMenu", 3.0);
    adsScript->showBannerAd();
    adsScript->requestInterstitialAd();
}

void GameController::resetTheGameModeAsMainMenu() {
    engine_.log.debug(std::string("isScreenChanging = ") + flagText(isScreenChanging));
    if (isScreenChanging) {
        engine_.calls.invoke(*this, "resetTheGameModeAsMainMenu", 2.0);
    } else {
        if (objNative) objNative->releaseTheWakeLock();
        googleMultiplayerScript->stopTheTimer();
        isScreenChanging = true;
        settingScript->stopTheRollingDiceSound();
        if (GAME_MODE == SPLASH) {
            hideTheCurrentScreen();
            objCurrentScreen = screenMainMenu;
            showTheCurrentScreen();
        } else {
            goBack();
            objCurrentScreen = screenMainMenu;
            comeAgain();
        }
        GAME_MODE = MAIN_MENU;
        adsScript->showBannerAd();
        settingScript->playBackgroundMusic();
        Myprofile::isMultiplayerGame = false;
        Myprofile::isFakePlayer = false;
        Myprofile::fakeTimer = engine_.random.range(0, 10) + 5;
        GoogleRealTimeMultiplayer::leaveTheRoom();
        isInChallenging->hide();
    }
    isConfirmed = false;
    engine_.scene.display.sleepTimeout = platform::Display::systemSetting;
}

void GameController::forwardChangeTo(SceneObject* screen, int mode) {
    if (isScreenChanging) return;
    isScreenChanging = true;
    hideTheCurrentScreen();
    objCurrentScreen = screen;
    showTheCurrentScreen();
    GAME_MODE = mode;
    adsScript->showBannerAd();
}

void GameController::resetTheGameModeAsSettings() {
    forwardChangeTo(screenSettings, SETTINGS);
}

void GameController::resetTheGameModeAsHelp() {
    engine_.log.debug(std::string("isScreenChanging help 000===") + flagText(isScreenChanging));
    forwardChangeTo(screenHelp, HELP);
}

void GameController::resetTheGameModeAsAbout() {
    forwardChangeTo(screenAbout, ABOUT);
}

void GameController::resetTheGameModeAsBoardSelection() {
    forwardChangeTo(screenBoardSelection, BOARD_SELECTION);
}

void GameController::resetTheGameModeAsMultiplayer() {
    isInChallenging->hide();
    if (!checkTheInternet()) {
        settingScript->playButtonClick();
        objCheckInternetPopup->show();
        return;
    }
    if (!GoogleRealTimeMultiplayer::isSigned) {
        settingScript->playButtonClick();
        objSigninPopup->show();
        return;
    }
    engine_.scene.display.sleepTimeout = platform::Display::neverSleep;
    forwardChangeTo(screenMultiplayerSelection, MULTIPLAYER_SELECTION);
}

void GameController::actionsToQuickplay() {
    Myprofile::isMultiplayerGame = true;
    Myprofile::isFakePlayer = false;
    Myprofile::isQuickPlay = true;
    resetTheGameModeAsBoardSelection();
}

void GameController::actionsToChallengeAFriend() {
    Myprofile::isMultiplayerGame = true;
    Myprofile::isFakePlayer = false;
    Myprofile::isQuickPlay = false;
    resetTheGameModeAsBoardSelection();
}

void GameController::resetTheGameModeAsPlayerSearching() {
    isConfirmed = false;
    isConfirmedCoin = false;
    waitTextInPlayersearching->hide();
    if (objNative) objNative->acquireTheWakeLock();
    if (!isScreenChanging) {
        if (Myprofile::isQuickPlay) {
            gotoPlayerSearchingScreen();
            googleMultiplayerScript->CreateQuickMatch();
        } else {
            isInChallenging->show();
            googleMultiplayerScript->CreateWithInvitationScreen();
            isScreenChanging = false;
        }
    }
    isConfirmed = false;
    isConfirmedCoin = false;
}

void GameController::gotoPlayerSearchingScreen() {
    if (objNative) objNative->acquireTheWakeLock();
    isInChallenging->hide();
    Myprofile::opponentImageUrl.clear();
    buttonOk->hide();
    searchingText->show();
    waitTextInPlayersearching->hide();
    imgOppPhotoInSearching->picture = engine_.host.assets.loadImage("photo");
    imgPhotoInSearching->picture = Myprofile::imageTexture2D;
    textNameInMenu->text = Myprofile::userName;
    textNameInSearching->text = Myprofile::userName;
    textOppNameInSearching->text = "Opponent Name";
    isConfirmed = false;
    isScreenChanging = true;
    hideTheCurrentScreen();
    objCurrentScreen = screenPlayerSearching;
    showTheCurrentScreen();
    GAME_MODE = PLAYER_SEARCHING;
    adsScript->showBannerAd();
    GoogleRealTimeMultiplayer::timer = 100;
    GoogleRealTimeMultiplayer::isStopTimer = false;
    engine_.routines.start(googleMultiplayerScript->StartConnectionTimer(), "StartConnectionTimer");
}

void GameController::resetTheGameModeAsCoinSelection() {
    isConfirmedCoin = false;
    waitTextInCoinSelection->hide();
    selectedCoinIndex = -1;
    selectedOpponentCoinIndex = -1;
    if (Myprofile::isMultiplayerGame && !Myprofile::isFakePlayer) {
        // Ready handshake with a real opponent: wait on the searching screen until its ready message.
        if (!isConfirmed) {
            buttonOk->hide();
            waitTextInPlayersearching->show();
            GoogleRealTimeMultiplayer::sendTheData("CONFIRMED:1");
            return;
        }
        isConfirmed = false;
        GoogleRealTimeMultiplayer::sendTheData("CONFIRMED:1");
    }
    forwardChangeTo(screenCoinSelection, COIN_SELECTION);
}

void GameController::leaveTheRooom() {
    objGameConnectionLostPopup->hide();
    resetTheGameModeAsMainMenu();
    engine_.calls.invoke(*this, "showTheInterstialAd", 1.0);
}

void GameController::goFromGamePlay() {
    engine_.log.debug("==================goFromGamePlay=================");
    settingScript->stopTheWinSound();
    settingScript->stopTheLoseSound();
    resetTheGameModeAsMainMenu();
    if (Myprofile::isMultiplayerGame)
        leaveTheRooom();
    else
        engine_.calls.invoke(*this, "showTheInterstialAd", 1.0);
}

void GameController::exitTheGame() {
    engine_.host.device.quit();
}

void GameController::showTheInterstialAd() {
    adsScript->showInterstitialAd();
}

} // namespace kestrune
