// Screen transitions: the old screen slides off, the new one slides on, 0.5 s after a 0.2 s delay, and the
// change ends when the slide-off does.
#include "core/GameController.hpp"

#include "device/SettingScript.hpp"

namespace kestrune {

namespace {
platform::TweenOptions slide(platform::OperationRef completion) {
    return {0.5f, 0.2f, platform::Ease::easeInExpo, completion};
}
} // namespace

void GameController::slideOff(float targetX) {
    session_.isScreenChanging = true;
    hideIt = objCurrentScreen;
    engine_.tweens.moveX(*objCurrentScreen, targetX, platform::Space::world, slide(calls_.hideItNow));
}

void GameController::slideOn(float startX) {
    session_.isScreenChanging = true;
    settingScript->playButtonClick();
    const int h = engine_.scene.display.height;
    objCurrentScreen->setPosition({startX, static_cast<float>(h / 2), 0});
    objCurrentScreen->show();
    // When the screen sliding on is the one just sent sliding off, this slide replaces that one and its
    // hideItNow never comes; this slide then ends the change itself, leaving the screen shown at rest.
    const bool sameScreen = objCurrentScreen == hideIt;
    engine_.tweens.moveX(*objCurrentScreen, static_cast<float>(engine_.scene.display.width / 2),
                         platform::Space::world, sameScreen ? slide(calls_.restAfterSlidingBack) : slide({}));
}

void GameController::hideTheCurrentScreen() {
    slideOff(static_cast<float>(-engine_.scene.display.width));
}

void GameController::showTheCurrentScreen() {
    const int w = engine_.scene.display.width;
    slideOn(static_cast<float>(w + w / 2));
}

void GameController::goBack() {
    slideOff(static_cast<float>(engine_.scene.display.width));
}

void GameController::comeAgain() {
    slideOn(static_cast<float>(-engine_.scene.display.width));
}

void GameController::hideItNow() {
    if (hideIt) hideIt->hide();
    isInMoving = false;
    session_.isScreenChanging = false;
    afterTheSlide();
}

void GameController::restAfterSlidingBack() {
    isInMoving = false;
    session_.isScreenChanging = false;
    afterTheSlide();
}

} // namespace kestrune
