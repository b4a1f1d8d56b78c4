// Dice roll and turn order: the roll request, the draw, the throw, the landing and the change of turn.
#include "core/GameController.hpp"

#include "core/OpponentLink.hpp"
#include "core/Pace.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

#include <cstdio>

namespace kestrune {

using platform::flagText;

namespace {
// The force as the wire carries it: at most 7 significant digits, exponent form below 0.0001.
std::string forceText(float force) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(force));
    return buf;
}
} // namespace

void GameController::actionToRoleDice() {
    if (!isPlayerTurn) return;
    // Nothing is thrown while the last roll is still played out: its flight, its coin's steps or its change
    // of turn. isInMoving alone does not tell, since the slide that brings the game in clears it when it
    // ends, and a roll then would replace the last one's number or come before the turn it belongs to.
    if (moveUnderWay()) return;
    if (isNeedAcknowledgement) {
        engine_.log.debug("Please wait, because you need acknowledgement from your opponent");
        showToast("Please wait, because you need acknowledgement from your opponent!");
        return;
    }
    generateRandomNo();
}

int GameController::drawDie() {
    if (!engine_.riggedDice.empty()) {
        const int n = engine_.riggedDice.front();
        engine_.riggedDice.pop_front();
        return n;
    }
    return engine_.random.range(1, 7);
}

void GameController::generateRandomNo() {
    if (engine_.log.enabled()) engine_.log.debug(std::string("isInMoving====") + flagText(isInMoving));
    if (isInMoving) return;
    settingScript->playButtonClick();
    isInMoving = true;
    if (engine_.log.enabled()) engine_.log.debug(std::string("isPlayerTurn===") + flagText(isPlayerTurn));
    randNo = currentRandNo = drawDie();
    throwTheDice();
    if (session_.profile.isMultiplayerGame && !session_.profile.isFakePlayer) {
        isNeedAcknowledgement = true;
        isNeedToSendAck = false;
        opponentLink->sendTheData("RANDOM_NO:" + std::to_string(currentRandNo) +
                                  ",FORCE:" + forceText(imgForce->fillAmount));
    }
}

void GameController::throwTheDice() {
    if (engine_.log.enabled()) engine_.log.debug("animStartPosition====" + animStartPosition.text());
    animDice->localPosition = animStartPosition;
    for (auto* face : imgDice)
        face->hide();
    isThrowDice = 0;
    engine_.events.emit(platform::RollEvent{side(), currentRandNo});
    settingScript->playRollingDiceSound();
}

void GameController::measureSpacing() {
    rightDistance = platform::Vec3::distance(startingTransform->position(), rightTransform->position());
    topDistance = platform::Vec3::distance(startingTransform->position(), topTransform->position());
}

void GameController::diceRolled() {
    isThrowDice = 2;
    animDiceIndex = currentRandNo - 1;
    for (auto* face : imgDiceFinal)
        face->hide();
    // Only 1 to 6 have a face; a number outside them shows none rather than reading past the faces.
    if (currentRandNo >= 1 && currentRandNo <= static_cast<int>(imgDiceFinal.size()))
        imgDiceFinal[currentRandNo - 1]->show();
    animDiceFinal->setPosition(animDice->position());
    randomValueText->text = std::to_string(randNo);
    msgText->hide();
    randomValueText->show();
    if (randNo < 1 || !boardInPlay()) return;
    measureSpacing();
    int& c = sideCoinIndex();
    SceneObject* coin = sideCoin();
    if (c == -1 && randNo == 1) {
        c = 1;
        reportCell();
        engine_.tweens.move(*coin, startingTransform->position(), platform::Space::world,
                            {pace::stepTween, pace::stepDelay, platform::Ease::easeInExpo, calls_.coinMoved});
        settingScript->playCoinMovementSound();
    } else if (c == -1) {
        scheduleTurnChange(pace::turnWhileOff);
    } else if (c + randNo > 100) {
        scheduleTurnChange(pace::turnAfterOvershoot);
    } else {
        moveToNextPosition();
    }
}

void GameController::scheduleTurnChange(double seconds) {
    ++turnChangesPending;
    engine_.calls.invoke(calls_.changeTheTurn, seconds);
}

void GameController::changeTheTurn() {
    if (turnChangesPending > 0) --turnChangesPending;
    isInMoving = false;
    const bool extraRoll = (currentRandNo == 1 || currentRandNo == 6) && sideCoinIndex() < 94;
    if (!extraRoll) isPlayerTurn = !isPlayerTurn;
    msgText->show();
    randomValueText->hide();
    throwDice->show();
    const bool phoneRolls = !session_.profile.isMultiplayerGame || session_.profile.isFakePlayer;
    if (phoneRolls && !isPlayerTurn && !resultOnScreen())
        engine_.calls.invoke(calls_.generateRandomNo, pace::phoneRoll);
    // The opponent's roll that came while this move ran is played now, as it would have been on arrival.
    if (heldRoll && turnChangesPending == 0) {
        const HeldRoll roll = *heldRoll;
        heldRoll.reset();
        if (objGamePlay->isShown() || GAME_MODE == GAME_PLAY) playReceivedRoll(roll.number, roll.force);
    }
}

} // namespace kestrune
