// The controller's creation, the names it answers to and the job each forwards to, its start and its
// frame duties.
#include "core/GameController.hpp"

#include "core/OpponentLink.hpp"
#include "device/SettingScript.hpp"

#include <stdexcept>

namespace kestrune {

GameController::GameController(platform::Engine& engine, Session& session, BuildSettings settings)
    : Component("GameController"), engine_(engine), session_(session), build_(std::move(settings)) {
    // Every name the scene, the delayed calls and the tweens reach, with the job that does it.
    auto flow = [this](void (ScreenFlowJob::*fn)()) { return [this, fn] { (flow_.get()->*fn)(); }; };
    auto online = [this](void (OnlineJob::*fn)()) { return [this, fn] { (online_.get()->*fn)(); }; };
    const std::pair<const char*, Operation> ops[] = {
        {"actionToRoleDice", [this] { turns_.actionToRoleDice(); }},
        {"generateRandomNo", [this] { turns_.generateRandomNo(); }},
        {"diceRolled", [this] { turns_.diceRolled(); }},
        {"changeTheTurn", [this] { turns_.changeTheTurn(); }},
        {"moveToNextPosition", [this] { turns_.moveToNextPosition(); }},
        {"coinMoved", [this] { turns_.coinMoved(); }},
        {"changeIsInMovingToFalse", [this] { turns_.changeIsInMovingToFalse(); }},
        {"resetTheGamePlay", [this] { setup_.resetTheGamePlay(); }},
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
    registerRoutine("LoadOppImage", [this] { return online_->LoadOppImage(); });
    turns_.resolveCalls();
}

void GameController::adopt(std::unique_ptr<ScreenFlowJob> flow, std::unique_ptr<OnlineJob> online) {
    if (!flow || !online) throw std::invalid_argument("the controller needs its screen flow and online glue");
    flow_ = std::move(flow);
    online_ = std::move(online);
}

void GameController::setMode(int mode) {
    if (mode == GAME_MODE) return;
    GAME_MODE = mode;
    engine_.events.emit(platform::ModeEvent{mode});
}

void GameController::awake() {
    if (!flow_ || !online_) throw std::logic_error("the controller was started without its jobs");
    session_.gameController = this;
    engine_.log.setEnabled(false);
    if (!objNative) bindThePlugin();
    buttonSignOut->hide();
    const auto& prefs = engine_.host.preferences;
    if (prefs.hasKey("isSigned") && prefs.getString("isSigned") == "1" && checkTheInternet()) {
        objSigninPopup->hide();
        opponentLink->signIn();
    }
}

void GameController::start() {
    resetTheGameModeAsLogo();
}

void GameController::update() {
    if (GAME_MODE != GAME_PLAY) {
        settingScript->stopTheRollingDiceSound();
        turns_.changeIsInMovingToFalse();
    } else {
        turns_.frame();
    }
    flow_->frameBackKey();
}

} // namespace kestrune
