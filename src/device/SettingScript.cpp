// Settings persistence, the on/off controls and the guarded play/stop operations of every sound.
#include "device/SettingScript.hpp"

namespace kestrune {

using platform::flagText;

SettingScript::SettingScript(platform::Engine& engine) : Component("SettingScript"), engine_(engine) {
    registerOperation("assignTheSetting", [this] { assignTheSetting(); });
    registerOperation("soundOnButtonWasPressed", [this] { soundOnButtonWasPressed(); });
    registerOperation("soundOffButtonWasPressed", [this] { soundOffButtonWasPressed(); });
    registerOperation("musicOnButtonWasPressed", [this] { musicOnButtonWasPressed(); });
    registerOperation("musicOffButtonWasPressed", [this] { musicOffButtonWasPressed(); });
    registerOperation("vibrationOnButtonWasPressed", [this] { vibrationOnButtonWasPressed(); });
    registerOperation("vibrationOffButtonWasPressed", [this] { vibrationOffButtonWasPressed(); });
    registerOperation("playButtonClick", [this] { playButtonClick(); });
    registerOperation("playBackgroundMusic", [this] { playBackgroundMusic(); });
    registerOperation("stopTheBackgroundMusic", [this] { stopTheBackgroundMusic(); });
    registerOperation("stopTheAllSound", [this] { stopTheAllSound(); });
}

void SettingScript::resetStatics() {
    isSoundOn = false;
    isMusicOn = false;
    isVibrationOn = false;
}

void SettingScript::start() {
    setAudioSources();
    assignTheSetting();
}

void SettingScript::setAudioSources() {
    audioSources = channelsOfObject;
    for (auto* ch : audioSources)
        ch->playOnAwake = false;
    const platform::Clip* clips[] = {buttonClickClip, bgClip,        coinmoveClip,   resultWinClip,
                                     resultLoseClip,  snakeKickClip, ladderMoveClip, rollingDiceClip};
    for (std::size_t i = 0; i < 8 && i < audioSources.size(); ++i)
        audioSources[i]->clip = clips[i];
    if (audioSources.size() > rollingDice) audioSources[rollingDice]->loop = true;
}

bool SettingScript::readFlag(const platform::Preferences& prefs, const char* key) {
    return !(prefs.hasKey(key) && prefs.getInt(key) != 1);
}

void SettingScript::assignTheSetting() {
    const auto& prefs = engine_.host.preferences;
    isSoundOn = readFlag(prefs, "Sound");
    isMusicOn = readFlag(prefs, "Music");
    isVibrationOn = readFlag(prefs, "Vibration");
    auto pair = [](platform::SceneObject* on, platform::SceneObject* off, bool flag) {
        if (on) on->setShown(!flag);
        if (off) off->setShown(flag);
    };
    pair(soundOn, soundOff, isSoundOn);
    pair(musicOn, musicOff, isMusicOn);
    pair(vibrationOn, vibrationOff, isVibrationOn);
    engine_.log.debug(std::string("Sound is ") + flagText(isSoundOn));
    engine_.log.debug(std::string("Music is ") + flagText(isMusicOn));
    engine_.log.debug(std::string("Vibration is ") + flagText(isVibrationOn));
    playButtonClick();
    playBackgroundMusic();
}

void SettingScript::store(const char* key, int value) {
    engine_.host.preferences.setInt(key, value);
    assignTheSetting();
}

void SettingScript::soundOnButtonWasPressed() {
    store("Sound", 1);
}
void SettingScript::soundOffButtonWasPressed() {
    store("Sound", 0);
}
void SettingScript::musicOnButtonWasPressed() {
    store("Music", 1);
}
void SettingScript::musicOffButtonWasPressed() {
    store("Music", 0);
    stopTheBackgroundMusic();
}
void SettingScript::vibrationOnButtonWasPressed() {
    store("Vibration", 1);
}
void SettingScript::vibrationOffButtonWasPressed() {
    store("Vibration", 0);
}

void SettingScript::called(const char* operation, bool flag) {
    engine_.log.debug(std::string("=========") + operation + " called==========" + flagText(flag));
}

bool SettingScript::sounding(int n) const {
    return n < static_cast<int>(audioSources.size()) && audioSources[n]->isPlaying();
}

void SettingScript::playChannel(int n) {
    if (n >= static_cast<int>(audioSources.size())) return;
    audioSources[n]->volume = 1.0f;
    audioSources[n]->play();
}

void SettingScript::stopChannel(int n) {
    if (sounding(n)) audioSources[n]->stop();
}

void SettingScript::playButtonClick() {
    called("playButtonClick", isSoundOn);
    if (isSoundOn) playChannel(click);
}

void SettingScript::playBackgroundMusic() {
    called("playBackgroundMusic", isMusicOn);
    if (isMusicOn && !sounding(music) && music < static_cast<int>(audioSources.size())) {
        audioSources[music]->loop = true;
        playChannel(music);
    }
}

void SettingScript::stopTheBackgroundMusic() {
    called("stopTheBackgroundMusic", isMusicOn);
    stopChannel(music);
}

void SettingScript::playCoinMovementSound() {
    called("playCoinMovementSound", isSoundOn);
    if (isSoundOn && !sounding(snakeKick) && !sounding(ladderMove)) playChannel(coinMove);
}

void SettingScript::playSnakeKickSound() {
    called("playSnakeKickSound", isSoundOn);
    if (isSoundOn) playChannel(snakeKick);
    // The bite vibrates whether or not sound effects are on.
    playVibrate();
}

void SettingScript::stopTheSnakeKickSound() {
    stopChannel(snakeKick);
}

void SettingScript::playLadderMoveSound() {
    called("playLadderMoveSound", isSoundOn);
    if (isSoundOn) playChannel(ladderMove);
}

void SettingScript::stopTheLadderMoveSound() {
    stopChannel(ladderMove);
}

void SettingScript::playRollingDiceSound() {
    called("playRollingDiceSound", isSoundOn);
    if (isSoundOn && rollingDice < static_cast<int>(audioSources.size())) {
        audioSources[rollingDice]->loop = true;
        playChannel(rollingDice);
    }
}

void SettingScript::stopTheRollingDiceSound() {
    if (!sounding(rollingDice)) return;
    audioSources[rollingDice]->loop = false;
    audioSources[rollingDice]->stop();
}

void SettingScript::playWinSound() {
    called("playWinSound", isSoundOn);
    if (isSoundOn) {
        stopTheBackgroundMusic();
        playChannel(win);
    }
}

void SettingScript::stopTheWinSound() {
    stopChannel(win);
}

void SettingScript::playLoseSound() {
    called("playLoseSound", isSoundOn);
    if (isSoundOn) {
        stopTheBackgroundMusic();
        playChannel(lose);
    }
}

void SettingScript::stopTheLoseSound() {
    stopChannel(lose);
}

void SettingScript::playVibrate() {
    if (isVibrationOn) engine_.host.device.vibrate();
}

void SettingScript::stopTheAllSound() {
    stopTheRollingDiceSound();
    stopTheSnakeKickSound();
    stopTheLadderMoveSound();
    stopTheWinSound();
    stopTheLoseSound();
}

} // namespace kestrune
