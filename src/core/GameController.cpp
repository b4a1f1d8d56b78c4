// The controller's creation, the names it answers to and the job each forwards to, its start and its
// frame duties.
#include "core/GameController.hpp"

#include "core/ControllerJobs.hpp"
#include "core/MatchSetup.hpp"
#include "core/Turns.hpp"

#include "core/OpponentLink.hpp"
#include "device/SettingScript.hpp"

#include <stdexcept>

namespace kestrune {

// Builds Turns and MatchSetup at once but leaves flow_ and online_ null until adopt() supplies
// them. The lambdas registered here capture `this` and read those pointers only when run, so the
// names can be registered before the jobs exist. Running a screen-flow or online name before
// adopt() would dereference null.
GameController::GameController(platform::Engine& engine, Session& session, BuildSettings settings)
    : Component("GameController"), engine_(engine), session_(session), build_(std::move(settings)),
      turns_(std::make_unique<Turns>(*this)), setup_(std::make_unique<MatchSetup>(*this)) {
    // Every name the scene, the delayed calls and the tweens reach, with the job that does it.
    auto flow = [this](void (ScreenFlowJob::*fn)()) { return [this, fn] { (flow_.get()->*fn)(); }; };
    // The stored member pointer is called through the base face, so the virtual call lands in
    // whichever job was adopted. `get()` is needed because std::unique_ptr has no `->*` operator.
    auto online = [this](void (OnlineJob::*fn)()) { return [this, fn] { (online_.get()->*fn)(); }; };
    // The strings are the keys by which operations are reached, so renaming a method here must
    // leave its string alone unless the users of that name change too. Entries take no arguments,
    // which is why methods with parameters, such as receiveTheData and setBackKey, are not in the
    // table.
    const std::pair<const char*, Operation> ops[] = {
        {"actionToRoleDice", [this] { turns_->actionToRoleDice(); }},
        {"generateRandomNo", [this] { turns_->generateRandomNo(); }},
        {"diceRolled", [this] { turns_->diceRolled(); }},
        {"changeTheTurn", [this] { turns_->changeTheTurn(); }},
        {"moveToNextPosition", [this] { turns_->moveToNextPosition(); }},
        {"coinMoved", [this] { turns_->coinMoved(); }},
        {"changeIsInMovingToFalse", [this] { turns_->changeIsInMovingToFalse(); }},
        {"resetTheGamePlay", [this] { setup_->resetTheGamePlay(); }},
        {"playAsFakePlayer", online(&OnlineJob::playAsFakePlayer)},
        {"hideTheChatMsg", online(&OnlineJob::hideTheChatMsg)},
        {"resetTheGameModeAsLogo", flow(&ScreenFlowJob::resetTheGameModeAsLogo)},
        {"resetTheGameModeAsSplash", flow(&ScreenFlowJob::resetTheGameModeAsSplash)},
        {"resetTheGameModeAsMainMenu", flow(&ScreenFlowJob::resetTheGameModeAsMainMenu)},
        {"resetTheGameModeAsSettings", flow(&ScreenFlowJob::resetTheGameModeAsSettings)},
        {"resetTheGameModeAsHelp", flow(&ScreenFlowJob::resetTheGameModeAsHelp)},
        {"resetTheGameModeAsAbout", flow(&ScreenFlowJob::resetTheGameModeAsAbout)},
        {"resetTheGameModeAsBoardSelection", flow(&ScreenFlowJob::resetTheGameModeAsBoardSelection)},
        {"resetTheGameModeAsMultiplayer", flow(&ScreenFlowJob::resetTheGameModeAsMultiplayer)},
        {"actionsToQuickplay", flow(&ScreenFlowJob::actionsToQuickplay)},
        {"actionsToChallengeAFriend", flow(&ScreenFlowJob::actionsToChallengeAFriend)},
        {"resetTheGameModeAsPlayerSearching", flow(&ScreenFlowJob::resetTheGameModeAsPlayerSearching)},
        {"gotoPlayerSearchingScreen", flow(&ScreenFlowJob::gotoPlayerSearchingScreen)},
        {"resetTheGameModeAsCoinSelection", flow(&ScreenFlowJob::resetTheGameModeAsCoinSelection)},
        {"leaveTheRooom", flow(&ScreenFlowJob::leaveTheRooom)},
        {"goFromGamePlay", flow(&ScreenFlowJob::goFromGamePlay)},
        {"exitTheGame", flow(&ScreenFlowJob::exitTheGame)},
        {"closeThePopup", flow(&ScreenFlowJob::closeThePopup)},
        {"showTheExitPopup", flow(&ScreenFlowJob::showTheExitPopup)},
        {"hideItNow", flow(&ScreenFlowJob::hideItNow)},
        {"restAfterSlidingBack", flow(&ScreenFlowJob::restAfterSlidingBack)},
        {"showTheInterstialAd", flow(&ScreenFlowJob::showTheInterstialAd)},
        {"backFromMainMenu", flow(&ScreenFlowJob::backFromMainMenu)},
        {"backFromGamePlay", flow(&ScreenFlowJob::backFromGamePlay)},
        {"showInvitation", flow(&ScreenFlowJob::showInvitation)},
        {"gotoPrivacyPolicyUrl", [this] { gotoPrivacyPolicyUrl(); }},
        {"actionToShareButton", [this] { actionToShareButton(); }},
        {"checkTheInternet", [this] { checkTheInternet(); }},
        {"isInternet", [this] { isInternet(); }},
    };
    for (const auto& [name, fn] : ops)
        registerOperation(name, fn);
    // Registered apart from the table because it hands back a platform::Routine instead of
    // finishing within the call.
    registerRoutine("LoadOppImage", [this] { return online_->LoadOppImage(); });
    // Kept last, after every name above is registered, so that a lookup by name made from here on
    // can find them.
    turns_->resolveCalls();
}

// Defined here and not in the header, where the job types are only forward-declared: destroying a
// std::unique_ptr needs the complete type, which this file includes.
GameController::~GameController() = default;

// Both pointers are checked before either is moved, so a throw leaves the controller's own jobs as
// they were. Calling it again would destroy the jobs held before and put the new ones in their
// place. It has to run before awake(), which refuses to start without both.
void GameController::adopt(std::unique_ptr<ScreenFlowJob> flow, std::unique_ptr<OnlineJob> online) {
    if (!flow || !online) throw std::invalid_argument("the controller needs its screen flow and online glue");
    flow_ = std::move(flow);
    online_ = std::move(online);
}

// A direct call and the registered name "actionToRoleDice" both end in the same Turns method, so a
// rule about rolling belongs there and not in this forwarder.
void GameController::actionToRoleDice() {
    turns_->actionToRoleDice();
}

void GameController::generateRandomNo() {
    turns_->generateRandomNo();
}

void GameController::diceRolled() {
    turns_->diceRolled();
}

void GameController::moveToNextPosition() {
    turns_->moveToNextPosition();
}

void GameController::coinMoved() {
    turns_->coinMoved();
}

// May return with nothing set up: MatchSetup ignores the request while the session's
// isScreenChanging flag is set.
void GameController::resetTheGamePlay() {
    setup_->resetTheGamePlay();
}

// Like the other forwarders to online_ and flow_, this has no null check and relies on adopt()
// having been called.
void GameController::receiveTheData(const std::map<std::string, std::string>& data) {
    online_->receiveTheData(data);
}

void GameController::LoadOpponentImage(const std::string& opponentImageURL) {
    online_->LoadOpponentImage(opponentImageURL);
}

void GameController::showTheChatMsg(const std::string& msg) {
    online_->showTheChatMsg(msg);
}

void GameController::hideTheChatMsg() {
    online_->hideTheChatMsg();
}

void GameController::playAsFakePlayer() {
    online_->playAsFakePlayer();
}

void GameController::resetTheGameModeAsLogo() {
    flow_->resetTheGameModeAsLogo();
}

void GameController::resetTheGameModeAsSplash() {
    flow_->resetTheGameModeAsSplash();
}

void GameController::resetTheGameModeAsMainMenu() {
    flow_->resetTheGameModeAsMainMenu();
}

void GameController::resetTheGameModeAsSettings() {
    flow_->resetTheGameModeAsSettings();
}

void GameController::resetTheGameModeAsHelp() {
    flow_->resetTheGameModeAsHelp();
}

void GameController::resetTheGameModeAsAbout() {
    flow_->resetTheGameModeAsAbout();
}

void GameController::resetTheGameModeAsBoardSelection() {
    flow_->resetTheGameModeAsBoardSelection();
}

void GameController::markTheChosenCoin() {
    flow_->markTheChosenCoin();
}

void GameController::resetTheGameModeAsMultiplayer() {
    flow_->resetTheGameModeAsMultiplayer();
}

void GameController::actionsToQuickplay() {
    flow_->actionsToQuickplay();
}

void GameController::actionsToChallengeAFriend() {
    flow_->actionsToChallengeAFriend();
}

void GameController::resetTheGameModeAsPlayerSearching() {
    flow_->resetTheGameModeAsPlayerSearching();
}

void GameController::gotoPlayerSearchingScreen() {
    flow_->gotoPlayerSearchingScreen();
}

void GameController::resetTheGameModeAsCoinSelection() {
    flow_->resetTheGameModeAsCoinSelection();
}

void GameController::leaveTheRooom() {
    flow_->leaveTheRooom();
}

void GameController::goFromGamePlay() {
    flow_->goFromGamePlay();
}

void GameController::exitTheGame() {
    flow_->exitTheGame();
}

void GameController::closeThePopup() {
    flow_->closeThePopup();
}

void GameController::showTheExitPopup() {
    flow_->showTheExitPopup();
}

void GameController::showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName) {
    flow_->showTheInvitationCardPage(invitedBoardIndex, inviterName);
}

