// Sign-in, room requests, the search countdown and sending, on the game-services platform.
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include "core/GameController.hpp"
#include "core/Myprofile.hpp"
#include "device/SettingScript.hpp"

namespace kestrune {

GoogleRealTimeMultiplayer::GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller)
    : Component("GoogleRealTimeMultiplayer"), engine_(engine), controller_(controller),
      session_(controller.session()) {
    registerOperation("actionToSignInButton", [this] { actionToSignInButton(); });
    registerOperation("signIn", [this] { signIn(); });
    registerOperation("actionToSignOutButton", [this] { actionToSignOutButton(); });
    registerOperation("stopTheTimer", [this] { stopTheTimer(); });
    registerOperation("leaveTheRoom", [this] { leaveTheRoom(); });
    registerRoutine("LoadPlayerImage", [this] { return LoadPlayerImage(); });
    registerRoutine("StartConnectionTimer", [this] { return StartConnectionTimer(); });
    loadPlayerImage_ = routine("LoadPlayerImage");
    startConnectionTimer_ = routine("StartConnectionTimer");
}

void GoogleRealTimeMultiplayer::awake() {
    session_.isSigned = false;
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
    session_.profile.userName = user.name;
    session_.profile.userID = user.id;
    controller_.textNameInMenu->text = user.name;
    if (!user.picture) {
        engine_.routines.start(loadPlayerImage_);
    } else {
        session_.profile.imageTexture2D = user.picture;
        controller_.imgPhotoInMenu->picture = user.picture;
    }
    session_.isSigned = true;
    controller_.buttonSignOut->show();
    controller_.showToast("SignIn Successful!");
}

void GoogleRealTimeMultiplayer::actionToSignOutButton() {
    engine_.host.preferences.setString("isSigned", "0");
    engine_.host.gameServices.signOut();
    session_.isSigned = false;
    session_.profile.imageTexture2D = engine_.host.assets.loadImage("photo");
    session_.profile.userName = "My Name";
    controller_.imgPhotoInMenu->picture = session_.profile.imageTexture2D;
    controller_.textNameInMenu->text = session_.profile.userName;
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
    session_.profile.imageTexture2D = picture;
    controller_.imgPhotoInMenu->picture = picture;
    controller_.imgPhotoInSearching->picture = picture;
}

void GoogleRealTimeMultiplayer::CreateQuickMatch() {
    engine_.host.gameServices.createQuickGame(1, 1, QUICK_MATCH + session_.selectedBoardIndex);
}

void GoogleRealTimeMultiplayer::CreateWithInvitationScreen() {
    engine_.host.gameServices.createWithInvitationScreen(1, 1,
                                                         CHELLENGE_A_FRIEND + session_.selectedBoardIndex);
}

void GoogleRealTimeMultiplayer::leaveTheRoom() {
    try {
        engine_.host.gameServices.leaveRoom();
    } catch (...) {
        // Leaving is best effort: a platform error here must not keep the player from the menu.
    }
}

void GoogleRealTimeMultiplayer::stopTheTimer() {
    session_.isStopTimer = true;
}

platform::Routine GoogleRealTimeMultiplayer::StartConnectionTimer() {
    session_.timer -= 1;
    platform::Label* shown =
        controller_.screenPlayerSearching->isShown() ? timerToConnection : timerToInvitation;
    if (shown) shown->text = std::to_string(session_.timer);
    co_await platform::WaitSeconds{1.0};
    if (session_.isStopTimer) {
        session_.isStopTimer = false;
        co_return;
    }
    if (session_.timer >= 1 &&
        (!session_.profile.isQuickPlay || session_.timer >= session_.profile.fakeTimer)) {
        startConnectionTimer();
        co_return;
    }
    if (controller_.screenPlayerSearching->isShown()) {
        stopTheTimer();
        leaveTheRoom();
        if (session_.profile.isQuickPlay && session_.timer < session_.profile.fakeTimer) {
            controller_.playAsFakePlayer();
        } else {
            controller_.showToast("No opponents found!");
            controller_.resetTheGameModeAsMainMenu();
        }
    }
}

void GoogleRealTimeMultiplayer::sendTheData(const std::string& data) {
    const std::vector<std::uint8_t> bytes = GoogleRealTimeListener::GetBytes(data);
    engine_.host.gameServices.sendMessage(true, session_.opponentParticipantId, bytes);
    engine_.events.emit(platform::MessageEvent{true, true, &data, bytes.size()});
}

} // namespace kestrune
