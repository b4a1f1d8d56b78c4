// Match setup: the ready handshake with a real opponent, the last match cleared, colours and the first mover
// decided, the coins dressed, the board shown and the game slid in.
#pragma once

namespace kestrune {

class GameController;

class MatchSetup {
  public:
    explicit MatchSetup(GameController& gc) : gc_(gc) {}

    // The ready handshake: the opponent has pressed OK on the searching screen, and has chosen its coin.
    bool isConfirmed = false;
    bool isConfirmedCoin = false;
    // The player's coin of the last match started, shown as such on the next coin selection; -1: none yet.
    int lastPlayedCoinIndex = -1;

    void resetTheGamePlay();
    // Ends everything of the match in play, so that none of it reaches a later match.
    void stopTheMatch();

  private:
    GameController& gc_;
};

} // namespace kestrune
