// Screen transitions: the old screen slides off, the new one slides on, 0.5 s after a 0.2 s delay, and the
// change ends when the slide-off does.
#include "screens/ScreenFlow.hpp"

#include "core/Turns.hpp"
#include "device/SettingScript.hpp"
#include "multiplayer/OnlineGlue.hpp"

namespace kestrune {

namespace {
platform::TweenOptions slide(platform::OperationRef completion) {
    return {0.5f, 0.2f, platform::Ease::easeInExpo, completion};
}
} // namespace

void ScreenFlow::slideOff(float targetX) {
    session_.isScreenChanging = true;
    hideIt = gc_.objCurrentScreen;
    engine_.tweens.moveX(*gc_.objCurrentScreen, targetX, platform::Space::world, slide(calls_.hideItNow));
}

void ScreenFlow::slideOn(float startX) {
    session_.isScreenChanging = true;
    gc_.settingScript->playButtonClick();
    const int h = engine_.scene.display.height;
    gc_.objCurrentScreen->setPosition({startX, static_cast<float>(h / 2), 0});
    gc_.objCurrentScreen->show();
    // When the screen sliding on is the one just sent sliding off, this slide replaces that one and its
    // hideItNow never comes; this slide then ends the change itself, leaving the screen shown at rest.
    const bool sameScreen = gc_.objCurrentScreen == hideIt;
    engine_.tweens.moveX(*gc_.objCurrentScreen, static_cast<float>(engine_.scene.display.width / 2),
                         platform::Space::world, sameScreen ? slide(calls_.restAfterSlidingBack) : slide({}));
}

void ScreenFlow::hideTheCurrentScreen() {
    slideOff(static_cast<float>(-engine_.scene.display.width));
}

void ScreenFlow::showTheCurrentScreen() {
    const int w = engine_.scene.display.width;
    slideOn(static_cast<float>(w + w / 2));
}

void ScreenFlow::goBack() {
    slideOff(static_cast<float>(engine_.scene.display.width));
}

void ScreenFlow::comeAgain() {
    slideOn(static_cast<float>(-engine_.scene.display.width));
}

void ScreenFlow::slideInTheGamePlay() {
    hideTheCurrentScreen();
    gc_.objCurrentScreen = gc_.objGamePlay;
    showTheCurrentScreen();
}

void ScreenFlow::hideItNow() {
    if (hideIt) hideIt->hide();
    gc_.turns().changeIsInMovingToFalse();
    session_.isScreenChanging = false;
    online_.afterTheSlide();
}

void ScreenFlow::restAfterSlidingBack() {
    gc_.turns().changeIsInMovingToFalse();
    session_.isScreenChanging = false;
    online_.afterTheSlide();
}

} // namespace kestrune
