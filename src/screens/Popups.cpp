// The exit, sign-in and check-internet popups.
#include "screens/ScreenFlow.hpp"

#include "device/SettingScript.hpp"

namespace kestrune {

// Hides all three popups without asking which is open, so one operation serves each of them and
// the back key too.
void ScreenFlow::closeThePopup() {
    gc_.settingScript->playButtonClick();
    gc_.objExitPopup->hide();
    gc_.objCheckInternetPopup->hide();
    gc_.objSigninPopup->hide();
}

void ScreenFlow::showTheExitPopup() {
    gc_.settingScript->playButtonClick();
    gc_.objExitPopup->show();
}

} // namespace kestrune
