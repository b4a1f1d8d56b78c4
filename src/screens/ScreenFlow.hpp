// The screen flow: the entry operation of every mode, the timed start sequence, the ways out of a game, the
// slides between screens, the popups, the invitation card and the back key.
#pragma once
#include "core/ControllerJobs.hpp"
#include "core/GameController.hpp"
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <array>
#include <string>

namespace kestrune {

class OnlineGlue;

class ScreenFlow final : public ScreenFlowJob {
  public:
    ScreenFlow(GameController& gc, OnlineGlue& online);

    void resetTheGameModeAsLogo() override;
    void resetTheGameModeAsSplash() override;
    void resetTheGameModeAsMainMenu() override;
    void resetTheGameModeAsSettings() override;
    void resetTheGameModeAsHelp() override;
    void resetTheGameModeAsAbout() override;
    void resetTheGameModeAsBoardSelection() override;
    void markTheChosenCoin() override;
    void resetTheGameModeAsMultiplayer() override;
    void actionsToQuickplay() override;
    void actionsToChallengeAFriend() override;
    void resetTheGameModeAsPlayerSearching() override;
    void gotoPlayerSearchingScreen() override;
    void resetTheGameModeAsCoinSelection() override;
    void leaveTheRooom() override;
    void goFromGamePlay() override;
    void exitTheGame() override;
    void closeThePopup() override;
    void showTheExitPopup() override;
    void showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName) override;
    void showTheInviterPhoto(const platform::PicturePtr& photo) override;
    void slideInTheGamePlay() override;
    void setBackKey(int mode, platform::OperationRef action) override;
    void frameBackKey() override;

    void hideItNow() override;
    void restAfterSlidingBack() override;
    void showTheInterstialAd() override;
    void backFromMainMenu() override;
    void backFromGamePlay() override;
    void showInvitation() override;

  private:
    using SceneObject = platform::SceneObject;

    // Writes the expected length of a match against the mobile under each board, solved once a game.
    void showTheBoardLengths();
    // Entry pattern shared by most modes: refused during a change, else a forward change and the banner.
    void forwardChangeTo(SceneObject* screen, int mode);
    void hideTheCurrentScreen();
    void showTheCurrentScreen();
    void goBack();
    void comeAgain();
    void slideOff(float targetX);
    void slideOn(float startX);

    struct Calls {
        platform::OperationRef resetTheGameModeAsSplash, resetTheGameModeAsMainMenu, showTheInterstialAd,
            hideItNow, restAfterSlidingBack, showInvitation;
    };

    GameController& gc_;
    OnlineGlue& online_;
    platform::Engine& engine_;
    Session& session_;
    Calls calls_;
    // What the back key runs in each mode.
    std::array<platform::OperationRef, GameController::GAME_PLAY + 1> backKey_;
    // The screen sliding off, hidden when its slide ends.
    SceneObject* hideIt = nullptr;
};

} // namespace kestrune
