// The exit, sign-in and check-internet popups.
#include "core/GameController.hpp"

#include "device/SettingScript.hpp"

namespace kestrune {

void GameController::closeThePopup() {
    settingScript->playButtonClick();
    objExitPopup->hide();
    objCheckInternetPopup->hide();
    objSigninPopup->hide();
}

void GameController::showTheExitPopup() {
    settingScript->playButtonClick();
    objExitPopup->show();
}

} // namespace kestrune
