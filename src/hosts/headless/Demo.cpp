// A narrated match for a person watching the terminal.
#include "hosts/headless/Demo.hpp"

#include "core/ControllerFields.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "scene/Boards.hpp"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace kestrune::headless {

// Two callbacks share the work while playToResult drives the match: the event listener writes the
// narration, and the frame callback holds each frame back until its real time has come.
int runDemo(HostOptions options, double speed, std::ostream& out) {
    std::ostringstream discard;
    HeadlessHost host(options, discard);
    // Muting stops the JSON lines only; listeners still get every event, which the narration
    // depends on.
    host.setEventsMuted(true);
    MatchDriver driver(host);
    auto& engine = host.engine();
    const int board = engine.random.range(0, static_cast<int>(scene::boardDefinitions().size()));
    const int coin = engine.random.range(0, 22);
    driver.toMainMenu();
    driver.startMatch(board, coin);
    out << "Kestrune: a match against the mobile on board " << board << " ("
        << scene::boardDefinitions()[board].name << "), your coin colour " << coin << ".\n";
    out << (ControllerFields::isPlayerTurn(host.game().controller()) ? "You move first.\n"
                                                                     : "The mobile moves first.\n");
    out.flush();

    // The last known cell of the player at index 0 and of the mobile at index 1; -1 means not on
    // the board.
    int lastCell[2] = {-1, -1};
    bool midLine = false;
    bool moved = false; // the last roll moved its coin
    auto stamp = [&] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "[%7.1fs] ", engine.clock.now());
        return std::string(buf);
    };
    // Attached after the match has started, so the way through the menus is not narrated. A roll
    // opens a line and the cell events that follow extend it.
    host.addEventListener([&](const nlohmann::json& e) {
        const std::string kind = e["event"];
        if (kind == "roll") {
            // A line can only be closed once the next roll arrives, since until then more cells
            // may follow. A roll that brought no cell ends with "stays".
            if (midLine) out << (moved ? "\n" : " stays\n");
            moved = false;
            const bool player = e["side"] == "player";
            const int from = lastCell[player ? 0 : 1];
            out << stamp() << (player ? "You roll " : "The mobile rolls ") << e["number"].get<int>() << "  ("
                << (from == -1 ? std::string("not on the board") : "on " + std::to_string(from)) << "):";
            midLine = true;
        } else if (kind == "cell") {
            const int side = e["side"] == "player" ? 0 : 1;
            const int cell = e["cell"];
            const int before = lastCell[side];
            lastCell[side] = cell;
            // A coin taken off the board is remembered, so that its next cell reads as entering,
            // but nothing is printed.
            if (cell == -1) return;
            moved = true;
            if (before == -1)
                out << " enters on " << cell;
            else if (cell == before + 1)
                out << ' ' << cell;
            else
                out << (cell < before ? "  snake! down to " : "  ladder! up to ") << cell;
        }
        out.flush();
    });
    const auto frame = std::chrono::duration<double>(options.frameSeconds / speed);
    auto nextFrame = std::chrono::steady_clock::now();
    const auto result = driver.playToResult([&] {
        // Each deadline is counted from the one before, not from the present, so late wake-ups do
        // not add up. With frames of 1/60 s and speed 2 the deadlines lie 8.3 ms apart.
        nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(frame);
        std::this_thread::sleep_until(nextFrame);
    });
    out << '\n'
        << stamp() << (result.playerWon ? "You won!" : "The mobile won.") << " " << result.playerRolls
        << " rolls by you, " << result.opponentRolls << " by the mobile, " << result.turns << " turns.\n";
    return 0;
}

} // namespace kestrune::headless
