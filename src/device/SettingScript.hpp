// The sound, music and vibration settings, kept in stored preferences, and every sound of the game on
// eight fixed audio channels.
#pragma once
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <vector>

namespace kestrune {

// Ties the stored settings, the on and off controls and the audio channels together for the rest
// of the game. The owner sets the public pointers and channelsOfObject first and then calls start,
// which copies the channels and assigns the clips. The flags themselves live in the shared
// Session, so other code sees a change at once.
class SettingScript : public platform::Component {
  public:
    SettingScript(platform::Engine& engine, Session& session);

    // Each of these may stay null; assignTheSetting skips a missing control.
    platform::SceneObject *soundOn = nullptr, *soundOff = nullptr, *musicOn = nullptr, *musicOff = nullptr,
                          *vibrationOn = nullptr, *vibrationOff = nullptr;

    // The audio channels of this component's scene object, in the order the object holds them.
    std::vector<platform::AudioChannel*> channelsOfObject;
    // Borrowed, not owned. start copies these pointers into the channels, so a clip set later does
    // not reach its channel.
    const platform::Clip *bgClip = nullptr, *coinmoveClip = nullptr, *resultWinClip = nullptr,
                         *resultLoseClip = nullptr, *buttonClickClip = nullptr, *snakeKickClip = nullptr,
                         *ladderMoveClip = nullptr, *rollingDiceClip = nullptr;

    void start();
    void assignTheSetting();
    void soundOnButtonWasPressed();
    void soundOffButtonWasPressed();
    void musicOnButtonWasPressed();
    void musicOffButtonWasPressed();
    void vibrationOnButtonWasPressed();
    void vibrationOffButtonWasPressed();

    void playButtonClick();
    void playBackgroundMusic();
    void stopTheBackgroundMusic();
    void playCoinMovementSound();
    void playSnakeKickSound();
    void stopTheSnakeKickSound();
    void playLadderMoveSound();
    void stopTheLadderMoveSound();
    void playRollingDiceSound();
    void stopTheRollingDiceSound();
    void playWinSound();
    void stopTheWinSound();
    void playLoseSound();
    void stopTheLoseSound();
    void playVibrate();
    void stopTheAllSound();

    // Channel numbers of the sounds.
    enum Channel {
        // The numbers are indices into audioSources, and setAudioSources lists the clips in the
        // same order. Renumbering one means reordering the other.
        click = 0,
        music = 1,
        coinMove = 2,
        win = 3,
        lose = 4,
        snakeKick = 5,
        ladderMove = 6,
        rollingDice = 7
    };
    const platform::AudioChannel* channel(int n) const {
        // Gives null for a number past the channels present, which includes every number before
        // start has run.
        return n < static_cast<int>(audioSources.size()) ? audioSources[n] : nullptr;
    }

  private:
    void setAudioSources();
    void called(const char* operation, bool flag);
    void playChannel(int n);
    bool sounding(int n) const;
    void stopChannel(int n);
    void store(const char* key, int value);
    static bool readFlag(const platform::Preferences& prefs, const char* key);

    platform::Engine& engine_;
    Session& session_;
    // Empty until start copies channelsOfObject; until then the play and stop methods find no
    // channel and do nothing.
    std::vector<platform::AudioChannel*> audioSources;
};

} // namespace kestrune
