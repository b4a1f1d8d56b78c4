// Dice and turn order: the roll request, the draw, the throw, the die's flight and the force meter, the
// landing, the change of turn and the opponent's rolls.
#include "core/Turns.hpp"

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

Turns::Turns(GameController& gc) : gc_(gc), engine_(gc.engine()) {}

void Turns::resolveCalls() {
    calls_ = {gc_.operation("changeTheTurn"), gc_.operation("generateRandomNo"), gc_.operation("diceRolled"),
              gc_.operation("coinMoved"), gc_.operation("changeIsInMovingToFalse")};
}

bool Turns::phoneRolls() const {
    const Myprofile& profile = gc_.session().profile;
    return !profile.isMultiplayerGame || profile.isFakePlayer;
}

platform::SceneObject* Turns::sideCoin() {
    return isPlayerTurn ? gc_.playerCoin : gc_.opponentCoin;
}

void Turns::actionToRoleDice() {
    if (!isPlayerTurn) return;
    // Nothing is thrown while the last roll is still played out: its flight, its coin's steps or its change
    // of turn. isInMoving alone does not tell, since the slide that brings the game in clears it when it
    // ends, and a roll then would replace the last one's number or come before the turn it belongs to.
    if (moveUnderWay()) return;
    if (isNeedAcknowledgement) {
        engine_.log.debug("Please wait, because you need acknowledgement from your opponent");
        gc_.showToast("Please wait, because you need acknowledgement from your opponent!");
        return;
    }
    generateRandomNo();
}

int Turns::drawDie() {
    if (!engine_.riggedDice.empty()) {
        const int n = engine_.riggedDice.front();
        engine_.riggedDice.pop_front();
        return n;
    }
    return engine_.random.range(1, 7);
}

void Turns::generateRandomNo() {
    if (engine_.log.enabled()) engine_.log.debug(std::string("isInMoving====") + flagText(isInMoving));
    if (isInMoving) return;
    gc_.settingScript->playButtonClick();
    isInMoving = true;
    if (engine_.log.enabled()) engine_.log.debug(std::string("isPlayerTurn===") + flagText(isPlayerTurn));
    randNo = currentRandNo = drawDie();
    throwTheDice();
    if (!phoneRolls()) {
        isNeedAcknowledgement = true;
        isNeedToSendAck = false;
        gc_.opponentLink->sendTheData("RANDOM_NO:" + std::to_string(currentRandNo) +
                                      ",FORCE:" + forceText(gc_.imgForce->fillAmount));
    }
}

void Turns::throwTheDice() {
    if (engine_.log.enabled()) engine_.log.debug("animStartPosition====" + animStartPosition.text());
    gc_.animDice->localPosition = animStartPosition;
    for (auto* face : gc_.imgDice)
        face->hide();
    isThrowDice = 0;
    engine_.events.emit(platform::RollEvent{side(), currentRandNo});
    gc_.settingScript->playRollingDiceSound();
}

void Turns::measureSpacing() {
    rightDistance = platform::Vec3::distance(startingTransform->position(), rightTransform->position());
    topDistance = platform::Vec3::distance(startingTransform->position(), topTransform->position());
}

void Turns::diceRolled() {
    isThrowDice = 2;
    animDiceIndex = currentRandNo - 1;
    for (auto* face : gc_.imgDiceFinal)
        face->hide();
    // Only 1 to 6 have a face; a number outside them shows none rather than reading past the faces.
    if (currentRandNo >= 1 && currentRandNo <= static_cast<int>(gc_.imgDiceFinal.size()))
        gc_.imgDiceFinal[currentRandNo - 1]->show();
    gc_.animDiceFinal->setPosition(gc_.animDice->position());
    gc_.randomValueText->text = std::to_string(randNo);
    gc_.msgText->hide();
    gc_.randomValueText->show();
    if (randNo < 1 || !boardInPlay()) return;
    measureSpacing();
    int& c = sideCoinIndex();
    SceneObject* coin = sideCoin();
    if (c == -1 && randNo == 1) {
        c = 1;
        reportCell();
        engine_.tweens.move(*coin, startingTransform->position(), platform::Space::world,
                            {pace::stepTween, pace::stepDelay, platform::Ease::easeInExpo, calls_.coinMoved});
        gc_.settingScript->playCoinMovementSound();
    } else if (c == -1) {
        scheduleTurnChange(pace::turnWhileOff);
    } else if (c + randNo > 100) {
        scheduleTurnChange(pace::turnAfterOvershoot);
    } else {
        moveToNextPosition();
    }
}

