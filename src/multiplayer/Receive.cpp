// The dispatcher of received keyed messages: the screen shown decides which keys are acted on.
#include "core/GameController.hpp"

#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "state/Myprofile.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrune {

using platform::flagText;

namespace {
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < lowest || v > highest) return std::nullopt;
    return v;
}
// The force in either of the forms the wire allows (0.4837256, 5E-05), from 0 to 1.
bool forceValue(const std::string* text, float& force) {
    if (!text || text->empty() || text->size() > 32) return false;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(v) || v < 0 || v > 1) return false;
    force = static_cast<float>(v);
    return true;
}
} // namespace

void GameController::playReceivedRoll(int number, float force) {
    settingScript->playButtonClick();
    isInMoving = true;
    engine_.log.debug(std::string("isPlayerTurn===") + flagText(isPlayerTurn));
    randNo = currentRandNo = number;
    imgForce->fillAmount = force;
    throwTheDice();
    isNeedToSendAck = true;
}

bool GameController::moveUnderWay() const {
    if (isInMoving || turnChangesPending > 0 || isThrowDice == 0 || isThrowDice == 1) return true;
    // The slide that brings the game in clears isInMoving when it ends, even while a coin still walks.
    return (playerCoin && engine_.tweens.isTweening(*playerCoin)) ||
           (opponentCoin && engine_.tweens.isTweening(*opponentCoin));
}

void GameController::receiveTheData(const std::map<std::string, std::string>& data) {
    // While screens slide, both the old and the new one are shown: which of them the message is for is
    // known once the slide has ended, and it is applied then.
    if (session_.isScreenChanging) {
        heldForSlide.push_back({false, data});
        return;
    }
    applyTheData(data);
}

void GameController::afterTheSlide() {
    while (!session_.isScreenChanging && !heldForSlide.empty()) {
        const HeldForSlide held = std::move(heldForSlide.front());
        heldForSlide.pop_front();
        if (held.okPressed)
            resetTheGameModeAsCoinSelection();
        else
            applyTheData(held.data);
    }
}

void GameController::applyTheData(const std::map<std::string, std::string>& data) {
    auto value = [&data](const char* key) -> const std::string* {
        auto it = data.find(key);
        return it == data.end() ? nullptr : &it->second;
    };
    if (objGamePlay->isShown() || GAME_MODE == GAME_PLAY) {
        if (const std::string* roll = value("RANDOM_NO")) {
            const auto number = wholeNumber(*roll, 1, 6);
            float force = 0;
            if (!number || !forceValue(value("FORCE"), force)) {
                engine_.log.error("dropped a roll that is not 1 to 6 with a force from 0 to 1");
                return;
            }
            engine_.log.debug(std::string("isInMoving====") + flagText(isInMoving));
            if (moveUnderWay()) {
                // Both phones play every roll: one that comes while the last move runs waits for its end.
                heldRoll = HeldRoll{*number, force};
                return;
            }
            playReceivedRoll(*number, force);
        } else if (value("ACKNOWLEDGEMENT")) {
            isNeedAcknowledgement = false;
        }
        return;
    }
    if (!screenPlayerSearching->isShown() && GAME_MODE != PLAYER_SEARCHING) {
        const std::string* coin = value("CONFIRMED_COIN");
        if (!(screenCoinSelection->isShown() || GAME_MODE == COIN_SELECTION) || !coin) return;
        const auto colour = wholeNumber(*coin, 0, 21);
        if (!colour) {
            engine_.log.error("dropped a coin that is not 0 to 21");
            return;
        }
        session_.selectedOpponentCoinIndex = *colour;
        isConfirmedCoin = true;
        if (waitTextInCoinSelection->isShown()) {
            resetTheGamePlay();
            session_.isScreenChanging = true;
            settingScript->playButtonClick();
            isConfirmed = false;
            isConfirmedCoin = false;
        }
        return;
    }
    if (const std::string* url = value("URL")) {
        Myprofile& profile = session_.profile;
        if (profile.opponentImageUrl.empty()) {
            profile.opponentImageUrl = *url;
            LoadOpponentImage(*url);
        }
        if (const std::string* name = value("NAME")) {
            profile.opponentName = *name;
            textOppNameInSearching->text = *name;
        }
    } else if (value("CONFIRMED")) {
        isConfirmed = true;
        if (waitTextInPlayersearching->isShown()) resetTheGameModeAsCoinSelection();
    }
}

} // namespace kestrune
