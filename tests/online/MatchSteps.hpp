// The steps of an online match between two headless games, as the online tests take them.
#pragma once
#include "Processes.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::online_test {

// From the start to the main menu, signed in with the own photo downloaded.
inline void signIn(Game& g) {
    g.ok("advance 7");
    g.ok("tap buttonSignIn");
    g.ok("until toast SignIn Successful!");
    g.ok("until download");
    g.ok("advance 1");
}

// From the main menu to the multiplayer choice, then the board selection of quick play or a challenge.
inline void toBoards(Game& g, bool quick) {
    g.ok("tap multiplayerButton");
    g.ok("advance 1");
    g.ok(quick ? "tap quickPlayButton" : "tap challengeButton");
    g.ok("advance 1");
}

// Both signed in and matched on a board; each has the other's photo and the OK control.
inline void quickMatch(Game& ann, Game& bob, int board) {
    signIn(ann);
    signIn(bob);
    toBoards(ann, true);
    toBoards(bob, true);
    ann.ok("tap boardButton" + std::to_string(board));
    ann.ok("until online roomProgress");
    bob.ok("tap boardButton" + std::to_string(board));
    ann.ok("until shown buttonOk");
    bob.ok("until shown buttonOk");
}

// Both confirm, then pick their coins, the first first; a second pick of the same coin is refused with its
// toast and the next coin is picked instead.
inline void confirmAndPickCoins(Game& first, Game& second, int firstCoin, int secondCoin) {
    first.ok("advance 1");
    second.ok("advance 1");
    first.ok("tap buttonOk");
    second.ok("until receive CONFIRMED:1");
    second.ok("tap buttonOk");
    first.ok("until mode 9");
    first.ok("advance 1");
    second.ok("advance 1");
    first.ok("tap coinButton" + std::to_string(firstCoin));
    second.ok("until receive CONFIRMED_COIN:" + std::to_string(firstCoin));
    if (secondCoin == firstCoin) {
        second.ok("tap coinButton" + std::to_string(secondCoin));
        EXPECT_EQ(second.events("toast").back()["text"], "This coin already selected by your opponent!");
        secondCoin = (secondCoin + 1) % 22;
    }
    second.ok("tap coinButton" + std::to_string(secondCoin));
    first.ok("until mode 10");
}

inline bool finished(Game& g) {
    for (const json& e : g.events("show"))
        if (e["name"] == "screenWon" || e["name"] == "screenLose") return true;
    return false;
}

// Both tap the dice in turn, each a half second of its own game time, until both have a result.
inline void playToTheEnd(Game& ann, Game& bob) {
    // Bounded by real time, not by game time: each game's clock runs as fast as its commands come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        for (Game* g : {&ann, &bob}) {
            g->ok("advance 0.5");
            g->run("tap diceButton");
        }
        if (finished(ann) && finished(bob)) return;
    }
    FAIL() << "the match did not end";
}

// (side, value) of one kind of event in the game, with the sides named as the other game names them.
inline std::vector<std::pair<std::string, int>> seen(Game& g, const std::string& kind, const char* value,
                                                     bool mirrored) {
    std::vector<std::pair<std::string, int>> out;
    for (const json& e : g.events(kind)) {
        std::string side = e["side"];
        if (mirrored) side = side == "player" ? "opponent" : "player";
        out.emplace_back(side, e[value].get<int>());
    }
    return out;
}

} // namespace kestrune::online_test
