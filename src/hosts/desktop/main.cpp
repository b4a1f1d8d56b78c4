// kestrune: the game in a window.
#include "app/WindowSize.hpp"
#include "hosts/desktop/DesktopHost.hpp"
#include "hosts/desktop/ServerSetting.hpp"
#include "scene/Boards.hpp"
#include "services/CurlDownloader.hpp"

#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <langinfo.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// Follows the kernel's link to the running binary, so the result depends neither on the working
// directory nor on how the program was called. If the link cannot be read, the current folder
// stands in.
fs::path executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

// The first folder of the list that exists, else the last one.
fs::path firstFolder(const std::vector<fs::path>& candidates) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    // The list must not be empty, since its last entry is returned unchecked.
    std::error_code ec;
    for (const fs::path& p : candidates)
        if (fs::is_directory(p, ec)) return p;
    return candidates.back();
}
} // namespace

// Parses the options, settles what depends on several of them, then runs the host until it stops.
// Exit codes: 0 for a normal end, 1 for an unusable replay, locked preferences or any other
// exception, 2 for a script that does not parse, 3 without a display, 4 when the host reports a
// failed script. Option errors leave with CLI11's own code.
int main(int argc, char** argv) {
    using namespace kestrune::desktop;
    // The game's texts are UTF-8, and so are the window's title and typed text as the window system gets
    // them: the character type is the environment's when that is UTF-8, and C.UTF-8 otherwise (a plain C
    // locale would leave the title's non-ASCII letters out of the title desktops show).
    if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    CLI::App app{"kestrune: a snakes-and-ladders dice race for two, in a window."};
    DesktopOptions options;
    std::string size, script;
    bool version = false;
    app.add_option("--profile", options.profile,
                   "a separate player: preferences under $XDG_CONFIG_HOME/kestrune/NAME (default: default)")
        ->check([](const std::string& s) {
            // CLI11 takes an empty string from a check as acceptance and any other text as the
            // error to show.
            return isValidProfileName(s) ? std::string()
                                         : "a profile name is 1 to 64 letters, digits, '_' or '-'";
        });
    app.add_option("--size", size, "window size WxH in pixels (default: fits the display)")
        ->check([](const std::string& s) {
            // These two are thrown away: the check only judges the text, and the size is parsed
            // again into `options` once all arguments are in.
            int w = 0, h = 0;
            return kestrune::app::parseSize(s, w, h)
                       ? std::string()
                       : "expected WxH with each from 1 to 20000, such as 540x960";
        });
    app.add_flag("--log", options.keepLog, "keep the game's log on and write it to standard error");
    app.add_option("--seed", options.seed, "seed of the game's random source (default: a fresh one)");
    app.add_option("--frame", options.frameSeconds,
                   "a fixed frame step in seconds, for tests (default: real time)")
        ->check(CLI::Range(0.001, 0.5));
    app.add_flag("--version", version, "print the version and exit");
    app.add_flag("--offline", options.offline, "the network check answers false");
    app.add_option("--ad-fill", options.adFill, "the share of house-ad loads that fill, 0 to 1 (default 1)")
        ->check(CLI::Range(0.0, 1.0));
    std::string server;
    bool noServer = false;
    // The pointer is kept for two later uses: making --no-server exclude this option, and telling
    // whether it was given at all.
    CLI::Option* serverOption = app.add_option("--server", server,
                                               "play online through kestrune-server at ws://HOST:PORT or "
                                               "wss://HOST:PORT (default: $KESTRUNE_SERVER, else server = "
                                               "in $XDG_CONFIG_HOME/kestrune/kestrune.conf, else " +
                                                   std::string(defaultServer) + ")");
    app.add_flag("--no-server", noServer, "play without online services")->excludes(serverOption);
    app.add_option("--name", options.name,
                   "the display name of a first sign-in on the server (default: the sign-in asks)");
    app.add_option("--invitation", options.invitation, "start as if opened from the invitation of that id");
    std::string invite, link;
    app.add_option("--invite", invite,
                   "open an invitation link (https://HOST/?invite=CODE or kestrune://...?invite=CODE): sign "
                   "in and join the friend who made it");
    // The desktop entry hands a kestrune:// link over as the one argument.
    app.add_option("link", link, "a kestrune:// invitation link, as --invite takes it");
    app.add_option(
           "--ca-file", options.caFile,
           "the authorities (PEM) a wss:// server's certificate must chain to (default: the system's)")
        ->check(CLI::ExistingFile);
    app.add_option("--download-host", options.downloadHosts, kestrune::services::downloadHostHelp)
        ->check(kestrune::services::downloadHostProblem);
    app.add_option("--script", script, "tests: a file of timed input and screenshots (see TestScript.hpp)")
        ->check(CLI::ExistingFile);
    app.add_option("--events", options.eventsFile,
                   "tests: write the game's events as JSON Lines to this file");
    app.add_flag("--unpaced", options.unpaced,
                 "tests: run frames back to back instead of at the display's rate");
    app.add_option("--prefs", options.preferencesFolder,
                   "tests: this preferences folder instead of the profile's");
    app.add_option("--assets", options.assetsFolder,
                   "the folder holding images/ (default: the installed one)");
    app.add_option("--sounds", options.soundsFolder,
                   "the folder holding the sound clips (default: the built one)");
    std::string replay;
    app.add_option("--replay", replay,
                   "play a match record (GET /matches/ID of kestrune-server) at the game's pace, offline");
    // This macro returns from main on a bad argument or after printing the help, so everything
    // below can rely on the checks above having passed.
    CLI11_PARSE(app, argc, argv);
    // --invite wins over the bare link when both are given; with neither, the link stays empty.
    options.inviteLink = invite.empty() ? link : invite;
    if (!replay.empty()) {
        std::ifstream in(replay);
        std::stringstream text;
        text << in.rdbuf();
        kestrune::app::ReplayRecord record;
        // An empty `why` means the record was read. The `false` makes the JSON parser return a
        // discarded value on malformed text instead of throwing, which matters because this runs
        // outside the try block below.
        const std::string why =
            in ? kestrune::app::readReplayRecord(nlohmann::json::parse(text.str(), nullptr, false),
                                                 static_cast<int>(kestrune::scene::boardDefinitions().size()), record)
               : "cannot read " + replay;
        if (!why.empty()) {
            std::cerr << "kestrune: --replay: " << why << '\n';
            return 1;
        }
        // A replay also forces offline, whether or not --offline was given, and the server address
        // is left empty further down.
        options.replay = record;
        options.offline = true;
    }
    if (version) {
        std::cout << "kestrune " << KESTRUNE_VERSION << '\n';
        return 0;
    }
    // Counts the option rather than looking at the number, so a seed equal to the field's default
    // still counts as given.
    options.seedGiven = app.count("--seed") > 0;
    // An explicit `--server ""` must reach chooseServer as an empty value, which means no online
    // play, while a missing option lets the environment and the settings file decide. Hence the
    // count, not a test for empty text.
    const ServerSetting chosen =
        chooseServer(serverOption->count() ? std::optional<std::string>(server) : std::nullopt, noServer,
                     std::getenv("KESTRUNE_SERVER"), settingsFile());
    options.server = options.replay ? std::string() : chosen.url;
    options.serverFrom = chosen.from;
    options.serverProblem = chosen.problem;
    // An unusable address is reported but does not stop the game, which goes on without online
    // play.
    if (!chosen.problem.empty()) std::cerr << "kestrune: no online play: " << chosen.problem << '\n';
    // The result can be ignored because the option's check has already accepted this text. Without
    // --size, the width and height keep their defaults.
    if (!size.empty()) kestrune::app::parseSize(size, options.width, options.height);
    const fs::path exe = executableFolder();
    // A folder given by option is used as it is. Otherwise a binary in /usr/bin looks in
    // /usr/bin/../share/kestrune, that is /usr/share/kestrune, and then falls back to the source
    // assets, even if those do not exist.
    if (options.assetsFolder.empty())
        options.assetsFolder = firstFolder({exe / "../share/kestrune", fs::path(KESTRUNE_SOURCE_ASSETS)});
    // Sounds lying beside the binary come before the shared ones, so a build folder with its own
    // clips uses them.
    if (options.soundsFolder.empty())
        options.soundsFolder = firstFolder({exe / "assets/sounds", exe / "../share/kestrune/sounds",
                                            fs::path(KESTRUNE_SOURCE_ASSETS) / "sounds"});
    try {
        // Parsed inside the try block so that a ScriptError reaches its handler below, and before
        // the host is made, so a wrong script opens no window.
        if (!script.empty()) {
            std::ifstream in(script);
            options.script = parseScript(in);
        }
        // `options` is moved from here on and must not be read again. The host lives inside the
        // try block, so it is destroyed before any handler prints its message.
        DesktopHost host(std::move(options));
        // The wait follows only a frame that asks for another, so the last frame ends the loop
        // without delay.
        while (host.runFrame())
            host.waitForNextFrame();
        return host.scriptFailed() ? 4 : 0;
    } catch (const NoDisplay& e) {
        std::cerr << "kestrune: no display to open a window on (" << e.what()
                  << "); kestrune-headless --demo plays in a terminal\n";
        return 3;
    } catch (const kestrune::services::PreferencesLocked& e) {
        std::cerr << "kestrune: the profile's preferences in " << e.folder().string()
                  << " are in use by another running game; close it, or play as another player with "
                     "--profile NAME\n";
        return 1;
    } catch (const ScriptError& e) {
        // ScriptError derives from std::runtime_error, so this handler has to stand before the one
        // for std::exception, or a bad script would exit with 1 instead of 2.
        std::cerr << "kestrune: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kestrune: " << e.what() << '\n';
        return 1;
    }
}
