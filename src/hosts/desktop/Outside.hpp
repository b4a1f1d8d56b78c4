// The outside world of the desktop host: sound on SDL2_mixer, vibration on SDL's haptics (the page's in the
// browser build), the browser through xdg-open (a new tab in the browser build), and the plugin's toast, wake
// lock and network check. Without a game server it plays on the stand-ins of services/Offline.hpp.
#pragma once
#include "platform/Engine.hpp"
#include "platform/Poster.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::desktop {

// Host lines (a missing file, a refused link): one text each, written by the host's log.
using HostLog = std::function<void(const std::string&)>;
using platform::Poster;

// Eight mixer channels playing clips <sounds>/<clip>.wav, mixed in mono at 44.1 kHz as the clips are. A clip
// that is missing is logged once and skipped; without an audio device every play is skipped.
class MixerAudio : public platform::AudioDevice {
  public:
    static constexpr int channelCount = 8;
    // Clips are the files <clip><extension> (a WAV or OGG file each).
    MixerAudio(std::filesystem::path soundsFolder, HostLog log, std::string extension = ".wav");
    ~MixerAudio() override;
    MixerAudio(const MixerAudio&) = delete;
    MixerAudio& operator=(const MixerAudio&) = delete;

    void played(int channel, const platform::Clip& clip, float volume, bool loop) override;
    void stopped(int channel) override;
    // The app went to the background or came back.
    void setPaused(bool paused);
    bool open() const { return open_; }
    // Tests: how far the streamed music has played (seconds), or -1 while no music sounds.
    double musicSeconds() const;

    // A looping clip at least this long (the music) is streamed from its file rather than held decoded in
    // memory: the start need not read and convert it whole, and its memory is a buffer's.
    static constexpr double streamedSeconds = 5;

  private:
    Mix_Chunk* chunk(const std::string& clip);
    // The clip's file, or an empty path (logged) for a name that could leave the folder.
    std::filesystem::path fileOf(const std::string& clip);
    // Plays the clip as the stream on `channel`; false when it cannot be streamed.
    bool stream(int channel, const std::string& clip, float volume);
    std::filesystem::path folder_;
    std::string extension_;
    HostLog log_;
    bool open_ = false;
    std::map<std::string, Mix_Chunk*> chunks_; // nullptr: missing, already logged
    // The one stream SDL_mixer plays: its clip, whether that clip's file failed to open, and the channel it
    // sounds on (-1: none).
    Mix_Music* music_ = nullptr;
    std::string musicClip_;
    bool musicMissing_ = false;
    int musicChannel_ = -1;
};

// Vibration, links and quitting.
class DesktopDevice : public platform::Device {
  public:
    explicit DesktopDevice(HostLog log) : log_(std::move(log)) {}
    ~DesktopDevice() override;
    DesktopDevice(const DesktopDevice&) = delete;
    DesktopDevice& operator=(const DesktopDevice&) = delete;

    void vibrate() override;
    // Hands an http or https address to xdg-open as one argument, with no shell in between. A plain path
    // (the build's privacy page, "privacy.html") is a page of the game server's (see linkBase).
    void openURL(const std::string& url) override;
    // The game server's pages: http(s)://HOST:PORT/ of its ws(s):// address; empty without a server (in the
    // browser the page's own server, which the browser resolves itself).
    std::string linkBase;
    void quit() override { quit_ = true; }
    bool quitRequested() const { return quit_; }
    // Collects the browser launchers that have ended; never waits.
    void reap();
    // Listens to every link the game opens (the test log).
    std::function<void(const std::string&)> onOpenURL;

  private:
    HostLog log_;
    bool quit_ = false;
    bool hapticTried_ = false;
    SDL_Haptic* haptic_ = nullptr;
    std::vector<pid_t> children_;
};

// Whether an address may go to the browser: http or https, printable ASCII only.
bool isBrowsableUrl(const std::string& url);
// Whether an address is a plain path of the game server's: letters, digits and ._~/- only, no "..", not
// starting with '/' or '.'.
bool isServerPath(const std::string& url);
// The http(s)://HOST:PORT/ of a game server's ws(s)://HOST:PORT address; empty for anything else.
std::string serverPagesOf(const std::string& serverUrl);
// Whether a network interface other than loopback is up and running.
bool networkInterfaceUp();

// The plugin: the toast goes to the window, the wake lock keeps the screen saver off (the page's screen wake
// lock in the browser), the network check looks at the interfaces.
class DesktopPlugin : public platform::NativePlugin {
  public:
    DesktopPlugin(HostLog log, bool offline) : log_(std::move(log)), offline_(offline) {}
    void setContext(const platform::Activity&) override {}
    void setActivity(const platform::Activity&) override {}
    void acquireTheWakeLock() override;
    void releaseTheWakeLock() override;
    void showTheToast(const std::string& text, int length) override;
    bool isInternetOn() override { return !offline_ && networkInterfaceUp(); }
    void shareThis(const std::string& message, const std::string& storeUrl) override;
    bool wakeLockHeld() const { return wakeLock_; }
    // What a desktop user expects of a share button: the text goes to the clipboard, and a toast says so.
    void share(const std::string& text);
    // The window's toast.
    std::function<void(const std::string&)> onToast;

  private:
    HostLog log_;
    bool offline_;
    bool wakeLock_ = false;
};

class DesktopBridge : public platform::NativeBridge {
  public:
    explicit DesktopBridge(std::shared_ptr<DesktopPlugin> plugin) : plugin_(std::move(plugin)) {}
    platform::Activity currentActivity() override { return {"DesktopWindow"}; }
    std::shared_ptr<platform::NativePlugin> pluginInstance(const std::string&) override { return plugin_; }
    // A text-sharing request is shared as the desktop shares (see DesktopPlugin::share); any other intent is
    // refused.
    void startActivity(const platform::Activity& activity, const platform::Intent& intent) override;

  private:
    std::shared_ptr<DesktopPlugin> plugin_;
};

// Whether a profile name is 1 to 64 letters, digits, '_' or '-', so that it names one folder.
bool isValidProfileName(const std::string& name);
// The folder where the browser's storage is mounted, one folder a profile inside.
inline constexpr const char* browserProfilesFolder = "/kestrune";
// $XDG_CONFIG_HOME/kestrune/<profile> (an unset or relative XDG_CONFIG_HOME means ~/.config); in the browser
// browserProfilesFolder/<profile>. Throws std::runtime_error when no home folder is known.
std::filesystem::path profileFolder(const std::string& profile);

} // namespace kestrune::desktop
