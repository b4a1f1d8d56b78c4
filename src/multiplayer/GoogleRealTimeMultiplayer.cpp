// Sign-in, room requests, the search countdown and sending, on the game-services platform.
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "multiplayer/WireCodec.hpp"

#include "core/GameController.hpp"
#include "device/SettingScript.hpp"
#include "state/Myprofile.hpp"

#include <stdexcept>

namespace kestrune {

// Ties the game's screens and session to the game-services platform: it signs the player in and
// out, opens rooms, counts down a search or an invitation, and sends messages. The constructor
// registers methods under names and keeps handles to the ones that are scheduled later; awake then
// hooks up invitations and creates the listener that room requests need. Platform answers and
// timers arrive late, so sign-in and the countdown each carry a run number that lets an outdated
// one recognise itself and stop. Sending depends on the session's room flag, which the listener
// sets and clears.
GoogleRealTimeMultiplayer::GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller)
    : Component("GoogleRealTimeMultiplayer"), engine_(engine), controller_(controller),
      session_(controller.session()) {
    registerOperation("actionToSignInButton", [this] { actionToSignInButton(); });
    registerOperation("signIn", [this] { signIn(); });
    registerOperation("actionToSignOutButton", [this] { actionToSignOutButton(); });
    registerOperation("stopTheTimer", [this] { stopTheTimer(); });
    registerOperation("leaveTheRoom", [this] { leaveTheRoom(); });
    registerOperation("sendTheChatMsg", [this] { sendTheChatMsg(); });
    registerOperation("checkAnyInviation", [this] { checkAnyInviation(); });
    registerOperation("showFirstInvitation", [this] { showFirstInvitation(); });
    registerOperation("checkTheAuthentication", [this] { checkTheAuthentication(); });
    registerOperation("acceptInvitation", [this] { acceptInvitation(); });
    registerOperation("declineInvitation", [this] { declineInvitation(); });
    // The method needs an invitation, which a named operation cannot pass, so the stored one is
    // used; without one the call does nothing.
    registerOperation("joinTheAcceptedInvitation", [this] {
        if (acceptedInvitation_) joinTheAcceptedInvitation(*acceptedInvitation_);
    });
    // Chooses the chat phrase of that index in the drop-down, as a finger on the list would.
    registerOperation("choosePhrase", [this](const std::vector<std::string>& args) {
        if (args.size() != 1) throw std::invalid_argument("choosePhrase takes the phrase's index");
        std::size_t used = 0;
        int index = -1;
        try {
            // stoi accepts trailing text, so the count of characters used is compared with the
            // whole length below: "3x" yields 3 but uses one character of two and is refused. Text
            // that is no number, or too large for an int, leaves index at -1 and is refused too.
            index = std::stoi(args[0], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != args[0].size() || !dropDown || index < 0 ||
            index >= static_cast<int>(dropDown->options.size()))
            throw std::invalid_argument("a phrase's index lies from 0 to " +
                                        std::to_string(dropDown ? dropDown->options.size() - 1 : 0));
        dropDown->select(index);
    });
    registerRoutine("LoadPlayerImage", [this] { return LoadPlayerImage(); });
    registerRoutine("StartConnectionTimer", [this] { return StartConnectionTimer(); });
    registerRoutine("LoadInviterImage", [this] { return LoadInviterImage(); });
    // These lookups use the names registered above, so the registrations must come first and the
    // strings must match.
    loadPlayerImage_ = routine("LoadPlayerImage");
    startConnectionTimer_ = routine("StartConnectionTimer");
    loadInviterImage_ = routine("LoadInviterImage");
    checkAnyInviation_ = operation("checkAnyInviation");
    showFirstInvitation_ = operation("showFirstInvitation");
    checkTheAuthentication_ = operation("checkTheAuthentication");
    joinTheAcceptedInvitation_ = operation("joinTheAcceptedInvitation");
}

// An invitation the player has already accepted goes straight to joining its room; any other goes
// to OnInvitationReceived.
void GoogleRealTimeMultiplayer::awake() {
    session_.isSigned = false;
    engine_.host.gameServices.initialise([this](const platform::Invitation& inv, bool autoAccept) {
        if (inv.accepted)
            joinTheAcceptedInvitation(inv);
        else
            OnInvitationReceived(inv, autoAccept);
    });
    // CreateQuickMatch dereferences this listener without a test, so it has to exist before the
    // first search.
    listener = std::make_unique<GoogleRealTimeListener>(controller_, *this);
    engine_.onPause([this](bool p) { paused(p); });
}

// Looks for invitations at once and a second time three seconds later.
void GoogleRealTimeMultiplayer::start() {
    controller_.isInChallenging->hide();
    checkAnyInviation();
    engine_.calls.invoke(checkAnyInviation_, 3.0);
}

// Going to the background during signed-in online play gives up the match: the countdown is told
// to stop, the room is left, and the lost-connection popup is shown unless a result is already on
// screen. Coming back does not rejoin; it only schedules a check, two seconds later, that the
// sign-in still holds.
void GoogleRealTimeMultiplayer::paused(bool paused) {
    if (paused) {
        const bool inOnlinePlay = controller_.objGamePlay->isShown() ||
                                  controller_.screenCoinSelection->isShown() ||
                                  controller_.screenPlayerSearching->isShown();
        if (session_.profile.isMultiplayerGame && session_.isSigned && inOnlinePlay) {
            stopTheTimer();
            leaveTheRoom();
            if (!controller_.resultOnScreen()) controller_.objGameConnectionLostPopup->show();
        }
    } else if (session_.isSigned) {
        engine_.calls.invoke(checkTheAuthentication_, 2.0);
    }
}

// Brings the game's own signed-in state back in line when the platform no longer counts the player
// as authenticated.
void GoogleRealTimeMultiplayer::checkTheAuthentication() {
    if (session_.isSigned && !engine_.host.gameServices.isAuthenticated()) actionToSignOutButton();
}

void GoogleRealTimeMultiplayer::actionToSignInButton() {
    controller_.settingScript->playButtonClick();
    if (!controller_.checkTheInternet()) {
        controller_.objCheckInternetPopup->show();
        return;
    }
    // The popup closes only once the internet check has passed, so a player who is offline still
    // has it for another try.
    controller_.objSigninPopup->hide();
    signIn();
}

void GoogleRealTimeMultiplayer::signIn() {
    engine_.log.debug("=======signIn function called=============");
    engine_.log.debug(" ======= =signIn function called =======");
    // A sign-in asked while one is under way (a tap during the automatic one) joins it: one attempt, and
    // its one completion answers both.
    if (signInUnderWay_) return;
    signInUnderWay_ = true;
    // Each attempt remembers its number. If attempt 5 is pending and the player signs out, the
    // counter becomes 6, and the late answer of 5 is dropped instead of signing the player back
    // in. Flag and number are set before the platform is called, so even an immediate answer finds
    // them ready.
    const std::uint64_t run = ++signInRun_;
    engine_.host.gameServices.authenticate([this, run](bool success) {
        // A sign-out since has ended this sign-in.
        if (run != signInRun_) return;
        signInUnderWay_ = false;
        signInCompleted(success);
    });
}

// The stored "1" lasts only on success: a failure goes through actionToSignOutButton, which writes
// "0" over it and restores the signed-out menu.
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
    // Without a ready picture the routine downloads one and fills the menu photo later; the rest
    // of the sign-in does not wait for it.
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

// Also the path for a failed sign-in and for a lost authentication. Raising the run number makes a
// pending sign-in's answer void, and clearing the flag lets a new attempt start at once.
void GoogleRealTimeMultiplayer::actionToSignOutButton() {
    ++signInRun_;
    signInUnderWay_ = false;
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
    // A named awaitable: GCC 12 frees a temporary one's captures twice when the routine ends.
    platform::WaitFor<platform::DownloadResult> download{
        [&downloads, url](std::function<void(platform::DownloadResult)> done) {
            downloads.fetchImage(url, std::move(done));
        }};
    platform::DownloadResult result = co_await download;
    platform::PicturePtr picture = result.picture;
    // An unfinished download, a reported error and a missing picture all end in the stock photo,
    // so the labels below never get an empty picture from a failed fetch.
    if (!result.finished || !result.error.empty() || !picture)
        picture = engine_.host.assets.loadImage("photo");
    session_.profile.imageTexture2D = picture;
    controller_.imgPhotoInMenu->picture = picture;
    controller_.imgPhotoInSearching->picture = picture;
}

void GoogleRealTimeMultiplayer::CreateQuickMatch() {
    // A room with a person begins: no fake opponent of an earlier search plays it.
    session_.profile.isFakePlayer = false;
    // The board index is added to the base number, so board 2 asks for QUICK_MATCH + 2 and
    // searches for different boards ask for different numbers.
    engine_.host.gameServices.createQuickGame(1, 1, QUICK_MATCH + session_.selectedBoardIndex, *listener);
}

void GoogleRealTimeMultiplayer::CreateWithInvitationScreen() {
    session_.profile.isFakePlayer = false;
    listener = std::make_unique<GoogleRealTimeListener>(controller_, *this);
    engine_.host.gameServices.createWithInvitationScreen(
        1, 1, CHELLENGE_A_FRIEND + session_.selectedBoardIndex, *listener);
}

void GoogleRealTimeMultiplayer::leaveTheRoom() {
    try {
        engine_.host.gameServices.leaveRoom();
    } catch (...) {
        // Leaving is best effort: a platform error here must not keep the player from the menu.
    }
}

// Only raises a flag. The countdown reads it after its current one-second wait, so the stop can
// take effect up to a second later.
void GoogleRealTimeMultiplayer::stopTheTimer() {
    session_.isStopTimer = true;
}

// Raising the run number retires any step of an earlier countdown that is still waiting; without
// it two countdowns would both lower the same timer.
void GoogleRealTimeMultiplayer::startConnectionTimer() {
    ++countdownRun_;
    countdownRunning_ = true;
    engine_.routines.start(startConnectionTimer_);
}

// One step of the countdown, which starts itself again for the next second. It lowers and shows
// the timer before waiting, so a timer of 10 shows 9 at once. Steps it starts itself keep the same
// run number; only startConnectionTimer changes it.
platform::Routine GoogleRealTimeMultiplayer::StartConnectionTimer() {
    const std::uint64_t run = countdownRun_;
    session_.timer -= 1;
    platform::Label* shown =
        controller_.screenPlayerSearching->isShown() ? timerToConnection : timerToInvitation;
    if (shown) shown->text = std::to_string(session_.timer);
    co_await platform::WaitSeconds{1.0};
    // A countdown begun since this step ended this one; it neither counts nor acts any more.
    if (run != countdownRun_) co_return;
    // The flag is cleared as it is obeyed, so that one request stops one countdown.
    if (session_.isStopTimer) {
        session_.isStopTimer = false;
        countdownRunning_ = false;
        co_return;
    }
    // An ordinary countdown goes on until the timer is below 1. A quick search also ends once the
    // timer drops below fakeTimer: with fakeTimer at 20 it continues at 20 and ends at 19.
    if (session_.timer >= 1 &&
        (!session_.profile.isQuickPlay || session_.timer >= session_.profile.fakeTimer)) {
        engine_.routines.start(startConnectionTimer_);
        co_return;
    }
    countdownRunning_ = false;
    if (controller_.screenPlayerSearching->isShown()) {
        stopTheTimer();
        leaveTheRoom();
        // The fake opponent steps in only if the timer fell below fakeTimer. With fakeTimer at 0 a
        // quick search ends at 0, which is not below it, and the player gets the toast and the
        // menu instead.
        if (session_.profile.isQuickPlay && session_.timer < session_.profile.fakeTimer) {
            controller_.playAsFakePlayer();
        } else {
            controller_.showToast("No opponents found!");
            controller_.resetTheGameModeAsMainMenu();
        }
    } else if (controller_.screenInvitation->isShown()) {
        // An invitation left unanswered until the time runs out counts as declined. If neither
        // screen is showing, the countdown ends without any action.
        declineInvitation();
    }
}

void GoogleRealTimeMultiplayer::sendTheData(const std::string& data) {
    // Nothing goes into a room that has ended (or never connected): the opponent is gone.
    if (!session_.m_roomLoaded) {
        engine_.log.debug("not sent, no room: " + data);
        return;
    }
    const std::vector<std::uint8_t> bytes = wire::GetBytes(data);
    // Sent as reliable, which is how the receiving listener knows to parse it as keyed fields.
    engine_.host.gameServices.sendMessage(true, session_.opponentParticipantId, bytes);
    engine_.events.emit(platform::MessageEvent{true, true, &data, bytes.size()});
}

void GoogleRealTimeMultiplayer::sendTheChatMsg() {
    // Without this test, at() below would throw on an empty list.
    if (!dropDown || dropDown->options.empty()) return;
    const std::string& caption = dropDown->options.at(static_cast<std::size_t>(dropDown->value));
    const char* blanks = " \t\r\n\v\f";
    const auto first = caption.find_first_not_of(blanks);
    // Trims blanks at both ends: for "  Hi  " the first and last kept characters are at 2 and 3,
    // so two characters are taken from position 2. A caption of blanks only gives an empty phrase.
    const std::string phrase = first == std::string::npos
                                   ? std::string()
                                   : caption.substr(first, caption.find_last_not_of(blanks) - first + 1);
    if (session_.profile.isFakePlayer || !session_.m_roomLoaded) return;
    const std::vector<std::uint8_t> bytes = wire::GetBytes(phrase);
    // Sent as unreliable on purpose: the listener shows such a message as chat and never parses it
    // as game data.
    engine_.host.gameServices.sendMessage(false, session_.opponentParticipantId, bytes);
    engine_.events.emit(platform::MessageEvent{true, false, &phrase, bytes.size()});
}

} // namespace kestrune
