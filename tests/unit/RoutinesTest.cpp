// Routines: running to the first wait on start, waking on game time, waiting for a callback's value,
// destruction while waiting, and failures inside a routine.
#include "UnitSupport.hpp"

#include "platform/Assets.hpp"
#include "platform/Component.hpp"
#include "platform/Routines.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace kestrune::unit {
namespace {

using platform::Clock;
using platform::Routine;
using platform::Routines;
using platform::WaitFor;
using platform::WaitSeconds;

class RoutinesTest : public ::testing::Test {
  protected:
    Clock clock;
    CapturedLog log;
    Routines routines{clock, log.log};

    void frames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) {
            clock.beginFrame(dt);
            routines.resumeDue();
        }
    }
};

Routine waitThenMark(std::vector<std::string>& trace, double seconds, std::string name) {
    trace.push_back(name + " begins");
    co_await WaitSeconds{seconds};
    trace.push_back(name + " resumes");
}

TEST_F(RoutinesTest, StartRunsUpToTheFirstWaitAndTheWaitEndsWithGameTime) {
    std::vector<std::string> trace;
    routines.start(waitThenMark(trace, 0.5, "timer"), "StartConnectionTimer");
    EXPECT_EQ(trace, std::vector<std::string>{"timer begins"});
    EXPECT_EQ(routines.running(), 1u);
    EXPECT_EQ(routines.runningNames(), std::vector<std::string>{"StartConnectionTimer"});

    routines.resumeDue(); // no time has passed
    frames(29);           // 0.483 s
    EXPECT_EQ(trace.size(), 1u);
    frames(1); // 0.5 s within rounding
    EXPECT_EQ(trace, (std::vector<std::string>{"timer begins", "timer resumes"}));
    EXPECT_EQ(routines.running(), 0u);
}

TEST_F(RoutinesTest, WaitsEndingInOneFrameResumeInTheOrderTheyEnd) {
    std::vector<std::string> trace;
    routines.start(waitThenMark(trace, 0.3, "slow"), "slow");
    routines.start(waitThenMark(trace, 0.2, "quick"), "quick");
    routines.start(waitThenMark(trace, 0.2, "quickToo"), "quickToo");
    frames(1, 1.0);
    EXPECT_EQ(trace, (std::vector<std::string>{"slow begins", "quick begins", "quickToo begins",
                                               "quick resumes", "quickToo resumes", "slow resumes"}));
}

Routine spinEveryFrame(int& turns) {
    for (;;) {
        ++turns;
        co_await WaitSeconds{0};
    }
}

TEST_F(RoutinesTest, RoutineThatWaitsAgainIsResumedOnlyInALaterPass) {
    int turns = 0;
    routines.start(spinEveryFrame(turns), "spin");
    EXPECT_EQ(turns, 1);
    routines.resumeDue();
    EXPECT_EQ(turns, 2) << "a zero wait must not loop within one pass";
    frames(3);
    EXPECT_EQ(turns, 5);
    // The fixture's Routines destroys the endless routine at the end of the test.
}

Routine awaitValue(int& got, std::function<void(int)>& deliver) {
    got = co_await WaitFor<int>{[&deliver](std::function<void(int)> done) { deliver = std::move(done); }};
}

Routine awaitTwoValues(std::vector<int>& got, std::function<void(int)>& deliver) {
    for (int i = 0; i < 2; ++i)
        got.push_back(
            co_await WaitFor<int>{[&deliver](std::function<void(int)> done) { deliver = std::move(done); }});
}

TEST_F(RoutinesTest, WaitForResumesWithTheValueHandedToTheCallback) {
    int got = -1;
    std::function<void(int)> deliver;
    routines.start(awaitValue(got, deliver), "LoadPlayerImage");
    ASSERT_TRUE(deliver);
    frames(600); // game time alone does not end the wait
    EXPECT_EQ(got, -1);
    EXPECT_EQ(routines.running(), 1u);
    EXPECT_EQ(routines.runningNames(), std::vector<std::string>{"LoadPlayerImage"});
    deliver(42);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(routines.running(), 0u);

    // Two waits in a row; each callback is taken out before it is called, since the routine's next wait
    // stores a new one in its place.
    std::vector<int> values;
    routines.start(awaitTwoValues(values, deliver), "twice");
    auto first = std::move(deliver);
    first(7);
    EXPECT_EQ(routines.running(), 1u);
    auto second = std::move(deliver);
    second(-9);
    EXPECT_EQ(values, (std::vector<int>{7, -9}));
    EXPECT_EQ(routines.running(), 0u);
}

Routine awaitDownload(platform::DownloadResult& got, std::function<void(platform::DownloadResult)>& deliver) {
    got = co_await WaitFor<platform::DownloadResult>{
        [&deliver](std::function<void(platform::DownloadResult)> done) { deliver = std::move(done); }};
}

// What LoadPlayerImage waits for: a result holding a text long enough to live on the heap.
TEST_F(RoutinesTest, WaitForCarriesAResultThatOwnsMemory) {
    platform::DownloadResult got;
    std::function<void(platform::DownloadResult)> deliver;
    routines.start(awaitDownload(got, deliver), "LoadPlayerImage");
    auto done = std::move(deliver);
    done({true, "the headless host downloads nothing (https://example.invalid/photo.png)", nullptr});
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.error, "the headless host downloads nothing (https://example.invalid/photo.png)");
    EXPECT_EQ(routines.running(), 0u);
}

