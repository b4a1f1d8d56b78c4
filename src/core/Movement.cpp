// Token movement and rules: step by step, then the end of the match, snakes and ladders in chains.
#include "core/Turns.hpp"

#include "core/GameController.hpp"
#include "core/Pace.hpp"
#include "device/SettingScript.hpp"

namespace kestrune {

// Relies on the spacing diceRolled measures before a roll's first step; until then both distances
// are 0.
platform::Vec3 Turns::positionOfCell(int n) const {
    return BoardPositions::cellPosition(n, startingTransform->position(), rightDistance, topDistance);
}

bool Turns::boardInPlay() {
    if (boardScript) return true;
    engine_.log.error("no board is in play");
    return false;
}

// The cell index advances before the coin does, so it already names the target while the tween
// runs. The tween's end calls coinMoved, which calls back here until the roll is used up.
void Turns::moveToNextPosition() {
    if (!boardInPlay()) return;
    isInMoving = true;
    const int n = ++sideCoinIndex();
    reportCell();
    const platform::Vec3 target = positionOfCell(n);
    SceneObject* coin = sideCoin();
    if (isLadderMove || isSnakeMove) {
        engine_.tweens.move(*coin, target, platform::Space::world,
                            {pace::jumpTween, 0.0f, platform::Ease::linear, calls_.coinMoved});
    } else {
        engine_.tweens.move(
            *coin, target, platform::Space::world,
            {pace::stepTween, pace::stepDelay, platform::Ease::easeOutExpo, calls_.coinMoved});
        gc_.settingScript->playCoinMovementSound();
    }
    if (engine_.log.enabled())
        engine_.log.debug("tempIndex===" + std::to_string(BoardPositions::columnOf(n)));
}

void Turns::coinMoved() {
    engine_.log.debug("========coinMoved============");
    if (!boardInPlay()) return;
    isLadderMove = false;
    isSnakeMove = false;
    gc_.settingScript->stopTheAllSound();
    // A roll of 3 from cell 10 stops here at 11 and 12 with 2 and 1 left, then goes on at 13 with
    // 0.
    if (--randNo >= 1) {
        moveToNextPosition();
        return;
    }
    // Testing for exactly 100 is enough, since diceRolled refuses a roll that would pass it.
    const bool won = isPlayerTurn && playerCoinIndex == 100;
    const bool lost = !isPlayerTurn && opponentCoinIndex == 100;
    if (won || lost) {
        isInMoving = true;
        (won ? gc_.screenWon : gc_.screenLose)->show();
        SceneObject* headline = won ? gc_.wonText : gc_.loseText;
        headline->localScale = {0, 0, 0};
        engine_.tweens.scale(*headline, {1, 1, 1}, {2.5f, 0.0f, platform::Ease::easeOutExpo, {}});
        engine_.calls.invoke(calls_.changeIsInMovingToFalse, 2.5);
        if (won)
            gc_.settingScript->playWinSound();
        else
            gc_.settingScript->playLoseSound();
    }

    if (auto jump = boardScript->lookup(sideCoinIndex())) {
        (jump->isSnake ? isSnakeMove : isLadderMove) = true;
        // One short of the target because moveToNextPosition adds 1: a jump to 38 stores 37.
        // randNo is then below 1, so the landing cell is looked up too and jumps can chain.
        sideCoinIndex() = jump->to - 1;
        moveToNextPosition();
        if (jump->isSnake)
            gc_.settingScript->playSnakeKickSound();
        else
            gc_.settingScript->playLadderMoveSound();
        return;
    }
    // Also reached after a win or loss, where changeTheTurn schedules no phone roll while the
    // result shows.
    scheduleTurnChange(pace::turnAfterMove);
}

void Turns::changeIsInMovingToFalse() {
    isInMoving = false;
}

} // namespace kestrune
