// Dice and turns: the roll request, the draw, the die's flight and its faces, the force meter, the coins'
// steps with their snakes and ladders, the end of a match, the change of turn, and the opponent's rolls as
// they are played here. Its fields are the state of the match on the board. The dice, the meter and the
// turns are in Turns.cpp, the coins' steps and the end of a match in Movement.cpp.
#pragma once
#include "core/BoardPositions.hpp"
#include "platform/Engine.hpp"

#include <optional>

namespace kestrune {

class GameController;
struct ControllerFields;

class Turns {
  public:
    using SceneObject = platform::SceneObject;

    explicit Turns(GameController& gc);
    // Resolves the operations it schedules and chains to, once the controller has registered them.
    void resolveCalls();

    // The die's stage: -1 none, 0 thrown this frame, 1 flying, 2 landed.
    int isThrowDice = -1;

    void actionToRoleDice();
    void generateRandomNo();
    void diceRolled();
    void changeTheTurn();
    void moveToNextPosition();
    void coinMoved();
    void changeIsInMovingToFalse();

    // The frame's work while a match is shown: position labels, turn indicator, die and force meter.
    void frame();

    // The opponent's roll: played at once, or after the move still running when it came.
    void receiveRoll(int number, float force);
    // The opponent has played this side's last roll.
    void acknowledged() { isNeedAcknowledgement = false; }
    // Whether a roll or its move is still being played out.
    bool moveUnderWay() const;
    // A touch on the dice would throw it now: the player's turn, with nothing of the last roll under way.
    bool diceReady() const {
        return isPlayerTurn && !isInMoving && !isNeedAcknowledgement && !moveUnderWay();
    }

    // Ends everything of the match in play (its die and coin tweens, its move chain, its pending change of
    // turn and the phone's next roll) so that none of it reaches a later match.
    void stop();
    // A new match: who moves first, and both coins off the board.
    void newMatch(bool playerFirst);
    // The board the coins move on from now.
    void playOn(BoardPositions& board);
    // The die hidden and at its start, before the first throw of a match.
    void resetTheDie();
    // The phone throws first when it is its turn and it plays the other side.
    void firstPhoneRoll();

  private:
    friend struct ControllerFields;

    void throwTheDice();
    void frameDice();
    void frameForceMeter();
    // A move needs a board in play; before the first match there is none, and the move is refused.
    bool boardInPlay();
    void measureSpacing();
    int drawDie();
    // Plays the opponent's roll as if thrown here, with the force of the sender's meter.
    void playReceivedRoll(int number, float force);
    void scheduleTurnChange(double seconds);
    bool phoneRolls() const;
    int& sideCoinIndex() { return isPlayerTurn ? playerCoinIndex : opponentCoinIndex; }
    platform::Side side() const { return isPlayerTurn ? platform::Side::player : platform::Side::opponent; }
    // Reports the coin of the side in turn standing on its cell.
    void reportCell() { engine_.events.emit(platform::CellEvent{side(), sideCoinIndex()}); }
    SceneObject* sideCoin();
    platform::Vec3 positionOfCell(int n) const;

    struct Calls {
        platform::OperationRef changeTheTurn, generateRandomNo, diceRolled, coinMoved,
            changeIsInMovingToFalse;
    };

    GameController& gc_;
    platform::Engine& engine_;
    Calls calls_;

    BoardPositions* boardScript = nullptr;
    SceneObject *startingTransform = nullptr, *topTransform = nullptr, *rightTransform = nullptr;
    float rightDistance = 0, topDistance = 0;
    int animDiceIndex = -1;
    int animCounter = 0;
    platform::Vec3 animStartPosition;
    bool isUpForce = false;
    int playerCoinIndex = -1, opponentCoinIndex = -1;
    bool isPlayerTurn = false;
    bool isInMoving = false;
    int randNo = 0;
    int currentRandNo = 0;
    bool isLadderMove = false, isSnakeMove = false;
    bool isNeedAcknowledgement = false;
    bool isNeedToSendAck = false;
    // A roll that came while the previous move was still running; played the moment that move ends.
    struct HeldRoll {
        int number;
        float force;
    };
    std::optional<HeldRoll> heldRoll;
    // Changes of turn scheduled and not yet made; a roll waits until there are none.
    int turnChangesPending = 0;
};

} // namespace kestrune
