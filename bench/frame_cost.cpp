// Nanoseconds per frame of the controller's duties beside whole frames, in the menu and in a match, and the
// heap allocations each frame makes.
#include "allocation/CountingAllocator.hpp"
#include "core/ControllerFields.hpp"
#include "core/Turns.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

// Every heap allocation of this program is counted (CountingAllocator.cpp is linked into it alone).
namespace {

using namespace kestrune;
using namespace kestrune::headless;

// The moments of the game whose frames are measured.
enum class Moment { mainMenu, diceIdle, diceRolling };
const std::pair<Moment, const char*> moments[] = {
    {Moment::mainMenu, "main_menu"}, {Moment::diceIdle, "dice_idle"}, {Moment::diceRolling, "dice_rolling"}};
const double frameSeconds = HostOptions{}.frameSeconds;

// A booted game held at one moment: frames that move it on are followed by play back to that moment.
class Rig {
  public:
    explicit Rig(Moment moment) : moment_(moment), host_(HostOptions{}, discard_), driver_(host_) {
        host_.setEventsMuted(true);
        driver_.toMainMenu();
        if (moment_ != Moment::mainMenu) driver_.startMatch(0, 0);
        reach();
    }
    HeadlessHost& host() { return host_; }
    GameController& controller() { return host_.game().controller(); }

    bool holds() {
        GameController& gc = controller();
        switch (moment_) {
        case Moment::mainMenu:
            return gc.GAME_MODE == GameController::MAIN_MENU && !gc.session().isScreenChanging;
        case Moment::diceIdle: // between rolls: the dice show the last number and wait for the player
            return playerMayRoll() && gc.turns().isThrowDice == 2;
        case Moment::diceRolling:
            return gc.turns().isThrowDice == 1;
        }
        return false;
    }

    // Plays on until the moment holds, tapping the dice on the player's turns and starting a new match
    // after a result.
    void reach() {
        GameController& gc = controller();
        const double deadline = host_.engine().clock.now() + 3600;
        while (!holds()) {
            if (host_.engine().clock.now() > deadline) throw std::runtime_error("the game did not come back");
            if (moment_ != Moment::mainMenu && (gc.screenWon->isShown() || gc.screenLose->isShown())) {
                driver_.leaveResult();
                driver_.startMatch(0, 0);
            } else if (moment_ != Moment::mainMenu && playerMayRoll()) {
                if (auto refused = host_.tap("diceButton"))
                    throw std::runtime_error("cannot roll: " + *refused);
            } else {
                host_.engine().frame(frameSeconds); // nobody listens to the host's events here
            }
        }
    }

  private:
    bool playerMayRoll() {
        GameController& gc = controller();
        return gc.GAME_MODE == GameController::GAME_PLAY && !gc.session().isScreenChanging &&
               ControllerFields::isPlayerTurn(gc) && !ControllerFields::isInMoving(gc) &&
               !gc.screenWon->isShown() && !gc.screenLose->isShown();
    }

    Moment moment_;
    std::ostringstream discard_;
    HeadlessHost host_;
    MatchDriver driver_;
};

std::uint64_t allocationsSoFar() {
    return heapAllocations();
}

// Heap allocations per iteration, shown beside the times.
void reportAllocations(benchmark::State& state, std::uint64_t allocations) {
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void controllerDuties(benchmark::State& state, Moment moment) {
    Rig rig(moment);
    GameController& gc = rig.controller();
    const std::uint64_t before = allocationsSoFar();
    for (auto _ : state)
        ControllerFields::frame(gc);
    reportAllocations(state, allocationsSoFar() - before);
    if (!rig.holds()) state.SkipWithError("the controller's duties alone moved the game on");
}

// Whole frames, each starting at the moment. The play back to it after a frame moved on is left out of the
// time, which is kept by hand: pausing the benchmark's own timer costs more than a frame. It is left out of
// the allocations too.
void wholeFrames(benchmark::State& state, Moment moment, const std::function<void(Rig&)>& frame) {
    using Clock = std::chrono::steady_clock;
    Rig rig(moment);
    std::uint64_t replayAllocations = 0;
    const std::uint64_t before = allocationsSoFar();
    auto since = Clock::now();
    const auto keep = [&] {
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - since).count());
    };
    for (auto _ : state) {
        if (!rig.holds()) {
            keep();
            const std::uint64_t replayStart = allocationsSoFar();
            rig.reach();
            replayAllocations += allocationsSoFar() - replayStart;
            since = Clock::now();
        }
        frame(rig);
    }
    keep();
    reportAllocations(state, allocationsSoFar() - before - replayAllocations);
}