struct CountsDestruction {
    int& destroyed;
    ~CountsDestruction() { ++destroyed; }
};

Routine holdWhileSleeping(int& destroyed, bool& finished) {
    CountsDestruction guard{destroyed};
    auto buffer = std::make_unique<std::vector<int>>(4096, 7);
    co_await WaitSeconds{1000};
    finished = buffer->size() == 4096;
}

Routine holdWhileParked(int& destroyed, bool& finished, std::function<void(int)>& deliver) {
    CountsDestruction guard{destroyed};
    auto text = std::make_shared<std::string>(256, 'y');
    const int v =
        co_await WaitFor<int>{[&deliver](std::function<void(int)> done) { deliver = std::move(done); }};
    finished = v > 0 && !text->empty();
}

// Destroying the runner destroys what its routines hold; ASan's leak check covers the frames themselves.
TEST(RoutinesLifetime, RoutinesDestroyedWhileWaitingReleaseEverything) {
    Clock clock;
    CapturedLog log;
    int destroyed = 0;
    bool finished = false;
    std::function<void(int)> deliver;
    {
        Routines routines(clock, log.log);
        routines.start(holdWhileSleeping(destroyed, finished), "sleeper");
        routines.start(holdWhileParked(destroyed, finished, deliver), "parked");
        clock.beginFrame(1.0);
        routines.resumeDue();
        EXPECT_EQ(routines.running(), 2u);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(log.errors().empty());
}

TEST(RoutinesLifetime, RoutineNeverStartedIsReleasedByItsHandle) {
    int destroyed = 0;
    bool finished = false;
    { Routine r = holdWhileSleeping(destroyed, finished); }
    // The body never ran, so the guard was never made; the frame itself is freed (ASan checks the leak).
    EXPECT_EQ(destroyed, 0);
    EXPECT_FALSE(finished);
}

Routine failBeforeWaiting() {
    throw std::runtime_error("board table missing");
    co_await WaitSeconds{1};
}

Routine failAfterWaiting(int& destroyed) {
    CountsDestruction guard{destroyed};
    co_await WaitSeconds{0.1};
    throw std::runtime_error("download answer malformed");
}

Routine failWithSomethingElse() {
    co_await WaitSeconds{0.1};
    throw 7;
}

// A component's routines are reached by name once, when it is built: an unknown name fails there with
// the component's name and the routine's; a known one starts a new run under its name each time.
class Searcher : public platform::Component {
  public:
    explicit Searcher(std::vector<std::string>& trace) : Component("Searcher"), trace_(trace) {
        registerRoutine("StartConnectionTimer", [this] { return waitThenMark(trace_, 1.0, "countdown"); });
    }

  private:
    std::vector<std::string>& trace_;
};

TEST_F(RoutinesTest, RoutinesAreResolvedByNameOnceAndStartedByReference) {
    std::vector<std::string> trace;
    Searcher searcher(trace);
    try {
        (void)searcher.routine("StartConectionTimer");
        FAIL() << "an unknown routine was resolved";
    } catch (const platform::UnknownName& e) {
        EXPECT_TRUE(mentions(e.what(), "Searcher") && mentions(e.what(), "StartConectionTimer")) << e.what();
    }
    const platform::RoutineRef countdown = searcher.routine("StartConnectionTimer");
    routines.start(countdown);
    routines.start(countdown);
    EXPECT_EQ(routines.runningNames(),
              (std::vector<std::string>{"StartConnectionTimer", "StartConnectionTimer"}));
    frames(61);
    EXPECT_EQ(trace, (std::vector<std::string>{"countdown begins", "countdown begins", "countdown resumes",
                                               "countdown resumes"}));
    EXPECT_EQ(routines.running(), 0u);
}

TEST_F(RoutinesTest, FailureInsideARoutineIsLoggedAndNotPropagated) {
    log.log.setEnabled(false); // the engine's own errors are reported all the same
    int destroyed = 0;
    EXPECT_NO_THROW(routines.start(failBeforeWaiting(), "early"));
    EXPECT_NO_THROW(routines.start(failAfterWaiting(destroyed), "late"));
    EXPECT_NO_THROW(routines.start(failWithSomethingElse(), "odd"));
    std::vector<std::string> trace;
    routines.start(waitThenMark(trace, 0.2, "bystander"), "bystander");
    EXPECT_EQ(routines.running(), 3u);
    EXPECT_NO_THROW(frames(30));
    EXPECT_EQ(routines.running(), 0u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(trace.back(), "bystander resumes");

    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(mentions(errors[0], "early") && mentions(errors[0], "board table missing")) << errors[0];
    EXPECT_TRUE(mentions(errors[1], "late") && mentions(errors[1], "download answer malformed")) << errors[1];
    EXPECT_TRUE(mentions(errors[2], "odd")) << errors[2];
}

} // namespace
} // namespace kestrune::unit
