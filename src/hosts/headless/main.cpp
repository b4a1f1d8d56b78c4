// kestrune-headless: the game on a virtual clock, driven by commands on standard input.
#include "app/WindowSize.hpp"
#include "hosts/headless/BoardReport.hpp"
#include "hosts/headless/Demo.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/Replay.hpp"
#include "services/CurlDownloader.hpp"
#include "services/InviteUrl.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

// Binds the command line to a HostOptions and a few local switches, then runs exactly one mode and
// returns its exit code. The board report, the demo, a replay and the controls table each end the
// program by themselves; with none of them asked for, a HeadlessHost executes standard input line
// by line. Parsing must come first, because the window size, the invitation code and the house-ad
// settings are derived from the parsed values. An exception from a mode becomes a message on
// standard error and exit code 1.
int main(int argc, char** argv) {
    using namespace kestrune::headless;
    CLI::App app{"kestrune-headless: the game on a virtual clock, driven by commands on standard input, "
                 "reporting JSON Lines on standard output."};
    // CLI11 keeps references to the variables bound below and writes to them only during the
    // parse, so they must outlive it and hold their defaults until then.
    HostOptions options;
    std::string size = "1080x1920";
    bool report = false, demo = false, controls = false;
    int matches = 400;
    double speed = 1.0;
    app.add_option("--seed", options.seed, "seed of the game's random source");
    // For CLI11 an empty string means the value passes and any other text is the error shown. The
    // numbers parsed here are thrown away; the check only judges the text.
    app.add_option("--size", size, "display size WxH in pixels")->check([](const std::string& s) {
        int w = 0, h = 0;
        return kestrune::app::parseSize(s, w, h)
                   ? std::string()
                   : "expected WxH with each from 1 to 20000, such as 1080x1920";
    });
    app.add_option("--prefs", options.prefsDir,
                   "folder of the stored preferences (default: a fresh temporary one)");
    app.add_flag("--log", options.keepLog, "keep the engine log on and report its lines");
    app.add_flag("--offline", options.offline, "the network check answers false");
    app.add_flag("--no-plugin", options.noPlugin, "run as if the Android plugin were missing");
    bool houseAds = false;
    double adFill = 1.0;
    // Kept so that --ad-fill can require this flag: giving a fill share without --house-ads is a
    // parse error, not a silently ignored value.
    CLI::Option* houseAdsFlag = app.add_flag(
        "--house-ads", houseAds, "run the house-ad network on the virtual clock (ads load and show)");
    app.add_option("--ad-fill", adFill, "--house-ads: share of ad loads that fill, 0 to 1")
        ->check(CLI::Range(0.0, 1.0))
        ->needs(houseAdsFlag);
    app.add_option("--frame", options.frameSeconds, "frame duration in seconds")
        ->check(CLI::Range(0.001, 0.5));
    app.add_option("--server", options.server,
                   "play online through kestrune-server at ws://HOST:PORT or wss://HOST:PORT");
    // The options below that make sense only online name this one as needed, so using them without
    // --server stops at the parse.
    CLI::Option* serverOption = app.get_option("--server");
    app.add_option(
           "--ca-file", options.caFile,
           "the authorities (PEM) a wss:// server's certificate must chain to (default: the system's)")
        ->check(CLI::ExistingFile)
        ->needs(serverOption);
    app.add_option("--name", options.name, "display name of the first sign-in on the server")
        ->needs(serverOption);
    app.add_option("--invitation", options.invitation, "start as if opened from the invitation of that id")
        ->needs(serverOption);
    std::string invite;
    app.add_option(
           "--invite", invite,
           "start as if opened from an invitation link (https://HOST/?invite=CODE or "
           "kestrune://...?invite=CODE): sign in, take the link's code on --server and join its maker")
        ->check([](const std::string& url) { return kestrune::services::inviteCodeOf(url).problem; })
        ->needs(serverOption);
    app.add_option("--download-host", options.downloadHosts, kestrune::services::downloadHostHelp)
        ->check(kestrune::services::downloadHostProblem)
        ->needs(serverOption);
    app.add_flag("--report", report, "print each board's expected match length, solved and simulated");
    app.add_option("--matches", matches, "simulated matches per board for --report")
        ->check(CLI::Range(2, 1000000));
    app.add_flag("--demo", demo, "play a whole match against the mobile in the terminal, paced for a person");
    // Only the demo reads this: at 10, ten game seconds pass in one real second.
    app.add_option("--speed", speed, "--demo: game seconds per real second")->check(CLI::Range(0.1, 1000.0));
    app.add_flag("--controls", controls, "print the scene's controls as a Markdown table");
    std::string replay;
    app.add_option(
        "--replay", replay,
        "play a match record (GET /matches/ID of kestrune-server) and print its roll and cell events");
    // On a parse error or --help this macro prints the text and returns from main, so everything
    // below works with values that passed their checks.
    CLI11_PARSE(app, argc, argv);
    // The result is not tested, since a given --size has already passed the same function in its
    // check.
    kestrune::app::parseSize(size, options.width, options.height);
    options.inviteCode = kestrune::services::inviteCodeOf(invite).code;
    if (houseAds) {
        // The house-ad settings exist only when the flag was given. The seed is copied after the
        // parse, so that --seed reaches the ads as well as the game.
        options.houseAds.emplace();
        options.houseAds->fillRate = adFill;
        options.houseAds->seed = options.seed;
    }

    try {
        // When several modes are asked for, this order decides: --report together with --demo
        // prints the report only.
        if (report) return printBoardReport(options, matches, std::cout);
        if (demo) return runDemo(options, speed, std::cout);
        if (!replay.empty()) return runReplay(options, replay, std::cout);
        if (controls) {
            // The host's startup output goes into a buffer nobody prints, which leaves the
            // Markdown table alone on standard output.
            std::ostringstream startup;
            HeadlessHost host(options, startup);
            printControls(host.game(), std::cout);
            return 0;
        }
        HeadlessHost host(options, std::cout);
        std::cout.flush();
        // The quit request is tested before reading, so no line after a quitting command is
        // consumed. The end of the input also ends the loop, with exit code 0.
        for (std::string line; !host.quitRequested() && std::getline(std::cin, line);)
            host.execute(line);
        return 0;
    } catch (const kestrune::scene::BoardTableError& e) {
        std::cerr << "kestrune-headless: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        // Errors go to standard error, which keeps them out of the JSON Lines on standard output.
        std::cerr << "kestrune-headless: " << e.what() << '\n';
        return 1;
    }
}