// Registers a benchmark that reports a refusal of the game as its error.
enum class Timing { byBenchmark, byHand };
void add(const std::string& name, Timing timing, std::function<void(benchmark::State&)> body) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
        try {
            body(state);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    });
    b->Unit(benchmark::kNanosecond);
    if (timing == Timing::byHand) b->UseManualTime();
}

// The console report, keeping each benchmark's mean real time and allocations per iteration for the
// summary.
class Recorder : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Mean& m = means_[r.run_name.function_name];
            m.nanoseconds += r.GetAdjustedRealTime();
            if (const auto c = r.counters.find("allocs/frame"); c != r.counters.end())
                m.allocations += c->second.value;
            ++m.runs;
        }
    }
    // Nanoseconds, or 0 when the benchmark did not run.
    double nanoseconds(const std::string& name) const {
        const auto it = means_.find(name);
        return it == means_.end() ? 0 : it->second.nanoseconds / it->second.runs;
    }
    // Heap allocations per iteration, or -1 when the benchmark did not run.
    double allocations(const std::string& name) const {
        const auto it = means_.find(name);
        return it == means_.end() ? -1 : it->second.allocations / it->second.runs;
    }

  private:
    struct Mean {
        double nanoseconds = 0, allocations = 0;
        int runs = 0;
    };
    std::map<std::string, Mean> means_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const auto& [moment, name] : moments) {
        const Moment m = moment;
        const std::string n = name;
        add("controller_duties/" + n, Timing::byBenchmark,
            [m](benchmark::State& s) { controllerDuties(s, m); });
        add("engine_frame/" + n, Timing::byHand, [m](benchmark::State& s) {
            wholeFrames(s, m, [](Rig& rig) { rig.host().engine().frame(frameSeconds); });
        });
        add("host_frame/" + n, Timing::byHand,
            [m](benchmark::State& s) { wholeFrames(s, m, [](Rig& rig) { rig.host().runFrames(1); }); });
    }
    Recorder recorder(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    std::printf(
        "\nPer frame, real time in ns. An engine frame runs the controller's duties among its other "
        "steps;\na host frame adds the headless host's watch for changes. (For rolling frames the CPU "
        "column\nabove also counts the untimed play back to a roll.) Last, heap allocations per frame of "
        "the\nduties, the engine frame and the host frame (its output muted).\n\n");
    std::printf("%-14s %18s %13s %11s %24s %20s\n", "moment", "controller duties", "engine frame",
                "host frame", "duties / engine frame", "allocations");
    for (const auto& [moment, name] : moments) {
        const std::string n = name;
        const double duties = recorder.nanoseconds("controller_duties/" + n);
        const double engine = recorder.nanoseconds("engine_frame/" + n);
        const double host = recorder.nanoseconds("host_frame/" + n);
        if (duties == 0 && engine == 0 && host == 0) continue;
        std::printf("%-14s %18.1f %13.1f %11.1f", name, duties, engine, host);
        if (duties > 0 && engine > 0)
            std::printf(" %17.3f (%4.1f%%)", duties / engine, 100 * duties / engine);
        else
            std::printf(" %24s", "-");
        std::string allocations;
        for (const char* kind : {"controller_duties/", "engine_frame/", "host_frame/"}) {
            const double a = recorder.allocations(kind + n);
            char figure[32] = "-";
            if (a >= 0) std::snprintf(figure, sizeof figure, "%.2f", a);
            allocations += (allocations.empty() ? "" : " / ") + std::string(figure);
        }
        std::printf(" %20s\n", allocations.c_str());
    }
    return 0;
}
