// Match setup: clears the last match, decides colours and the first mover, dresses the coins, shows the
// board and slides the game in.
#include "core/GameController.hpp"

#include "core/Pace.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

namespace kestrune {

using platform::flagText;

void GameController::stopTheMatch() {
    // The die's flight and the coins' steps end where they are, without their completion calls; the
    // change of turn, the phone's next roll and the result's reset that were scheduled never come.
    for (SceneObject* o : {animDice, playerCoin, opponentCoin})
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
    settingScript->stopTheRollingDiceSound();
}

void GameController::resetTheGamePlay() {
    settingScript->stopTheRollingDiceSound();
    engine_.log.debug(std::string("isScreenChanging===") + flagText(session_.isScreenChanging));
    if (session_.isScreenChanging) return;
    session_.isScreenChanging = true;
    // Whatever the last match left running ends here, before this one is set up.
    stopTheMatch();
    lastPlayedCoinIndex = session_.selectedCoinIndex;

    screenWon->hide();
    screenLose->hide();
    mobileTurn->hide();
    opponentTurn->hide();
    isNeedAcknowledgement = false;
    isNeedToSendAck = false;
    heldRoll.reset();
    for (auto* board : boards)
        board->hide();
    objChatting->setShown(session_.profile.isMultiplayerGame);

    if (session_.profile.isMultiplayerGame) {
        if (session_.profile.isFakePlayer) {
            session_.selectedOpponentCoinIndex = engine_.random.range(0, 22);
            if (session_.selectedOpponentCoinIndex == session_.selectedCoinIndex)
                session_.selectedOpponentCoinIndex = (session_.selectedOpponentCoinIndex + 1) % 22;
        }
        objMobilePosition->hide();
        objOpponentPosition->show();
        isPlayerTurn = session_.profile.MY_TEAM == session_.profile.TEAM_A;
    } else {
        objMobilePosition->show();
        objOpponentPosition->hide();
        isPlayerTurn = engine_.random.range(0, 10) < 5;
        session_.selectedOpponentCoinIndex = session_.selectedCoinIndex % 2 == 1
                                                 ? session_.selectedCoinIndex - 1
                                                 : (session_.selectedCoinIndex + 1) % 22;
    }

    auto offTheBoard = [this](int& cell, platform::Side side) {
        if (cell == -1) return;
        cell = -1;
        engine_.events.emit(platform::CellEvent{side, -1});
    };
    offTheBoard(playerCoinIndex, platform::Side::player);
    offTheBoard(opponentCoinIndex, platform::Side::opponent);
    isInMoving = false;
    engine_.log.debug("selectedCoinIndex====" + std::to_string(session_.selectedCoinIndex));

    auto dress = [this](SceneObject* coin, int colour) {
        if (!coin) {
            engine_.log.debug("playerCoin is nulllll");
            return;
        }
        if (auto picture = engine_.host.assets.loadImage("Coins/coins" + std::to_string(colour)))
            coin->picture = picture;
        else
            engine_.log.error("Sprite not found");
    };
    dress(playerCoin, session_.selectedCoinIndex);
    dress(opponentCoin, session_.selectedOpponentCoinIndex);
    if (playerCoin) playerCoin->setPosition(playerCoinOuterPosition->position());
    opponentCoin->setPosition(opponentCoinOuterPosition->position());

    msgText->show();
    randomValueText->hide();
    playerPositionText->text = "0";
    mobilePositionText->text = "0";
    opponentPositionText->text = "0";

    BoardObject* board = boards.at(static_cast<std::size_t>(session_.selectedBoardIndex));
    board->show();
    boardScript = &board->boardPositions;
    startingTransform = boardScript->startingTransform;
    topTransform = boardScript->topTransform;
    rightTransform = boardScript->rightTransform;

    hideTheCurrentScreen();
    objCurrentScreen = objGamePlay;
    showTheCurrentScreen();

    animDice->hide();
    animDiceFinal->hide();
    isThrowDice = -1;
    animDiceIndex = -1;
    for (auto* face : imgDice)
        face->hide();
    animStartPosition = {static_cast<float>(-(engine_.scene.display.width / 2) - 100), 0, 0};
    setMode(GAME_PLAY);

    const bool phoneRolls = !session_.profile.isMultiplayerGame || session_.profile.isFakePlayer;
    if (phoneRolls && !isPlayerTurn) engine_.calls.invoke(calls_.generateRandomNo, pace::firstPhoneRoll);
}

} // namespace kestrune
