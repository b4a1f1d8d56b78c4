// The invitation card: it covers the current screen at once, shows the inviter and the board, runs its
// countdown, and is centred again two seconds later.
#include "core/GameController.hpp"

#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "screens/PlayerInviteCardScript.hpp"

namespace kestrune {

void PlayerInviteCardScript::showTheChallengedBoardOnly() {
    imgBoard->picture =
        assets_.loadImage("board_" + std::to_string(session_.challengedBoardIndex) + "_thump");
    nameText->text = session_.challengedFriendName;
}

void GameController::showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName) {
    screenInvitation->show();
    if (objCurrentScreen && objCurrentScreen != screenInvitation) objCurrentScreen->hide();
    objPreviousScreen = objCurrentScreen;
    objCurrentScreen = screenInvitation;
    screenInvitation->show();
    inviteCard->nameText->text = inviterName;
    session_.challengedBoardIndex = static_cast<std::uint8_t>(invitedBoardIndex);
    session_.challengedFriendName = inviterName;
    inviteCard->showTheChallengedBoardOnly();
    googleMultiplayerScript->searchUnderCard.reset();
    if (objPreviousScreen == screenPlayerSearching && googleMultiplayerScript->countdownRunning() &&
        !session_.m_roomLoaded)
        googleMultiplayerScript->searchUnderCard = session_.timer;
    googleMultiplayerScript->stopTheTimer();
    session_.timer = 60;
    if (googleMultiplayerScript->timerToInvitation)
        googleMultiplayerScript->timerToInvitation->text = std::to_string(session_.timer);
    session_.isStopTimer = false;
    googleMultiplayerScript->startConnectionTimer();
    isConfirmed = false;
    isConfirmedCoin = false;
    screenInvitation->show();
    engine_.calls.invoke(calls_.showInvitation, 2.0);
}

void GameController::showTheInviterPhoto(const platform::PicturePtr& photo) {
    inviteCard->showTheInviterPhoto(photo);
}

void GameController::showInvitation() {
    // A card already accepted or declined stays closed.
    if (!googleMultiplayerScript->mIncomingInvitation) return;
    if (!screenInvitation->isShown()) {
        screenInvitation->show();
        objCurrentScreen = screenInvitation;
    }
    const auto& d = engine_.scene.display;
    screenInvitation->setPosition({static_cast<float>(d.width / 2), static_cast<float>(d.height / 2), 0});
}

} // namespace kestrune
