// The invitation card: it covers the current screen at once, shows the inviter and the board, runs its
// countdown, and is centred again two seconds later.
#include "screens/ScreenFlow.hpp"

#include "core/MatchSetup.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "screens/PlayerInviteCardScript.hpp"

namespace kestrune {

// Reads the board index and the friend's name from the session, so both must be stored there
// before the call. Index 3 loads "board_3_thump".
void PlayerInviteCardScript::showTheChallengedBoardOnly() {
    imgBoard->picture =
        assets_.loadImage("board_" + std::to_string(session_.challengedBoardIndex) + "_thump");
    nameText->text = session_.challengedFriendName;
}

// Unlike the forward changes, this neither tests nor raises isScreenChanging, so a card can also
// come in the middle of a slide. If the card is already the current screen it is not hidden, and
// it then becomes its own objPreviousScreen.
void ScreenFlow::showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName) {
    gc_.screenInvitation->show();
    if (gc_.objCurrentScreen && gc_.objCurrentScreen != gc_.screenInvitation) gc_.objCurrentScreen->hide();
    gc_.objPreviousScreen = gc_.objCurrentScreen;
    gc_.objCurrentScreen = gc_.screenInvitation;
    gc_.screenInvitation->show();
    gc_.inviteCard->nameText->text = inviterName;
    session_.challengedBoardIndex = static_cast<std::uint8_t>(invitedBoardIndex);
    session_.challengedFriendName = inviterName;
    gc_.inviteCard->showTheChallengedBoardOnly();
    // The countdown of a search, say at 42, must be saved before the timer is stopped and
    // overwritten with 60. It is kept only when the card covers the searching screen and no room
    // has loaded; otherwise searchUnderCard stays empty.
    gc_.googleMultiplayerScript->searchUnderCard.reset();
    if (gc_.objPreviousScreen == gc_.screenPlayerSearching &&
        gc_.googleMultiplayerScript->countdownRunning() && !session_.m_roomLoaded)
        gc_.googleMultiplayerScript->searchUnderCard = session_.timer;
    gc_.googleMultiplayerScript->stopTheTimer();
    session_.timer = 60;
    if (gc_.googleMultiplayerScript->timerToInvitation)
        gc_.googleMultiplayerScript->timerToInvitation->text = std::to_string(session_.timer);
    session_.isStopTimer = false;
    gc_.googleMultiplayerScript->startConnectionTimer();
    gc_.setup().isConfirmed = false;
    gc_.setup().isConfirmedCoin = false;
    gc_.screenInvitation->show();
    engine_.calls.invoke(calls_.showInvitation, 2.0);
}

void ScreenFlow::showTheInviterPhoto(const platform::PicturePtr& photo) {
    gc_.inviteCard->showTheInviterPhoto(photo);
}

// Runs two seconds after the card appeared, by which time the invitation may be gone or the card
// hidden.
void ScreenFlow::showInvitation() {
    // A card already accepted or declined stays closed.
    if (!gc_.googleMultiplayerScript->mIncomingInvitation) return;
    if (!gc_.screenInvitation->isShown()) {
        gc_.screenInvitation->show();
        gc_.objCurrentScreen = gc_.screenInvitation;
    }
    const auto& d = engine_.scene.display;
    gc_.screenInvitation->setPosition({static_cast<float>(d.width / 2), static_cast<float>(d.height / 2), 0});
}

} // namespace kestrune
