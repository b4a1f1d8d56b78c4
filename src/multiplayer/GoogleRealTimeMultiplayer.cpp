// Sign-in, room requests, the search countdown and sending, on the game-services platform.
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include "core/GameController.hpp"
#include "core/Myprofile.hpp"
#include "device/SettingScript.hpp"

namespace kestrune {

GoogleRealTimeMultiplayer::GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller)
    : Component("GoogleRealTimeMultiplayer"), engine_(engine), controller_(controller) {
    registerOperation("actionToSignInButton", [this] { actionToSignInButton(); });
    registerOperation("signIn", [this] { signIn(); });
    registerOperation("actionToSignOutButton", [this] { actionToSignOutButton(); });
    registerOperation("stopTheTimer", [this] { stopTheTimer(); });
    registerOperation("leaveTheRoom", [] { leaveTheRoom(); });
}

void GoogleRealTimeMultiplayer::resetStatics() {
    isSigned = false;
    timer = 0;
    isStopTimer = false;
    current_ = nullptr;
    GoogleRealTimeListener::m_roomLoaded = false;
    GoogleRealTimeListener::myParticipantId.clear();
    GoogleRealTimeListener::opponentParticipantId.clear();
}

void GoogleRealTimeMultiplayer::awake() {
    current_ = this;
    isSigned = false;
    // Invitations that arrive while the game runs are handled once invitations are part of the game.
    engine_.host.gameServices.initialise({});
}

void GoogleRealTimeMultiplayer::actionToSignInButton() {
    controller_.settingScript->playButtonClick();
    if (!controller_.checkTheInternet()) {
        controller_.objCheckInternetPopup->show();
        return;
    }
    controller_.objSigninPopup->hide();
    signIn();
}

void GoogleRealTimeMultiplayer::signIn() {
    engine_.log.debug("=======signIn function called=============");
    engine_.log.debug(" ======= =signIn function called =======");
    engine_.host.gameServices.authenticate([this](bool success) { signInCompleted(success); });
}

void GoogleRealTimeMultiplayer::signInCompleted(bool success) {
    engine_.host.preferences.setString("isSigned", "1");
    if (!success) {
        engine_.log.debug("======= Authentication failed (not success)=======");
        if (controller_.objNative) controller_.showToast("SignIn Failed!");
        actionToSignOutButton();
        return;
    }
    engine_.log.debug("=======signIn function called success =============");
    const platform::LocalUser user = engine_.host.gameServices.localUser();
    Myprofile::userName = user.name;
    Myprofile::userID = user.id;
    controller_.textNameInMenu->text = user.name;
    if (!user.picture) {
        engine_.routines.start(LoadPlayerImage(), "LoadPlayerImage");
    } else {
        Myprofile::imageTexture2D = user.picture;
        controller_.imgPhotoInMenu->picture = user.picture;
    }
    isSigned = true;
    controller_.buttonSignOut->show();
    controller_.showToast("SignIn Successful!");
}

void GoogleRealTimeMultiplayer::actionToSignOutButton() {
    engine_.host.preferences.setString("isSigned", "0");
    engine_.host.gameServices.signOut();
    isSigned = false;
    Myprofile::imageTexture2D = engine_.host.assets.loadImage("photo");
    Myprofile::userName = "My Name";
    controller_.imgPhotoInMenu->picture = Myprofile::imageTexture2D;
    controller_.textNameInMenu->text = Myprofile::userName;
    controller_.buttonSignOut->hide();
    controller_.buttonSignIn->show();
}

platform::Routine GoogleRealTimeMultiplayer::LoadPlayerImage() {
    const std::string url = engine_.host.gameServices.localUser().imageUrl;
    platform::Downloader& downloads = engine_.host.downloads;
    platform::DownloadResult result = co_await platform::WaitFor<platform::DownloadResult>{
        [&downloads, url](std::function<void(platform::DownloadResult)> done) {
            downloads.fetchImage(url, std::move(done));
        }};
    platform::PicturePtr picture = result.picture;
    if (!result.finished || !result.error.empty() || !picture)
        picture = engine_.host.assets.loadImage("photo");
    Myprofile::imageTexture2D = picture;
    controller_.imgPhotoInMenu->picture = picture;
    controller_.imgPhotoInSearching->picture = picture;
}

void GoogleRealTimeMultiplayer::CreateQuickMatch() {
    engine_.host.gameServices.createQuickGame(1, 1, QUICK_MATCH + GameController::selectedBoardIndex);
}

void GoogleRealTimeMultiplayer::CreateWithInvitationScreen() {
    engine_.host.gameServices.createWithInvitationScreen(
        1, 1, CHELLENGE_A_FRIEND + GameController::selectedBoardIndex);
}

void GoogleRealTimeMultiplayer::leaveTheRoom() {
    if (!current_) return;
    try {
        current_->engine_.host.gameServices.leaveRoom();
    } catch (...) {
        // Leaving is best effort: a platform error here must not keep the player from the menu.
    }
}

void GoogleRealTimeMultiplayer::stopTheTimer() {
    isStopTimer = true;
}

platform::Routine GoogleRealTimeMultiplayer::StartConnectionTimer() {
    timer -= 1;
    platform::Label* shown =
        controller_.screenPlayerSearching->isShown() ? timerToConnection : timerToInvitation;
    if (shown) shown->text = std::to_string(timer);
    co_await platform::WaitSeconds{1.0};
    if (isStopTimer) {
        isStopTimer = false;
        co_return;
    }
    if (timer >= 1 && (!Myprofile::isQuickPlay || timer >= Myprofile::fakeTimer)) {
        engine_.routines.start(StartConnectionTimer(), "StartConnectionTimer");
        co_return;
    }
    if (controller_.screenPlayerSearching->isShown()) {
        stopTheTimer();
        leaveTheRoom();
        if (Myprofile::isQuickPlay && timer < Myprofile::fakeTimer) {
            controller_.playAsFakePlayer();
        } else {
            controller_.showToast("No opponents found!");
            controller_.resetTheGameModeAsMainMenu();
        }
    }
}

void GoogleRealTimeMultiplayer::sendTheData(const std::string& data) {
    if (!current_) return;
    current_->engine_.host.gameServices.sendMessage(true, GoogleRealTimeListener::opponentParticipantId,
                                                    GoogleRealTimeListener::GetBytes(data));
}

} // namespace kestrune