void Turns::scheduleTurnChange(double seconds) {
    ++turnChangesPending;
    engine_.calls.invoke(calls_.changeTheTurn, seconds);
}

void Turns::changeTheTurn() {
    if (turnChangesPending > 0) --turnChangesPending;
    isInMoving = false;
    const bool extraRoll = (currentRandNo == 1 || currentRandNo == 6) && sideCoinIndex() < 94;
    if (!extraRoll) isPlayerTurn = !isPlayerTurn;
    gc_.msgText->show();
    gc_.randomValueText->hide();
    gc_.throwDice->show();
    if (phoneRolls() && !isPlayerTurn && !gc_.resultOnScreen())
        engine_.calls.invoke(calls_.generateRandomNo, pace::phoneRoll);
    // The opponent's roll that came while this move ran is played now, as it would have been on arrival.
    if (heldRoll && turnChangesPending == 0) {
        const HeldRoll roll = *heldRoll;
        heldRoll.reset();
        if (gc_.objGamePlay->isShown() || gc_.GAME_MODE == GameController::GAME_PLAY)
            playReceivedRoll(roll.number, roll.force);
    }
}

void Turns::receiveRoll(int number, float force) {
    engine_.log.debug(std::string("isInMoving====") + flagText(isInMoving));
    if (moveUnderWay()) {
        // Both phones play every roll: one that comes while the last move runs waits for its end.
        heldRoll = HeldRoll{number, force};
        return;
    }
    playReceivedRoll(number, force);
}

void Turns::playReceivedRoll(int number, float force) {
    gc_.settingScript->playButtonClick();
    isInMoving = true;
    engine_.log.debug(std::string("isPlayerTurn===") + flagText(isPlayerTurn));
    randNo = currentRandNo = number;
    gc_.imgForce->fillAmount = force;
    throwTheDice();
    isNeedToSendAck = true;
}

bool Turns::moveUnderWay() const {
    if (isInMoving || turnChangesPending > 0 || isThrowDice == 0 || isThrowDice == 1) return true;
    // The slide that brings the game in clears isInMoving when it ends, even while a coin still walks.
    return (gc_.playerCoin && engine_.tweens.isTweening(*gc_.playerCoin)) ||
           (gc_.opponentCoin && engine_.tweens.isTweening(*gc_.opponentCoin));
}

void Turns::frame() {
    if (playerCoinIndex >= 1) gc_.playerPositionText->text = std::to_string(playerCoinIndex);
    if (opponentCoinIndex >= 1) {
        gc_.mobilePositionText->text = std::to_string(opponentCoinIndex);
        gc_.opponentPositionText->text = std::to_string(opponentCoinIndex);
    }
    SceneObject* opponentIndicator =
        gc_.session().profile.isMultiplayerGame ? gc_.opponentTurn : gc_.mobileTurn;
    if (isPlayerTurn) {
        gc_.playerTurn->show();
        opponentIndicator->hide();
        gc_.msgText->text = "Touch me to role dice!";
    } else {
        gc_.playerTurn->hide();
        opponentIndicator->show();
        gc_.msgText->text = "Please wait to your turn!";
    }
    frameDice();
}

