// The controller's creation, start and per-frame duties: position labels, turn indicator, dice animation,
// force meter, the online acknowledgement and the back key.
#include "core/GameController.hpp"

#include "core/OpponentLink.hpp"
#include "core/Pace.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

namespace kestrune {

using platform::flagText;

// Registers the controller's operations by name, then drives the match one frame at a time. A
// throw sets isThrowDice to 0, the next frame in play launches the die and sets 1, the end of the
// flight calls diceRolled, which sets 2, and later frames show the landed face. The force meter
// runs between flights, and its level at launch decides how far across the die travels. Outside
// GAME_PLAY a frame only stops the rolling sound, clears isInMoving and serves the back key.
GameController::GameController(platform::Engine& engine, Session& session, BuildSettings settings)
    : Component("GameController"), engine_(engine), session_(session), build_(std::move(settings)) {
    const std::pair<const char*, void (GameController::*)()> ops[] = {
        {"actionToRoleDice", &GameController::actionToRoleDice},
        {"generateRandomNo", &GameController::generateRandomNo},
        {"diceRolled", &GameController::diceRolled},
        {"changeTheTurn", &GameController::changeTheTurn},
        {"moveToNextPosition", &GameController::moveToNextPosition},
        {"coinMoved", &GameController::coinMoved},
        {"changeIsInMovingToFalse", &GameController::changeIsInMovingToFalse},
        {"resetTheGamePlay", &GameController::resetTheGamePlay},
        {"playAsFakePlayer", &GameController::playAsFakePlayer},
        {"resetTheGameModeAsLogo", &GameController::resetTheGameModeAsLogo},
        {"resetTheGameModeAsSplash", &GameController::resetTheGameModeAsSplash},
        {"resetTheGameModeAsMainMenu", &GameController::resetTheGameModeAsMainMenu},
        {"resetTheGameModeAsSettings", &GameController::resetTheGameModeAsSettings},
        {"resetTheGameModeAsHelp", &GameController::resetTheGameModeAsHelp},
        {"resetTheGameModeAsAbout", &GameController::resetTheGameModeAsAbout},
        {"resetTheGameModeAsBoardSelection", &GameController::resetTheGameModeAsBoardSelection},
        {"resetTheGameModeAsMultiplayer", &GameController::resetTheGameModeAsMultiplayer},
        {"actionsToQuickplay", &GameController::actionsToQuickplay},
        {"actionsToChallengeAFriend", &GameController::actionsToChallengeAFriend},
        {"resetTheGameModeAsPlayerSearching", &GameController::resetTheGameModeAsPlayerSearching},
        {"gotoPlayerSearchingScreen", &GameController::gotoPlayerSearchingScreen},
        {"resetTheGameModeAsCoinSelection", &GameController::resetTheGameModeAsCoinSelection},
        {"leaveTheRooom", &GameController::leaveTheRooom},
        {"goFromGamePlay", &GameController::goFromGamePlay},
        {"exitTheGame", &GameController::exitTheGame},
        {"closeThePopup", &GameController::closeThePopup},
        {"showTheExitPopup", &GameController::showTheExitPopup},
        {"hideItNow", &GameController::hideItNow},
        {"restAfterSlidingBack", &GameController::restAfterSlidingBack},
        {"showTheInterstialAd", &GameController::showTheInterstialAd},
        {"gotoPrivacyPolicyUrl", &GameController::gotoPrivacyPolicyUrl},
        {"actionToShareButton", &GameController::actionToShareButton},
        {"backFromMainMenu", &GameController::backFromMainMenu},
        {"backFromGamePlay", &GameController::backFromGamePlay},
        {"hideTheChatMsg", &GameController::hideTheChatMsg},
        {"showInvitation", &GameController::showInvitation},
    };
    // The init-capture copies the member pointer out of the structured binding, so each operation
    // still holds its own once the loop and ops are gone.
    for (const auto& [name, fn] : ops)
        registerOperation(name, [this, fn = fn] { (this->*fn)(); });
    // These two return bool and so do not fit the table of void members; the lambdas drop the
    // result.
    registerOperation("checkTheInternet", [this] { checkTheInternet(); });
    registerOperation("isInternet", [this] { isInternet(); });
    registerRoutine("LoadOppImage", [this] { return LoadOppImage(); });
    // Filled by position, so the order must match the members of Calls. Two swapped operations
    // would still compile, since they share a type, and the wrong one would run.
    calls_ = {routine("LoadOppImage"),
              operation("changeTheTurn"),
              operation("generateRandomNo"),
              operation("diceRolled"),
              operation("coinMoved"),
              operation("changeIsInMovingToFalse"),
              operation("resetTheGameModeAsSplash"),
              operation("resetTheGameModeAsMainMenu"),
              operation("showTheInterstialAd"),
              operation("hideItNow"),
              operation("restAfterSlidingBack"),
              operation("hideTheChatMsg"),
              operation("showInvitation")};
}

// Entering the mode already set emits no event. GAME_MODE starts at 0, which is LOGO, so
// setMode(LOGO) on a new controller reports nothing.
void GameController::setMode(int mode) {
    if (mode == GAME_MODE) return;
    GAME_MODE = mode;
    engine_.events.emit(platform::ModeEvent{mode});
}

void GameController::awake() {
    session_.gameController = this;
    engine_.log.setEnabled(false);
    if (!objNative) bindThePlugin();
    buttonSignOut->hide();
    const auto& prefs = engine_.host.preferences;
    // An earlier sign-in is resumed only when the stored flag is exactly "1". The connection is
    // tested last, so a player who never signed in skips that test.
    if (prefs.hasKey("isSigned") && prefs.getString("isSigned") == "1" && checkTheInternet()) {
        objSigninPopup->hide();
        opponentLink->signIn();
    }
}

void GameController::start() {
    resetTheGameModeAsLogo();
}

void GameController::update() {
    if (GAME_MODE != GAME_PLAY) {
        settingScript->stopTheRollingDiceSound();
        isInMoving = false;
        frameBackKey();
        return;
    }
    // A coin off the board is at -1, so its label keeps the "0" that resetTheGamePlay wrote until
    // the coin enters at cell 1.
    if (playerCoinIndex >= 1) playerPositionText->text = std::to_string(playerCoinIndex);
    if (opponentCoinIndex >= 1) {
        mobilePositionText->text = std::to_string(opponentCoinIndex);
        opponentPositionText->text = std::to_string(opponentCoinIndex);
    }
    // Only the indicator of this kind of match is touched; the other stays as resetTheGamePlay
    // left it, hidden. A fake opponent counts as multiplayer here.
    SceneObject* opponentIndicator = session_.profile.isMultiplayerGame ? opponentTurn : mobileTurn;
    if (isPlayerTurn) {
        playerTurn->show();
        opponentIndicator->hide();
        msgText->text = "Touch me to role dice!";
    } else {
        playerTurn->hide();
        opponentIndicator->show();
        msgText->text = "Please wait to your turn!";
    }
    frameDice();
    frameBackKey();
}

void GameController::frameDice() {
    switch (isThrowDice) {
    case 0: {
        animDice->hide();
        animDiceFinal->hide();
        animDiceIndex = 0;
        imgDice[0]->show();
        animDice->show();
        const int w = engine_.scene.display.width;
        // The level spreads the landing point over 520 units. On a display 1080 wide, an empty
        // meter gives x = 540 - 380 = 160 and a full one 680.
        const float x = imgForce->fillAmount * 520.0f + static_cast<float>(w / 2 - 380);
        // The random offset is added to the die's present height. It does not build up from roll
        // to roll, because throwTheDice puts the die back at animStartPosition first.
        const float y = animDice->position().y + static_cast<float>(engine_.random.range(-100, 200));
        engine_.tweens.move(*animDice, {x, y, 0}, platform::Space::world,
                            {pace::dieFlight, 0.0f, platform::Ease::linear, calls_.diceRolled});
        // State 0 must last a single frame; otherwise each frame would start another flight
        // towards a new random height.
        isThrowDice = 1;
        return; // the meter stands still while the die flies
    }
    case 1: {
        // The face changes on every fifth frame, so the tumbling follows the frame rate and not
        // the clock.
        if (++animCounter == 5) {
            animCounter = 0;
            const int faces = static_cast<int>(imgDice.size());
            animDiceIndex = (animDiceIndex + 1) % faces;
            imgDice[animDiceIndex]->show();
            // Hides the face shown before this one, wrapping at the start: with six faces, index 3
            // hides face 2 and index 0 hides face 5.
            imgDice[animDiceIndex == 0 ? faces - 1 : animDiceIndex - 1]->hide();
        }
        return;
    }
    case 2:
        animDice->hide();
        animDiceFinal->show();
        settingScript->stopTheRollingDiceSound();
        // State 2 lasts until the next throw, so clearing isNeedToSendAck is what keeps this to
        // one message per roll. Clearing isNeedAcknowledgement lets actionToRoleDice accept this
        // player's next roll.
        if (session_.profile.isMultiplayerGame && !session_.profile.isFakePlayer && isNeedToSendAck) {
            isNeedAcknowledgement = false;
            isNeedToSendAck = false;
            opponentLink->sendTheData("ACKNOWLEDGEMENT:1");
        }
        break;
    default:
        break;
    }
    frameForceMeter();
}

void GameController::frameForceMeter() {
    // The level moves by half the elapsed time: a deltaTime of 0.02 adds 0.01, so a full sweep
    // takes 100 such frames. Each end is clamped before the direction turns, so a long frame
    // cannot push the level outside 0 to 1, the range that the landing point and the force sent to
    // the opponent rely on.
    const float step = static_cast<float>(engine_.clock.deltaTime() * 0.5);
    if (isUpForce) {
        imgForce->fillAmount += step;
        if (imgForce->fillAmount >= 1.0f) {
            imgForce->fillAmount = 1.0f;
            isUpForce = false;
        }
    } else {
        imgForce->fillAmount -= step;
        if (imgForce->fillAmount <= 0.0f) {
            imgForce->fillAmount = 0.0f;
            isUpForce = true;
        }
    }
}

// The checked access throws std::out_of_range for a mode outside 0 to GAME_PLAY; a negative one
// becomes a huge index and throws too.
void GameController::setBackKey(int mode, platform::OperationRef action) {
    backKey_.at(static_cast<std::size_t>(mode)) = action;
}

void GameController::frameBackKey() {
    // GAME_MODE is a public int, so its range is tested before the unchecked indexing below. A
    // mode with no action set ignores the key.
    if (!engine_.backKeyDown() || GAME_MODE < 0 || GAME_MODE > GAME_PLAY) return;
    if (const platform::OperationRef& action = backKey_[static_cast<std::size_t>(GAME_MODE)]) action();
}

// With one of these popups open the key closes it instead of asking about leaving, so a second
// press takes back the first.
void GameController::backFromMainMenu() {
    if (objExitPopup->isShown() || objSigninPopup->isShown() || objCheckInternetPopup->isShown())
        closeThePopup();
    else
        showTheExitPopup();
}

// A match against the phone is left at once. In multiplayer, a fake opponent included, the key
// only opens the popup, and pressing it again while that is shown does nothing.
void GameController::backFromGamePlay() {
    if (!session_.profile.isMultiplayerGame)
        goFromGamePlay();
    else if (!objGameConnectionLostPopup->isShown())
        objGameConnectionLostPopup->show();
}

} // namespace kestrune
