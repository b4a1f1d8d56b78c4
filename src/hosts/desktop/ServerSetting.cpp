// Choosing the game server's address from the option, the environment and the settings file.
#include "hosts/desktop/ServerSetting.hpp"

#include "services/NetworkGameServices.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrune::desktop {

namespace fs = std::filesystem;

namespace {
// Decides which server address the game uses and records where it came from. chooseServer takes
// one source in order of precedence, reading the settings file through settingIn only when neither
// option nor environment gives a value. Whichever source wins, a non-empty address then goes
// through the same check. An empty url in the result means no online play, with problem filled in
// only when something was wrong.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
// A settings file is small; more than this is not one.
constexpr std::size_t settingsLimit = 64 * 1024;
} // namespace

std::optional<std::string> settingIn(const std::string& text, const std::string& key) {
    std::optional<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string l = trimmed(line);
        if (l.empty() || l[0] == '#') continue;
        // The first '=' splits the line, so a value may hold more of them: "server = a=b" yields
        // "a=b". A line without one is skipped, not reported.
        const auto eq = l.find('=');
        if (eq == std::string::npos || trimmed(l.substr(0, eq)) != key) continue;
        found = trimmed(l.substr(eq + 1));
    }
    return found;
}

fs::path settingsFile() {
    // The XDG specification calls for absolute paths, so a relative value is ignored and HOME is
    // tried.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "kestrune" / "kestrune.conf";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".config" / "kestrune" / "kestrune.conf";
    return {};
}

ServerSetting chooseServer(const std::optional<std::string>& option, bool noServer, const char* env,
                           const fs::path& config) {
    ServerSetting s;
    if (noServer) {
        s.from = "--no-server";
        return s;
    }
    if (option) {
        s.url = *option, s.from = "--server";
    } else if (env) {
        // A variable that is set but blank still wins over the file and turns online play off.
        s.url = trimmed(env), s.from = "KESTRUNE_SERVER";
    } else {
        s.url = defaultServer, s.from = "default";
        std::error_code ec;
        if (!config.empty() && fs::is_regular_file(config, ec)) {
            std::ifstream in(config, std::ios::binary);
            // One byte beyond the limit is requested, so a file of exactly 65536 bytes passes and
            // a longer one is detected without being read whole.
            std::string text(settingsLimit + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
            if (text.size() > settingsLimit) {
                s.url.clear();
                s.from = config.string();
                s.problem = "the settings file " + config.string() + " is larger than 64 KiB";
                return s;
            }
            // A bare "server =" line gives an empty value, not a missing one, so it replaces the
            // default.
            if (const auto v = settingIn(text, "server")) s.url = *v, s.from = config.string();
        }
    }
    if (!s.url.empty()) {
        s.problem = services::serverAddressProblem(s.url);
        // from is kept, so the caller can still tell which source was refused.
        if (!s.problem.empty()) s.url.clear();
    }
    return s;
}

} // namespace kestrune::desktop
