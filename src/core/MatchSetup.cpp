// Match setup: clears the last match, decides colours and the first mover, dresses the coins, shows the
// board and slides the game in.
#include "core/MatchSetup.hpp"

#include "core/GameController.hpp"
#include "core/Turns.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

namespace kestrune {

using platform::flagText;

// Stops the turns before silencing the dice. It is separate from the screen-change guard, so it
// ends the match whether or not a new one follows.
void MatchSetup::stopTheMatch() {
    gc_.turns().stop();
    gc_.settingScript->stopTheRollingDiceSound();
}

void MatchSetup::resetTheGamePlay() {
    platform::Engine& engine = gc_.engine();
    Session& session = gc_.session();
    // Comes before the guard, so the sound stops even when the request is then ignored.
    gc_.settingScript->stopTheRollingDiceSound();
    engine.log.debug(std::string("isScreenChanging===") + flagText(session.isScreenChanging));
    if (session.isScreenChanging) return;
    // Bars a second setup while the screens change. This method does not clear the flag itself, so
    // it is still set after the last step here unless a called job resets it.
    session.isScreenChanging = true;
    // Whatever the last match left running ends here, before this one is set up.
    stopTheMatch();
    lastPlayedCoinIndex = session.selectedCoinIndex;

    gc_.screenWon->hide();
    gc_.screenLose->hide();
    gc_.mobileTurn->hide();
    gc_.opponentTurn->hide();
    for (auto* board : gc_.boards)
        board->hide();
    gc_.objChatting->setShown(session.profile.isMultiplayerGame);

    bool playerFirst = false;
    if (session.profile.isMultiplayerGame) {
        if (session.profile.isFakePlayer) {
            // A draw equal to the player's coin moves on by one, wrapping at 22: coin 5 gives 6,
            // coin 21 gives 0. With a real opponent the index is left as it stands.
            session.selectedOpponentCoinIndex = engine.random.range(0, 22);
            if (session.selectedOpponentCoinIndex == session.selectedCoinIndex)
                session.selectedOpponentCoinIndex = (session.selectedOpponentCoinIndex + 1) % 22;
        }
        gc_.objMobilePosition->hide();
        gc_.objOpponentPosition->show();
        playerFirst = session.profile.MY_TEAM == session.profile.TEAM_A;
    } else {
        gc_.objMobilePosition->show();
        gc_.objOpponentPosition->hide();
        playerFirst = engine.random.range(0, 10) < 5;
        // Coins go in pairs of an even number and the next odd one: 7 gets 6, and 6 gets 7.
        session.selectedOpponentCoinIndex = session.selectedCoinIndex % 2 == 1
                                                ? session.selectedCoinIndex - 1
                                                : (session.selectedCoinIndex + 1) % 22;
    }

    gc_.turns().newMatch(playerFirst);
    engine.log.debug("selectedCoinIndex====" + std::to_string(session.selectedCoinIndex));

    auto dress = [&engine](platform::SceneObject* coin, int colour) {
        if (!coin) {
            engine.log.debug("playerCoin is nulllll");
            return;
        }
        // Colour 7 loads "Coins/coins7". If the picture is missing, the coin keeps the one it had.
        if (auto picture = engine.host.assets.loadImage("Coins/coins" + std::to_string(colour)))
            coin->picture = picture;
        else
            engine.log.error("Sprite not found");
    };
    dress(gc_.playerCoin, session.selectedCoinIndex);
    dress(gc_.opponentCoin, session.selectedOpponentCoinIndex);
    if (gc_.playerCoin) gc_.playerCoin->setPosition(gc_.playerCoinOuterPosition->position());
    gc_.opponentCoin->setPosition(gc_.opponentCoinOuterPosition->position());

    gc_.msgText->show();
    gc_.randomValueText->hide();
    gc_.playerPositionText->text = "0";
    gc_.mobilePositionText->text = "0";
    gc_.opponentPositionText->text = "0";

    // `at` throws std::out_of_range for a bad index; -1 becomes a huge unsigned value and throws
    // too.
    BoardObject* board = gc_.boards.at(static_cast<std::size_t>(session.selectedBoardIndex));
    board->show();
    gc_.turns().playOn(board->boardPositions);

    gc_.slideInTheGamePlay();

    gc_.turns().resetTheDie();
    gc_.setMode(GameController::GAME_PLAY);
    // Comes last, when the board, first mover, die and mode are all set for a roll.
    gc_.turns().firstPhoneRoll();
}

} // namespace kestrune
