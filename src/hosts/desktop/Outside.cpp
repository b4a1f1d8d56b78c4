// The desktop host's services.
#include "hosts/desktop/Outside.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Connects the game to the desktop or, in the Emscripten build, to the web page: sound, vibration,
// links, sharing, the wake lock, the network check and the folder of a profile's preferences. A
// clip to play arrives at MixerAudio::played, which sends it to the mixer's one music stream or to
// a chunk cached by name. Link launchers run as child processes and stay in a list until reap()
// collects them. Share requests from the bridge and the plugin meet in DesktopPlugin::share.
// Trouble with sound, links and vibration goes to the host's log, not to the caller.
extern char** environ;
#endif

namespace kestrune::desktop {

namespace fs = std::filesystem;

// The audio subsystem starts before the device and is closed again when the device fails, so open_
// is true only with both up. The destructor, played, stopped and setPaused test open_ first and do
// nothing without it.
MixerAudio::MixerAudio(fs::path soundsFolder, HostLog log, std::string extension)
    : folder_(std::move(soundsFolder)), extension_(std::move(extension)), log_(std::move(log)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_(std::string("no audio: ") + SDL_GetError());
        return;
    }
    // The mixer works in the clips' own format (the game's clips are all 16-bit mono at 44.1 kHz), so that a
    // loaded clip is held as it is in its file rather than converted to stereo or another rate; SDL converts
    // the mix to whatever the device takes.
    if (Mix_OpenAudioDevice(44100, AUDIO_S16SYS, 1, 1024, nullptr, 0) != 0) {
        log_(std::string("no audio: ") + Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    Mix_AllocateChannels(channelCount);
    open_ = true;
}

// Playback halts first, so that nothing sounds while its data is freed; then the device closes and
// the subsystem last, the reverse of the constructor. Clips that failed to load are null entries
// and are passed over.
MixerAudio::~MixerAudio() {
    if (!open_) return;
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    for (auto& [name, c] : chunks_)
        if (c) Mix_FreeChunk(c);
    if (music_) Mix_FreeMusic(music_);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

fs::path MixerAudio::fileOf(const std::string& clip) {
    // Clip names are the game's own; one that could leave the folder is refused all the same.
    if (clip.empty() || clip.find('/') != std::string::npos || clip.find("..") != std::string::npos) {
        log_("sound clip \"" + clip + "\" is not a plain name; it is skipped");
        return {};
    }
    return folder_ / (clip + extension_);
}

// Loads a clip at its first use and keeps it until the destructor. A failure is kept too, as a
// null entry, so it is logged once and a file that appears later is not noticed.
Mix_Chunk* MixerAudio::chunk(const std::string& clip) {
    auto it = chunks_.find(clip);
    if (it != chunks_.end()) return it->second;
    Mix_Chunk* c = nullptr;
    if (const fs::path file = fileOf(clip); !file.empty()) {
        c = Mix_LoadWAV(file.c_str());
        if (!c)
            log_("sound clip " + file.string() + " cannot be played (" + Mix_GetError() + "); it is skipped");
    }
    chunks_[clip] = c;
    return c;
}

bool MixerAudio::stream(int channel, const std::string& clip, float volume) {
    if (musicChannel_ >= 0 && musicChannel_ != channel) return false; // the stream is another channel's
    if (clip != musicClip_) {
        if (music_) Mix_FreeMusic(music_);
        music_ = nullptr;
        musicClip_ = clip;
        musicMissing_ = false;
        const fs::path file = fileOf(clip);
        // SDL_mixer tells the container by its first bytes: the desktop's clips are WAV, the browser's OGG.
        if (!file.empty()) music_ = Mix_LoadMUS_RW(SDL_RWFromFile(file.c_str(), "rb"), 1);
        if (!music_) {
            musicMissing_ = true;
            if (!file.empty())
                log_("sound clip " + file.string() + " cannot be played (" + Mix_GetError() +
                     "); it is skipped");
        }
    }
    if (musicMissing_) return true;
    Mix_VolumeMusic(static_cast<int>(volume * MIX_MAX_VOLUME + 0.5f));
    if (Mix_PlayMusic(music_, -1) != 0) return false;
    musicChannel_ = channel;
    return true;
}

void MixerAudio::played(int channel, const platform::Clip& clip, float volume, bool loop) {
    if (!open_ || channel < 0 || channel >= channelCount) return;
    // Whatever the channel plays next, its stream ends here. Without this a short clip, which
    // plays as a chunk, would sound over the music still streaming for the same channel.
    if (musicChannel_ == channel) {
        Mix_HaltMusic();
        musicChannel_ = -1;
    }
    // A looping clip of 60 seconds is streamed; a loop of 2 seconds, or a long clip played once,
    // becomes a chunk. A long loop also falls through to a chunk when the stream is refused.
    if (loop && clip.length >= streamedSeconds && stream(channel, clip.name, volume)) return;
    Mix_Chunk* c = chunk(clip.name);
    if (!c) return;
    Mix_Volume(channel, static_cast<int>(volume * MIX_MAX_VOLUME + 0.5f));
    Mix_PlayChannel(channel, c, loop ? -1 : 0);
}

void MixerAudio::stopped(int channel) {
    if (!open_ || channel < 0 || channel >= channelCount) return;
    if (musicChannel_ == channel) {
        Mix_HaltMusic();
        musicChannel_ = -1;
    }
    Mix_HaltChannel(channel);
}

double MixerAudio::musicSeconds() const {
    if (!open_ || musicChannel_ < 0 || !music_ || !Mix_PlayingMusic() || Mix_PausedMusic()) return -1;
    return Mix_GetMusicPosition(music_);
}

void MixerAudio::setPaused(bool paused) {
    if (!open_) return;
    if (paused) {
        Mix_Pause(-1);
        Mix_PauseMusic();
    } else {
        Mix_Resume(-1);
        Mix_ResumeMusic();
    }
}

DesktopDevice::~DesktopDevice() {
    if (haptic_) SDL_HapticClose(haptic_);
    // Launchers still running are left to finish on their own; the ones that ended are collected.
    reap();
}

void DesktopDevice::vibrate() {
#ifdef __EMSCRIPTEN__
    // The page's vibration, where the browser has one (phones' browsers do).
    if (!EM_ASM_INT({ return navigator.vibrate ? (navigator.vibrate(250) ? 1 : 0) : 0; }) && !hapticTried_) {
        hapticTried_ = true;
        log_("no vibration in this browser: vibration is skipped");
    }
    return;
#endif
    // The device is looked for once, at the first vibration. One that opens but cannot rumble is
    // closed again, so a non-null haptic_ is ready to play.
    if (!hapticTried_) {
        hapticTried_ = true;
        if (SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0 && SDL_NumHaptics() > 0) {
            haptic_ = SDL_HapticOpen(0);
            if (haptic_ && SDL_HapticRumbleInit(haptic_) != 0) {
                SDL_HapticClose(haptic_);
                haptic_ = nullptr;
            }
        }
        if (!haptic_) log_("no haptic device: vibration is skipped");
    }
    if (haptic_) SDL_HapticRumblePlay(haptic_, 0.6f, 250);
}

bool isBrowsableUrl(const std::string& url) {
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!scheme || url.size() > 2048) return false;
    // Spaces, control characters, DEL and bytes from 0x80 up are refused, so an address with other
    // letters must come percent-encoded.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

bool isServerPath(const std::string& url) {
    if (url.empty() || url.size() > 256 || url.front() == '/' || url.front() == '.') return false;
    if (url.find("..") != std::string::npos) return false;
    for (unsigned char c : url)
        if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '~' && c != '/' && c != '-')
            return false;
    return true;
}

std::string serverPagesOf(const std::string& serverUrl) {
    const bool secure = serverUrl.rfind("wss://", 0) == 0;
    if (!secure && serverUrl.rfind("ws://", 0) != 0) return {};
    std::string host = serverUrl.substr(secure ? 6 : 5);
    host = host.substr(0, host.find('/'));
    if (host.empty() || !isBrowsableUrl("http://" + host)) return {};
    return (secure ? "https://" : "http://") + host + "/";
}

void DesktopDevice::openURL(const std::string& address) {
    std::string url = address;
#ifndef __EMSCRIPTEN__
    // The browser resolves a path against the page, which the game server served; here it is resolved
    // against the server.
    if (isServerPath(address) && !linkBase.empty()) url = linkBase + address;
#endif
    if (onOpenURL) onOpenURL(url);
#ifndef __EMSCRIPTEN__
    if (isServerPath(url)) {
        log_("no game server to show " + address + " from: not opened");
        return;
    }
#endif
    if (!isBrowsableUrl(url) && !isServerPath(url)) {
        log_("not an http or https address, not opened: " + url);
        return;
    }
#ifdef __EMSCRIPTEN__
    // A new tab, opened while the touch that asked for it still counts as the player's own action.
    if (!EM_ASM_INT({ return window.open(UTF8ToString($0), "_blank", "noopener") ? 1 : 0; }, url.c_str()))
        log_("the browser did not open a tab for " + url);
    return;
#else
    // The address is one argument of xdg-open; no shell reads it.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        log_("cannot start xdg-open for " + url + ": " + std::strerror(rc));
        return;
    }
    children_.push_back(pid);
#endif
}

void DesktopDevice::reap() {
#ifndef __EMSCRIPTEN__
    // waitpid with WNOHANG gives 0 for a launcher still running, which stays listed. An ended one
    // leaves the list, and so does one that is no longer our child (ECHILD).
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = children_.erase(it);
        else
            ++it;
    }
#endif
}

