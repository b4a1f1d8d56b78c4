// What one game shares among its components and keeps for the whole run: the controller and the ad
// controller of this game, the player and match profile, the screen-change guard and the selections, the
// settings flags, the sign-in state with the shared countdown, and the room's identifiers. A game owns
// exactly one; two games in one process share nothing.
#pragma once
#include "state/Myprofile.hpp"

#include <cstdint>
#include <string>

namespace kestrune {

class GameController;
class AdsScript;

struct Session {
    // The `instance` of each of the two components that are reached from everywhere.
    GameController* gameController = nullptr;
    AdsScript* adsScript = nullptr;

    Myprofile profile;

    // A screen change is sliding; a second one is refused until it ends.
    bool isScreenChanging = false;
    int selectedBoardIndex = 0;
    int selectedCoinIndex = 0;
    int selectedOpponentCoinIndex = 0;

    // Settings as last read from the stored preferences.
    bool isSoundOn = false;
    bool isMusicOn = false;
    bool isVibrationOn = false;

    // Sign-in and the search countdown, shared by every screen that shows it.
    bool isSigned = false;
    int timer = 0;
    bool isStopTimer = false;

    // The room in play.
    bool m_roomLoaded = false;
    std::string myParticipantId;
    std::string opponentParticipantId;

    // The pending invitation's board and inviter, as the card shows them.
    std::uint8_t challengedBoardIndex = 0;
    std::string challengedFriendName;
};

} // namespace kestrune
