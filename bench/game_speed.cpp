// Game seconds the headless host plays per real second, over whole matches against the mobile on each board.
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

using namespace kestrune::headless;

// Game time, real time and frames spent on some stretch of play.
struct Tally {
    // Sums, not averages: stretches are added with += and the rates are worked out from the
    // totals. 100 s played in 0.1 s plus 300 s in 0.1 s give 400 / 0.2 = 2000, so a longer stretch
    // weighs more.
    double gameSeconds = 0, realSeconds = 0;
    long frames = 0;
    Tally& operator+=(const Tally& o) {
        gameSeconds += o.gameSeconds;
        realSeconds += o.realSeconds;
        frames += o.frames;
        return *this;
    }
    double speed() const { return gameSeconds / realSeconds; }
    double framesPerSecond() const { return frames / realSeconds; }
};

// Reads the engine's virtual clock, its frame count and the real clock before and after the work
// and returns the differences. Calls may be nested, as main() does, because nothing is reset.
template <class Work> Tally measure(kestrune::platform::Engine& engine, Work&& work) {
    const double game0 = engine.clock.now();
    const long frames0 = static_cast<long>(engine.clock.frameCount());
    const auto real0 = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - real0;
    return {engine.clock.now() - game0, real.count(), static_cast<long>(engine.clock.frameCount()) - frames0};
}

// Takes the "in play" speed from one tally and everything else, the seconds included, from the
// other. The column widths must match the two heading lines printed in main().
void printRow(const std::string& label, int matches, const Tally& inPlay, const Tally& whole) {
    std::printf("%-14s %7d %9.0f %8.3f %14.0f %14.0f %14.0f\n", label.c_str(), matches, whole.gameSeconds,
                whole.realSeconds, inPlay.speed(), whole.speed(), whole.framesPerSecond());
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays whole matches against the mobile on every board in virtual time and reports how many "
                 "game seconds the headless host runs per real second."};
    int matches = 20;
    HostOptions options;
    app.add_option("--matches", matches, "matches per board")
        ->envname("KESTRUNE_BENCH_MATCHES")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--seed", options.seed, "seed of the game's random source");
    CLI11_PARSE(app, argc, argv);

    try {
        // The host's output goes into a string and its events are muted, so writing to the console
        // does not enter the times.
        std::ostringstream discard;
        HeadlessHost host(options, discard);
        host.setEventsMuted(true);
        MatchDriver driver(host);
        // Done once, outside any measurement: the same host plays all the boards, so starting the
        // game is not part of the figures.
        driver.toMainMenu();
        const auto boards = host.game().controller().boards.size();
        const auto& names = kestrune::scene::boardDefinitions();

        std::printf("%d matches per board against the mobile, %.4f s frames, seed %llu.\n", matches,
                    options.frameSeconds, static_cast<unsigned long long>(options.seed));
        std::printf("\"in play\" is the match itself; \"with menus\" and the seconds add the menus into it "
                    "and out of the "
                    "result.\n\n");
        std::printf("%-14s %7s %9s %8s %14s %14s %14s\n", "", "", "game", "real", "game s/real s",
                    "game s/real s", "frames/real s");
        std::printf("%-14s %7s %9s %8s %14s %14s %14s\n", "board", "matches", "seconds", "seconds", "in play",
                    "with menus", "with menus");
        Tally allInPlay, allWhole;
        for (std::size_t b = 0; b < boards; ++b) {
            Tally inPlay, whole;
            for (int m = 0; m < matches; ++m) {
                // The outer measurement spans the way into the match, the match and the way out;
                // the inner one adds the match alone to inPlay. The time of the inner one is thus
                // contained in the outer.
                whole += measure(host.engine(), [&] {
                    // The second argument runs through 0 to 21 and starts again: the default 20
                    // matches use 0 to 19, and a 23rd match would use 0 once more.
                    driver.startMatch(static_cast<int>(b), m % 22);
                    inPlay += measure(host.engine(), [&] { driver.playToResult(); });
                    // Has to follow each match, so that the next startMatch() does not begin on
                    // the result screen.
                    driver.leaveResult();
                });
            }
            // The number of boards comes from the controller and the names from the definitions; a
            // board without a definition is printed with its number alone.
            printRow(std::to_string(b) + " " + (b < names.size() ? names[b].name : ""), matches, inPlay,
                     whole);
            allInPlay += inPlay;
            allWhole += whole;
        }
        printRow("all boards", matches * static_cast<int>(boards), allInPlay, allWhole);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrune_bench_game_speed: " << e.what() << '\n';
        return 1;
    }
}
