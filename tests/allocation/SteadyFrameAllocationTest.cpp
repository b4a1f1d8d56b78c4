// Heap allocations of steady frames: a headless host with its output muted, held where nothing happens,
// runs its frames without allocating. Every allocation of this test program is counted
// (CountingAllocator.cpp is linked into it alone).
#include "allocation/CountingAllocator.hpp"
#include "core/ControllerFields.hpp"
#include "core/Turns.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace kestrune::testing {
namespace {

using headless::HeadlessHost;
using headless::MatchDriver;

// A place of the game where frames change nothing until the player acts.
struct Rest {
    const char* name;
    // Brings a booted host from the main menu at rest to the place.
    std::function<void(HeadlessHost&, MatchDriver&)> reach;
    // Whether the host is still there.
    std::function<bool(HeadlessHost&)> holds;
};

bool menuAtRest(HeadlessHost& host) {
    const GameController& gc = host.game().controller();
    return gc.GAME_MODE == GameController::MAIN_MENU && !gc.session().isScreenChanging;
}

// The player's turn in a match, with nothing moving: a tap on the die rolls it.
bool playerMayRoll(HeadlessHost& host) {
    GameController& gc = host.game().controller();
    return gc.GAME_MODE == GameController::GAME_PLAY && !gc.session().isScreenChanging &&
           ControllerFields::isPlayerTurn(gc) && !ControllerFields::isInMoving(gc) &&
           !gc.screenWon->isShown() && !gc.screenLose->isShown();
}

// Between rolls on the player's turn: the die shows the last number and waits for a tap.
bool diceAtRest(HeadlessHost& host) {
    return playerMayRoll(host) && host.game().controller().turns().isThrowDice == 2;
}

// Plays the first turns of a match on board 0 until the player's die has landed at least once and waits
// for the next tap.
void reachDiceAtRest(HeadlessHost& host, MatchDriver& driver) {
    driver.startMatch(0, 0);
    GameController& gc = host.game().controller();
    const double deadline = host.engine().clock.now() + 600;
    int rolls = 0;
    while (rolls == 0 || !diceAtRest(host)) {
        ASSERT_LT(host.engine().clock.now(), deadline) << "the player's die never came to rest";
        ASSERT_FALSE(gc.screenWon->isShown() || gc.screenLose->isShown()) << "the match ended first";
        if (playerMayRoll(host)) {
            ASSERT_EQ(host.tap("diceButton"), std::nullopt);
            ++rolls;
        }
        host.runFrames(1);
    }
}

const Rest rests[] = {
    {"MenuAtRest", [](HeadlessHost&, MatchDriver&) {}, menuAtRest},
    {"DiceAtRest", reachDiceAtRest, diceAtRest},
};

void PrintTo(const Rest& rest, std::ostream* os) {
    *os << rest.name;
}

class SteadyFrames : public ::testing::TestWithParam<Rest> {};

TEST_P(SteadyFrames, AllocateNothing) {
    const Rest& rest = GetParam();
    std::ostringstream out;
    HeadlessHost host(headless::HostOptions{}, out);
    host.setEventsMuted(true);
    MatchDriver driver(host);
    driver.toMainMenu();
    rest.reach(host, driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rest.holds(host));
    // A first second at rest lets buffers that keep their room between frames grow to what a frame needs.
    host.runFrames(60);
    ASSERT_TRUE(rest.holds(host)) << "the game moved on by itself";

    constexpr long frames = 600;
    const std::uint64_t before = heapAllocations();
    host.runFrames(frames);
    const std::uint64_t allocations = heapAllocations() - before;

    ASSERT_TRUE(rest.holds(host)) << "the game moved on by itself";
    EXPECT_EQ(allocations, 0u) << "heap allocations in " << frames << " frames";
}

// The counter sees the allocations it is there to catch, made here or inside the standard library, so that
// a zero above means something.
TEST(SteadyFramesCounter, CountsAllocations) {
    const std::uint64_t before = heapAllocations();
    void* p = ::operator new(64);
    ::operator delete(p);
    EXPECT_EQ(heapAllocations() - before, 1u);

    const std::uint64_t beforeStream = heapAllocations();
    std::ostringstream text;
    for (int i = 0; i < 100; ++i)
        text << "a line of the log that no small buffer holds\n";
    EXPECT_GT(heapAllocations() - beforeStream, 0u);
    EXPECT_GT(text.str().size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Host, SteadyFrames, ::testing::ValuesIn(rests),
                         [](const ::testing::TestParamInfo<Rest>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kestrune::testing
