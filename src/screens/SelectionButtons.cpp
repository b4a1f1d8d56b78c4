// Board and coin click handlers. Online, a coin is only taken when the opponent has not taken it.
#include "screens/SelectionButtons.hpp"

#include "ads/AdsScript.hpp"
#include "core/GameController.hpp"
#include "core/Myprofile.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include <charconv>

namespace kestrune {

namespace {
// The tag is the index in decimal; the scene writes it, so a bad one is a scene fault.
int tagIndex(const platform::SceneObject& o) {
    int v = -1;
    auto [p, ec] = std::from_chars(o.tag.data(), o.tag.data() + o.tag.size(), v);
    if (ec != std::errc() || p != o.tag.data() + o.tag.size())
        throw std::logic_error("selection button " + o.name() + " has the tag \"" + o.tag +
                               "\", not an index");
    return v;
}
} // namespace

void OnClickBoardSelection::start() {
    button = &object_;
    button->addListener([this] { onClick(); });
}

void OnClickBoardSelection::onClick() {
    GameController& gc = *GameController::instance;
    if (gc.isInChallenging->isShown() || GameController::isScreenChanging) return;
    GameController::selectedBoardIndex = tagIndex(*button);
    gc.isConfirmed = false;
    if (Myprofile::isMultiplayerGame) {
        gameController->resetTheGameModeAsPlayerSearching();
    } else {
        gameController->resetTheGameModeAsCoinSelection();
        gameController->adsScript->showRewardedVideo(0);
    }
    gameController->settingScript->playButtonClick();
}

void OnClickCoinSelection::start() {
    button = &object_;
    button->addListener([this] { onClick(); });
}

void OnClickCoinSelection::onClick() {
    GameController& gc = *GameController::instance;
    if (GameController::isScreenChanging || GameController::selectedCoinIndex != -1) return;
    GameController::selectedCoinIndex = tagIndex(*button);
    if (Myprofile::isMultiplayerGame && !Myprofile::isFakePlayer && !gc.waitTextInCoinSelection->isShown()) {
        if (!gc.isConfirmedCoin) {
            GoogleRealTimeMultiplayer::sendTheData("CONFIRMED_COIN:" +
                                                   std::to_string(GameController::selectedCoinIndex));
            gc.waitTextInCoinSelection->show();
            return;
        }
        if (GameController::selectedCoinIndex == GameController::selectedOpponentCoinIndex) {
            GameController::selectedCoinIndex = -1;
            gc.showToast("This coin already selected by your opponent!");
            return;
        }
        GoogleRealTimeMultiplayer::sendTheData("CONFIRMED_COIN:" +
                                               std::to_string(GameController::selectedCoinIndex));
    }
    gameController->resetTheGamePlay();
    GameController::isScreenChanging = true;
    gameController->settingScript->playButtonClick();
}

} // namespace kestrune
