// Settings persistence, the on/off controls and the guarded play/stop operations of every sound.
#include "device/SettingScript.hpp"

namespace kestrune {

using platform::flagText;

// Keeps the sound, music and vibration settings and plays each sound on its own audio channel. The
// constructor registers the operations by name; start must run before any sound can play, since it
// fills audioSources. A setting button stores its value and calls assignTheSetting, which reads
// all three flags back into the shared session, switches the controls and starts the music if
// wanted. The play methods then test the session's flags, while the stop methods work whatever the
// flags say.
SettingScript::SettingScript(platform::Engine& engine, Session& session)
    : Component("SettingScript"), engine_(engine), session_(session) {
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

void SettingScript::start() {
    setAudioSources();
    assignTheSetting();
}

void SettingScript::setAudioSources() {
    audioSources = channelsOfObject;
    for (auto* ch : audioSources)
        ch->playOnAwake = false;
    // The order must match the Channel numbers: entry 0 is the click, entry 1 the music, and so on
    // up to the rolling dice at 7.
    const platform::Clip* clips[] = {buttonClickClip, bgClip,        coinmoveClip,   resultWinClip,
                                     resultLoseClip,  snakeKickClip, ladderMoveClip, rollingDiceClip};
    // An object with fewer than eight channels is accepted: the sounds without a channel stay
    // silent, because the play and stop methods check the size again.
    for (std::size_t i = 0; i < 8 && i < audioSources.size(); ++i)
        audioSources[i]->clip = clips[i];
    if (audioSources.size() > rollingDice) audioSources[rollingDice]->loop = true;
}

// A setting never stored counts as on. A stored 1 is on as well, and any other stored number is
// off.
bool SettingScript::readFlag(const platform::Preferences& prefs, const char* key) {
    return !(prefs.hasKey(key) && prefs.getInt(key) != 1);
}

void SettingScript::assignTheSetting() {
    const auto& prefs = engine_.host.preferences;
    session_.isSoundOn = readFlag(prefs, "Sound");
    session_.isMusicOn = readFlag(prefs, "Music");
    session_.isVibrationOn = readFlag(prefs, "Vibration");
    // The control named on is the one that switches the setting on, so it shows while the flag is
    // off, and its partner shows while the flag is on. Either pointer may be null.
    auto pair = [](platform::SceneObject* on, platform::SceneObject* off, bool flag) {
        if (on) on->setShown(!flag);
        if (off) off->setShown(flag);
    };
    pair(soundOn, soundOff, session_.isSoundOn);
    pair(musicOn, musicOff, session_.isMusicOn);
    pair(vibrationOn, vibrationOff, session_.isVibrationOn);
    if (engine_.log.enabled()) {
        engine_.log.debug(std::string("Sound is ") + flagText(session_.isSoundOn));
        engine_.log.debug(std::string("Music is ") + flagText(session_.isMusicOn));
        engine_.log.debug(std::string("Vibration is ") + flagText(session_.isVibrationOn));
    }
    // Runs at the start and after every stored setting, so the click is heard only if sound is on
    // after the change.
    playButtonClick();
    playBackgroundMusic();
}

void SettingScript::store(const char* key, int value) {
    engine_.host.preferences.setInt(key, value);
    // Reading everything back from the preferences keeps the session's flags, the controls and the
    // stored values in agreement.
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
    // assignTheSetting only ever starts the music, so switching it off needs this separate stop.
    stopTheBackgroundMusic();
}
void SettingScript::vibrationOnButtonWasPressed() {
    store("Vibration", 1);
}
void SettingScript::vibrationOffButtonWasPressed() {
    store("Vibration", 0);
}

void SettingScript::called(const char* operation, bool flag) {
    if (engine_.log.enabled())
        engine_.log.debug(std::string("=========") + operation + " called==========" + flagText(flag));
}

bool SettingScript::sounding(int n) const {
    // A channel that does not exist counts as silent. n must not be negative, as only the upper
    // end is tested.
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
    called("playButtonClick", session_.isSoundOn);
    if (session_.isSoundOn) playChannel(click);
}

void SettingScript::playBackgroundMusic() {
    called("playBackgroundMusic", session_.isMusicOn);
    // Music already sounding is left alone, so pressing another setting's button does not restart
    // it from the beginning.
    if (session_.isMusicOn && !sounding(music) && music < static_cast<int>(audioSources.size())) {
        audioSources[music]->loop = true;
        playChannel(music);
    }
}

void SettingScript::stopTheBackgroundMusic() {
    called("stopTheBackgroundMusic", session_.isMusicOn);
    stopChannel(music);
}

void SettingScript::playCoinMovementSound() {
    called("playCoinMovementSound", session_.isSoundOn);
    // A step's sound gives way to a snake or ladder sound that is still playing.
    if (session_.isSoundOn && !sounding(snakeKick) && !sounding(ladderMove)) playChannel(coinMove);
}

void SettingScript::playSnakeKickSound() {
    called("playSnakeKickSound", session_.isSoundOn);
    if (session_.isSoundOn) playChannel(snakeKick);
    // The bite vibrates whether or not sound effects are on.
    playVibrate();
}

void SettingScript::stopTheSnakeKickSound() {
    stopChannel(snakeKick);
}

void SettingScript::playLadderMoveSound() {
    called("playLadderMoveSound", session_.isSoundOn);
    if (session_.isSoundOn) playChannel(ladderMove);
}

void SettingScript::stopTheLadderMoveSound() {
    stopChannel(ladderMove);
}

void SettingScript::playRollingDiceSound() {
    called("playRollingDiceSound", session_.isSoundOn);
    if (session_.isSoundOn && rollingDice < static_cast<int>(audioSources.size())) {
        audioSources[rollingDice]->loop = true;
        playChannel(rollingDice);
    }
}

void SettingScript::stopTheRollingDiceSound() {
    if (!sounding(rollingDice)) return;
    // The loop is cleared along with the stop; playRollingDiceSound sets it again for each roll.
    audioSources[rollingDice]->loop = false;
    audioSources[rollingDice]->stop();
}

void SettingScript::playWinSound() {
    called("playWinSound", session_.isSoundOn);
    if (session_.isSoundOn) {
        // The music gives way to the result only when the result can be heard. With sound effects
        // off it plays on.
        stopTheBackgroundMusic();
        playChannel(win);
    }
}

void SettingScript::stopTheWinSound() {
    stopChannel(win);
}

void SettingScript::playLoseSound() {
    called("playLoseSound", session_.isSoundOn);
    if (session_.isSoundOn) {
        stopTheBackgroundMusic();
        playChannel(lose);
    }
}

void SettingScript::stopTheLoseSound() {
    stopChannel(lose);
}

void SettingScript::playVibrate() {
    if (session_.isVibrationOn) engine_.host.device.vibrate();
}

// Stops the dice, snake, ladder and result sounds. The click, the music and the coin's step sound
// are left to run.
void SettingScript::stopTheAllSound() {
    stopTheRollingDiceSound();
    stopTheSnakeKickSound();
    stopTheLadderMoveSound();
    stopTheWinSound();
    stopTheLoseSound();
}

} // namespace kestrune
