// The controller's two jobs that live above core/: the screen flow (screens/) and the online glue
// (multiplayer/). The controller holds them through these faces and forwards to them, so that nothing below
// them has to include their folders.
#pragma once
#include "platform/Component.hpp"
#include "platform/SceneObject.hpp"

#include <map>
#include <string>

namespace kestrune {

// The entry operation of every mode, the slides between screens, the popups, the invitation card and the
// back key.
class ScreenFlowJob {
  public:
    virtual ~ScreenFlowJob() = default;

    virtual void resetTheGameModeAsLogo() = 0;
    virtual void resetTheGameModeAsSplash() = 0;
    virtual void resetTheGameModeAsMainMenu() = 0;
    virtual void resetTheGameModeAsSettings() = 0;
    virtual void resetTheGameModeAsHelp() = 0;
    virtual void resetTheGameModeAsAbout() = 0;
    virtual void resetTheGameModeAsBoardSelection() = 0;
    virtual void markTheChosenCoin() = 0;
    virtual void resetTheGameModeAsMultiplayer() = 0;
    virtual void actionsToQuickplay() = 0;
    virtual void actionsToChallengeAFriend() = 0;
    virtual void resetTheGameModeAsPlayerSearching() = 0;
    virtual void gotoPlayerSearchingScreen() = 0;
    virtual void resetTheGameModeAsCoinSelection() = 0;
    virtual void leaveTheRooom() = 0;
    virtual void goFromGamePlay() = 0;
    virtual void exitTheGame() = 0;
    virtual void closeThePopup() = 0;
    virtual void showTheExitPopup() = 0;
    virtual void showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName) = 0;
    virtual void showTheInviterPhoto(const platform::PicturePtr& photo) = 0;
    // The game view slides in over the current screen, as a match begins.
    virtual void slideInTheGamePlay() = 0;
    virtual void setBackKey(int mode, platform::OperationRef action) = 0;
    // Runs the back key's operation of the mode shown, when the key went down this frame.
    virtual void frameBackKey() = 0;

    // Scheduled, chained or bound by name only.
    virtual void hideItNow() = 0;
    virtual void restAfterSlidingBack() = 0;
    virtual void showTheInterstialAd() = 0;
    virtual void backFromMainMenu() = 0;
    virtual void backFromGamePlay() = 0;
    virtual void showInvitation() = 0;
};

// What comes from the other phone and is acted on by the screen shown, the opponent's photo, the chat panel
// and the fake opponent.
class OnlineJob {
  public:
    virtual ~OnlineJob() = default;

    virtual void receiveTheData(const std::map<std::string, std::string>& data) = 0;
    virtual void LoadOpponentImage(const std::string& opponentImageURL) = 0;
    virtual platform::Routine LoadOppImage() = 0;
    virtual void showTheChatMsg(const std::string& msg) = 0;
    virtual void hideTheChatMsg() = 0;
    virtual void playAsFakePlayer() = 0;
};

} // namespace kestrune
