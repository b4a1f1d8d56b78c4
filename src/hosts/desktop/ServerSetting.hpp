// Where the window's game finds kestrune-server: the --server option, else $KESTRUNE_SERVER, else the
// `server` line of $XDG_CONFIG_HOME/kestrune/kestrune.conf, else the local default. An empty value (or
// --no-server) means no online play.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::desktop {

inline constexpr const char* defaultServer = "ws://127.0.0.1:8765";

struct ServerSetting {
    std::string url;     // empty: no online play
    std::string from;    // where it was set: "--server", "KESTRUNE_SERVER", the file's path, or "default"
    std::string problem; // why the address set cannot be used (then `url` is empty), or nothing
};

// `option`: the --server value, if given; `env`: $KESTRUNE_SERVER, if set; `config`: the settings file
// (read when neither is given; a missing file is no setting).
ServerSetting chooseServer(const std::optional<std::string>& option, bool noServer, const char* env,
                           const std::filesystem::path& config);

// $XDG_CONFIG_HOME/kestrune/kestrune.conf, or ~/.config/kestrune/kestrune.conf; empty without a home.
std::filesystem::path settingsFile();

// The value of `key = value` in a settings text ('#' starts a comment line; spaces around both are not
// part of them), if the key is there; the last one counts.
std::optional<std::string> settingIn(const std::string& text, const std::string& key);

} // namespace kestrune::desktop