void Turns::frameDice() {
    switch (isThrowDice) {
    case 0: {
        gc_.animDice->hide();
        gc_.animDiceFinal->hide();
        animDiceIndex = 0;
        gc_.imgDice[0]->show();
        gc_.animDice->show();
        const int w = engine_.scene.display.width;
        const float x = gc_.imgForce->fillAmount * 520.0f + static_cast<float>(w / 2 - 380);
        const float y = gc_.animDice->position().y + static_cast<float>(engine_.random.range(-100, 200));
        engine_.tweens.move(*gc_.animDice, {x, y, 0}, platform::Space::world,
                            {pace::dieFlight, 0.0f, platform::Ease::linear, calls_.diceRolled});
        isThrowDice = 1;
        return; // the meter stands still while the die flies
    }
    case 1: {
        if (++animCounter == 5) {
            animCounter = 0;
            const auto& faces = gc_.imgDice;
            const int count = static_cast<int>(faces.size());
            animDiceIndex = (animDiceIndex + 1) % count;
            faces[animDiceIndex]->show();
            faces[animDiceIndex == 0 ? count - 1 : animDiceIndex - 1]->hide();
        }
        return;
    }
    case 2:
        gc_.animDice->hide();
        gc_.animDiceFinal->show();
        gc_.settingScript->stopTheRollingDiceSound();
        if (!phoneRolls() && isNeedToSendAck) {
            isNeedAcknowledgement = false;
            isNeedToSendAck = false;
            gc_.opponentLink->sendTheData("ACKNOWLEDGEMENT:1");
        }
        break;
    default:
        break;
    }
    frameForceMeter();
}

void Turns::frameForceMeter() {
    platform::FillImage& meter = *gc_.imgForce;
    const float step = static_cast<float>(engine_.clock.deltaTime() * 0.5);
    if (isUpForce) {
        meter.fillAmount += step;
        if (meter.fillAmount >= 1.0f) {
            meter.fillAmount = 1.0f;
            isUpForce = false;
        }
    } else {
        meter.fillAmount -= step;
        if (meter.fillAmount <= 0.0f) {
            meter.fillAmount = 0.0f;
            isUpForce = true;
        }
    }
}

void Turns::stop() {
    // The die's flight and the coins' steps end where they are, without their completion calls; the
    // change of turn, the phone's next roll and the result's reset that were scheduled never come.
    for (SceneObject* o : {gc_.animDice, gc_.playerCoin, gc_.opponentCoin})
        if (o) engine_.tweens.stop(*o);
    for (const platform::OperationRef& call :
         {calls_.changeTheTurn, calls_.generateRandomNo, calls_.changeIsInMovingToFalse})
        engine_.calls.cancel(call);
    turnChangesPending = 0;
    heldRoll.reset();
    isThrowDice = -1;
    isInMoving = false;
    isLadderMove = isSnakeMove = false;
    isNeedAcknowledgement = false;
    isNeedToSendAck = false;
}

void Turns::newMatch(bool playerFirst) {
    isPlayerTurn = playerFirst;
    auto offTheBoard = [this](int& cell, platform::Side side) {
        if (cell == -1) return;
        cell = -1;
        engine_.events.emit(platform::CellEvent{side, -1});
    };
    offTheBoard(playerCoinIndex, platform::Side::player);
    offTheBoard(opponentCoinIndex, platform::Side::opponent);
    isInMoving = false;
}

void Turns::playOn(BoardPositions& board) {
    boardScript = &board;
    startingTransform = board.startingTransform;
    topTransform = board.topTransform;
    rightTransform = board.rightTransform;
}

void Turns::resetTheDie() {
    gc_.animDice->hide();
    gc_.animDiceFinal->hide();
    isThrowDice = -1;
    animDiceIndex = -1;
    for (auto* face : gc_.imgDice)
        face->hide();
    animStartPosition = {static_cast<float>(-(engine_.scene.display.width / 2) - 100), 0, 0};
}

void Turns::firstPhoneRoll() {
    if (phoneRolls() && !isPlayerTurn) engine_.calls.invoke(calls_.generateRandomNo, pace::firstPhoneRoll);
}

} // namespace kestrune
