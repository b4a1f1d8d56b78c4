// Invitations: declined when the player is busy, held back during the logo and splash, otherwise shown on
// the card with the inviter's photo; accepted into the inviter's room on the inviter's board, or declined.
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include "core/GameController.hpp"
#include "core/MatchSetup.hpp"
#include "state/Myprofile.hpp"

namespace kestrune {

void GoogleRealTimeMultiplayer::checkAnyInviation() {
    if (auto inv = engine_.host.gameServices.launchInvitation()) OnInvitationReceived(*inv, true);
}

void GoogleRealTimeMultiplayer::OnInvitationReceived(const platform::Invitation& invitation,
                                                     bool shouldAutoAccept) {
    controller_.showToast("OnInvitationReceived!");
    if (controller_.screenInvitation->isShown()) return;
    auto& services = engine_.host.gameServices;
    if (controller_.isInChallenging->isShown() || services.isRoomConnected() ||
        controller_.objGamePlay->isShown()) {
        services.declineInvitation(invitation.invitationId);
        return;
    }
    // A board this game does not have cannot be played: such an invitation is refused at once.
    const int board = invitation.variant - CHELLENGE_A_FRIEND;
    if (board < 0 || board >= static_cast<int>(controller_.boards.size())) {
        engine_.log.error("an invitation for board " + std::to_string(board) +
                          ", which this game does not have");
        services.declineInvitation(invitation.invitationId);
        return;
    }
    mIncomingInvitation = invitation;
    isAutoAccepted = shouldAutoAccept;
    variant = board;
    if (controller_.GAME_MODE > GameController::SPLASH) {
        engine_.routines.start(loadInviterImage_);
        controller_.showTheInvitationCardPage(variant, invitation.inviter.displayName);
    } else {
        engine_.calls.invoke(showFirstInvitation_, 8.0);
    }
}

void GoogleRealTimeMultiplayer::showFirstInvitation() {
    if (!mIncomingInvitation) return;
    engine_.routines.start(loadInviterImage_);
    controller_.showTheInvitationCardPage(variant, mIncomingInvitation->inviter.displayName);
}

platform::Routine GoogleRealTimeMultiplayer::LoadInviterImage() {
    session_.profile.opponentImageTexture2D = nullptr;
    if (!mIncomingInvitation) co_return;
    const platform::Participant inviter = mIncomingInvitation->inviter;
    if (!inviter.hasPlayer) {
        session_.profile.opponentImageTexture2D = engine_.host.assets.loadImage("photo");
        controller_.showTheInviterPhoto(session_.profile.opponentImageTexture2D);
        co_return;
    }
    platform::Downloader& downloads = engine_.host.downloads;
    const std::string url = inviter.avatarUrl;
    // A named awaitable: GCC 12 frees a temporary one's captures twice when the routine ends.
    platform::WaitFor<platform::DownloadResult> download{
        [&downloads, url](std::function<void(platform::DownloadResult)> done) {
            downloads.fetchImage(url, std::move(done));
        }};
    platform::DownloadResult result = co_await download;
    if (!result.finished || !result.error.empty() || !result.picture) co_return;
    session_.profile.opponentImageTexture2D = result.picture;
    if (controller_.screenInvitation->isShown()) controller_.showTheInviterPhoto(result.picture);
}

void GoogleRealTimeMultiplayer::acceptInvitation() {
    if (controller_.screenPlayerSearching->isShown() || !mIncomingInvitation) return;
    controller_.objPreviousScreen = nullptr;
    leaveTheRoom();
    stopTheTimer();
    session_.selectedBoardIndex = session_.challengedBoardIndex;
    controller_.gotoPlayerSearchingScreen();
    engine_.host.gameServices.acceptInvitation(mIncomingInvitation->invitationId, *listener);
    // Answered: the card's delayed showing must not bring it back.
    mIncomingInvitation.reset();
    searchUnderCard.reset();
    session_.profile.isMultiplayerGame = true;
    // The friend is a person: a fake opponent chosen for the search the card covered is gone with it.
    session_.profile.isFakePlayer = false;
    session_.profile.isQuickPlay = false;
    controller_.setup().isConfirmed = false;
    controller_.setup().isConfirmedCoin = false;
}

void GoogleRealTimeMultiplayer::declineInvitation() {
    // A card already answered (accepted, and sliding away over the searching screen) takes no second
    // answer: the screen and the countdown under it are the search's.
    if (!mIncomingInvitation) return;
    stopTheTimer();
    engine_.host.gameServices.declineInvitation(mIncomingInvitation->invitationId);
    mIncomingInvitation.reset();
    if (controller_.objCurrentScreen) controller_.objCurrentScreen->hide();
    if (controller_.objPreviousScreen) {
        controller_.objPreviousScreen->show();
        controller_.objCurrentScreen = controller_.objPreviousScreen;
    }
    // A search the card covered counts on from where it was, to its fake opponent or its toast; one whose
    // room is there has ended.
    if (searchUnderCard && controller_.objCurrentScreen == controller_.screenPlayerSearching &&
        !session_.m_roomLoaded) {
        session_.timer = *searchUnderCard;
        session_.isStopTimer = false;
        startConnectionTimer();
    }
    searchUnderCard.reset();
    if (isAutoAccepted) controller_.resetTheGameModeAsMainMenu();
}

void GoogleRealTimeMultiplayer::declineTheCardLeft() {
    // The card went with the screen it covered and its countdown has stopped: nobody can answer it any more,
    // so it is declined now, and its delayed showing finds nothing to bring back.
    if (mIncomingInvitation) engine_.host.gameServices.declineInvitation(mIncomingInvitation->invitationId);
    mIncomingInvitation.reset();
    searchUnderCard.reset();
}

} // namespace kestrune
