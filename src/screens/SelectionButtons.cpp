// Board and coin click handlers. Online, a coin is only taken when the opponent has not taken it.
#include "screens/SelectionButtons.hpp"

#include "ads/AdsScript.hpp"
#include "core/GameController.hpp"
#include "core/MatchSetup.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "state/Myprofile.hpp"

#include <charconv>

namespace kestrune {

namespace {
// The tag is the index in decimal; the scene writes it, so a bad one is a scene fault.
int tagIndex(const platform::SceneObject& o) {
    // The whole tag must be a number that fits an int: "3" gives 3, while "3a", an empty tag or a
    // number too large throws.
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
    // The listener keeps a bare pointer to this component, which must therefore live as long as
    // the button can be clicked.
    button->addListener([this] { onClick(); });
}

// The board index is stored before the next screen is entered, and isConfirmed is cleared so that
// a ready message from an earlier match does not count for this one.
void OnClickBoardSelection::onClick() {
    GameController& gc = *gameController;
    Session& session_ = gc.session();
    if (gc.isInChallenging->isShown() || session_.isScreenChanging) return;
    session_.selectedBoardIndex = tagIndex(*button);
    gc.setup().isConfirmed = false;
    if (session_.profile.isMultiplayerGame) {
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

// Only the first tap counts, because the choice stays set until it is refused or the coin screen
// is entered again.
void OnClickCoinSelection::onClick() {
    GameController& gc = *gameController;
    Session& session_ = gc.session();
    if (session_.isScreenChanging || session_.selectedCoinIndex != -1) return;
    session_.selectedCoinIndex = tagIndex(*button);
    gc.markTheChosenCoin();
    if (session_.profile.isMultiplayerGame && !session_.profile.isFakePlayer &&
        !gc.waitTextInCoinSelection->isShown()) {
        // No coin is known from the opponent yet, so ours is sent and the choice is kept while the
        // wait text shows.
        if (!gc.setup().isConfirmedCoin) {
            gc.opponentLink->sendTheData("CONFIRMED_COIN:" + std::to_string(session_.selectedCoinIndex));
            gc.waitTextInCoinSelection->show();
            return;
        }
        // The opponent chose first. If they hold coin 2, a tap on 2 is taken back to -1 so the
        // player can choose again, whereas a tap on 3 is sent and starts the game.
        if (session_.selectedCoinIndex == session_.selectedOpponentCoinIndex) {
            session_.selectedCoinIndex = -1;
            gc.markTheChosenCoin();
            gc.showToast("This coin already selected by your opponent!");
            return;
        }
        gc.opponentLink->sendTheData("CONFIRMED_COIN:" + std::to_string(session_.selectedCoinIndex));
    }
    // Reached at once in local games and against a fake player; online, only after the coins were
    // found to differ or while the wait text is shown.
    gameController->resetTheGamePlay();
    session_.isScreenChanging = true;
    gameController->settingScript->playButtonClick();
}

} // namespace kestrune
