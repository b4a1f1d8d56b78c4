// Match setup: clears the last match, decides colours and the first mover, dresses the coins, shows the
// board and slides the game in.
#include "core/GameController.hpp"

#include "core/Myprofile.hpp"
#include "device/SettingScript.hpp"

namespace kestrune {

using platform::flagText;

void GameController::resetTheGamePlay() {
    settingScript->stopTheRollingDiceSound();
    engine_.log.debug(std::string("isScreenChanging===") + flagText(isScreenChanging));
    if (isScreenChanging) return;
    isScreenChanging = true;

    screenWon->hide();
    screenLose->hide();
    mobileTurn->hide();
    opponentTurn->hide();
    isNeedAcknowledgement = false;
    isNeedToSendAck = false;
    for (auto* board : boards)
        board->hide();
    objChatting->setShown(Myprofile::isMultiplayerGame);

    if (Myprofile::isMultiplayerGame) {
        if (Myprofile::isFakePlayer) {
            selectedOpponentCoinIndex = engine_.random.range(0, 22);
            if (selectedOpponentCoinIndex == selectedCoinIndex)
                selectedOpponentCoinIndex = (selectedOpponentCoinIndex + 1) % 22;
        }
        objMobilePosition->hide();
        objOpponentPosition->show();
        isPlayerTurn = Myprofile::MY_TEAM == Myprofile::TEAM_A;
    } else {
        objMobilePosition->show();
        objOpponentPosition->hide();
        isPlayerTurn = engine_.random.range(0, 10) < 5;
        selectedOpponentCoinIndex =
            selectedCoinIndex % 2 == 1 ? selectedCoinIndex - 1 : (selectedCoinIndex + 1) % 22;
    }

    playerCoinIndex = -1;
    opponentCoinIndex = -1;
    isInMoving = false;
    engine_.log.debug("selectedCoinIndex====" + std::to_string(selectedCoinIndex));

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
    dress(playerCoin, selectedCoinIndex);
    dress(opponentCoin, selectedOpponentCoinIndex);
    if (playerCoin) playerCoin->setPosition(playerCoinOuterPosition->position());
    opponentCoin->setPosition(opponentCoinOuterPosition->position());

    msgText->show();
    randomValueText->hide();
    playerPositionText->text = "0";
    mobilePositionText->text = "0";
    opponentPositionText->text = "0";

    BoardObject* board = boards.at(static_cast<std::size_t>(selectedBoardIndex));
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
    GAME_MODE = GAME_PLAY;

    const bool phoneRolls = !Myprofile::isMultiplayerGame || Myprofile::isFakePlayer;
    if (phoneRolls && !isPlayerTurn) engine_.calls.invoke(*this, "generateRandomNo", 3.0);
}

} // namespace kestrune