bool networkInterfaceUp() {
#ifdef __EMSCRIPTEN__
    // The page's answer: the browser's online flag and the game server's last health check.
    return EM_ASM_INT({
               return (Module.kestruneReachable ? Module.kestruneReachable() : navigator.onLine) ? 1 : 0;
           }) != 0;
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        const int family = a->ifa_addr->sa_family;
        const unsigned flags = a->ifa_flags;
        up = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
             !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return up;
#endif
}

void DesktopPlugin::acquireTheWakeLock() {
    wakeLock_ = true;
#ifdef __EMSCRIPTEN__
    // The page holds the browser's screen wake lock, and takes it again whenever it is shown again.
    EM_ASM({
        if (Module.kestruneWakeLock) Module.kestruneWakeLock(true);
    });
#else
    SDL_DisableScreenSaver();
#endif
}

void DesktopPlugin::releaseTheWakeLock() {
    wakeLock_ = false;
#ifdef __EMSCRIPTEN__
    EM_ASM({
        if (Module.kestruneWakeLock) Module.kestruneWakeLock(false);
    });
#else
    SDL_EnableScreenSaver();
#endif
}

void DesktopPlugin::showTheToast(const std::string& text, int) {
    if (onToast) onToast(text);
}

void DesktopPlugin::shareThis(const std::string& message, const std::string& storeUrl) {
    share(message + " " + storeUrl);
}