void GameController::showTheInviterPhoto(const platform::PicturePtr& photo) {
    flow_->showTheInviterPhoto(photo);
}

// MatchSetup calls this once the coins and the board are in place, but before the mode becomes
// GAME_PLAY.
void GameController::slideInTheGamePlay() {
    flow_->slideInTheGamePlay();
}

// The action is kept by the screen flow, not here, so this can only be called after adopt().
// update() gives the flow its chance to run it each frame.
void GameController::setBackKey(int mode, platform::OperationRef action) {
    flow_->setBackKey(mode, action);
}

bool GameController::diceReady() const {
    return turns_->diceReady();
}

// Entering the mode already shown emits no event. GAME_MODE starts at 0, which is LOGO, so
// setMode(LOGO) on a fresh controller reports nothing. The field is written before the event goes
// out, so a listener that reads GAME_MODE sees the new mode.
void GameController::setMode(int mode) {
    if (mode == GAME_MODE) return;
    GAME_MODE = mode;
    engine_.events.emit(platform::ModeEvent{mode});
}

// Stops with std::logic_error if adopt() has not run, before anything in the session is touched.
void GameController::awake() {
    if (!flow_ || !online_) throw std::logic_error("the controller was started without its jobs");
    session_.gameController = this;
    engine_.log.setEnabled(false);
    // A plugin already placed in objNative is kept; binding happens only when there is none.
    if (!objNative) bindThePlugin();
    buttonSignOut->hide();
    const auto& prefs = engine_.host.preferences;
    // Signs in again only for a player whose stored flag is "1". The connection is checked last,
    // so the short circuit spares that check for those who never signed in.
    if (prefs.hasKey("isSigned") && prefs.getString("isSigned") == "1" && checkTheInternet()) {
        objSigninPopup->hide();
        opponentLink->signIn();
    }
}

// Goes through the screen flow, so it depends on the check awake() makes for the adopted jobs.
void GameController::start() {
    resetTheGameModeAsLogo();
}

// Outside GAME_PLAY the rolling sound is stopped and the moving flag cleared on every frame, so
// neither can linger after a match is left; Turns gets its frame only during play.
void GameController::update() {
    if (GAME_MODE != GAME_PLAY) {
        settingScript->stopTheRollingDiceSound();
        turns_->changeIsInMovingToFalse();
    } else {
        turns_->frame();
    }
    // Runs in every mode and after the branch above, so a mode change made by the back key reaches
    // that branch on the next frame.
    flow_->frameBackKey();
}

} // namespace kestrune