void DesktopPlugin::share(const std::string& text) {
#ifdef __EMSCRIPTEN__
    // The page's share sheet where the browser has one, else the clipboard, else a text shown to copy by
    // hand (see web/page/kestrune-page.js).
    const int how = EM_ASM_INT({ return Module.kestruneShare ? Module.kestruneShare(UTF8ToString($0)) : 0; },
                               text.c_str());
    if (how == 1) {
        log_("share: handed to the browser's share sheet");
        return;
    }
    if (how == 2) {
        log_("share: copied to the clipboard");
        if (onToast) onToast("Copied to the clipboard: paste it to share");
        return;
    }
    if (how == 3) {
        log_("share: shown for the player to copy");
        return;
    }
    log_("share: the browser can neither share nor copy");
    if (onToast) onToast("Could not copy the text to share");
    return;
#endif
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        log_(std::string("share: the clipboard refused the text: ") + SDL_GetError());
        if (onToast) onToast("Could not copy the text to share");
        return;
    }
    log_("share: copied to the clipboard");
    if (onToast) onToast("Copied to the clipboard: paste it to share");
}

void DesktopBridge::startActivity(const platform::Activity& activity, const platform::Intent& intent) {
    if (intent.action() != platform::Intent::ACTION_SEND || intent.type() != "text/plain")
        platform::NativeBridge::startActivity(activity, intent);
    // The first text extra is shared and ends the call; a request that has none throws.
    for (const auto& [name, value] : intent.extras())
        if (name == platform::Intent::EXTRA_TEXT) return plugin_->share(value);
    throw std::runtime_error("a text-sharing request without a text");
}

bool isValidProfileName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') return false;
    return true;
}

fs::path profileFolder(const std::string& profile) {
    // Checked before the name is joined to a path: a name with a slash or dots would lead out of
    // the preferences folder.
    if (!isValidProfileName(profile)) throw std::invalid_argument("not a profile name: " + profile);
#ifdef __EMSCRIPTEN__
    // The page mounts the browser's storage (IndexedDB) here before the game starts.
    return fs::path(browserProfilesFolder) / profile;
#else
    fs::path base;
    // With XDG_CONFIG_HOME at /data/cfg, profile anna gets /data/cfg/kestrune/anna. Unset, empty
    // or relative, it gives way to HOME, and an empty HOME to the user database.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !*home) throw std::runtime_error("no home folder is known for the preferences");
        base = fs::path(home) / ".config";
    }
    return base / "kestrune" / profile;
#endif
}

} // namespace kestrune::desktop
