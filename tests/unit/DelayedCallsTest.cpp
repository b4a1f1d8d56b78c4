// Delayed calls: order of due calls, calls made while running, withdrawing an operation's calls, and unknown
// operations.
#include "UnitSupport.hpp"

#include "platform/DelayedCalls.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrune::unit {
namespace {

using platform::Clock;
using platform::DelayedCalls;

class DelayedCallsTest : public ::testing::Test {
  protected:
    Clock clock;
    CapturedLog log;
    DelayedCalls calls{clock, log.log};
    RecordingComponent target{"GameController"};

    void frames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) {
            clock.beginFrame(dt);
            calls.runDue();
        }
    }
};

TEST_F(DelayedCallsTest, DueCallsRunEarliestFirstAndTiesInTheOrderMade) {
    for (const char* op : {"late", "tieA", "early", "tieB", "tieC"})
        target.on(op);
    calls.invoke(target, "late", 0.3);
    calls.invoke(target, "tieA", 0.2);
    calls.invoke(target, "early", 0.1);
    calls.invoke(target, "tieB", 0.2);
    calls.invoke(target, "tieC", 0.2);

    std::vector<std::string> listed;
    for (const auto& p : calls.pending())
        listed.push_back(p.operation.name());
    const std::vector<std::string> expected{"early", "tieA", "tieB", "tieC", "late"};
    EXPECT_EQ(listed, expected);

    // All of them fall due in one long frame: they still run in due order, not in the order made.
    clock.beginFrame(1.0);
    calls.runDue();
    EXPECT_EQ(target.calls, expected);
    EXPECT_TRUE(calls.pending().empty());
}

TEST_F(DelayedCallsTest, CallRunsInTheFrameItFallsDueAndNotBefore) {
    target.on("changeTheTurn");
    calls.invoke(target, "changeTheTurn", 2.0);
    frames(119); // 1.983 s
    EXPECT_TRUE(target.calls.empty());
    ASSERT_EQ(calls.pending().size(), 1u);
    EXPECT_NEAR(calls.pending()[0].due, 2.0, 1e-12);
    frames(1); // 120 frames of 1/60 s add up to 2 s only within rounding
    EXPECT_EQ(target.calls, std::vector<std::string>{"changeTheTurn"});
}

TEST_F(DelayedCallsTest, ZeroDelayCallMadeByARunningCallRunsInTheSamePass) {
    target.on("first", [&] { calls.invoke(target, "chained", 0); });
    target.on("chained", [&] {
        calls.invoke(target, "chainedAgain", 0);
        calls.invoke(target, "nextFrame", 0.5);
    });
    target.on("chainedAgain");
    target.on("alsoDue");
    target.on("nextFrame");
    calls.invoke(target, "first", 0.1);
    calls.invoke(target, "alsoDue", 0.1);

    clock.beginFrame(0.2);
    calls.runDue();
    // The chained calls are due at 0.2 s, later than alsoDue's 0.1 s, and run in the same pass.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"first", "alsoDue", "chained", "chainedAgain"}));
    ASSERT_EQ(calls.pending().size(), 1u);
    EXPECT_EQ(calls.pending()[0].operation.name(), "nextFrame");
    frames(1, 0.5);
    EXPECT_EQ(target.calls.back(), "nextFrame");
}

TEST_F(DelayedCallsTest, PendingCallsAreNeverCancelled) {
    target.on("generateRandomNo");
    target.on("replan", [&] { calls.invoke(target, "generateRandomNo", 0.1); });
    calls.invoke(target, "generateRandomNo", 1.0);
    calls.invoke(target, "generateRandomNo", 1.0);
    calls.invoke(target, "replan", 0.5);
    calls.invoke(target, "generateRandomNo", 0);
    frames(1, 0.0);
    EXPECT_EQ(target.timesCalled("generateRandomNo"), 1);
    frames(1, 0.55); // replan runs and adds one at 0.65 s
    EXPECT_EQ(target.timesCalled("replan"), 1);
    EXPECT_EQ(calls.pending().size(), 3u);
    frames(1, 0.2);
    EXPECT_EQ(target.timesCalled("generateRandomNo"), 2);
    frames(1, 0.5);
    EXPECT_EQ(target.timesCalled("generateRandomNo"), 4);
    EXPECT_TRUE(calls.pending().empty());
}

TEST_F(DelayedCallsTest, NegativeDelayCountsAsZero) {
    target.on("madeFirst");
    target.on("madeSecond");
    clock.beginFrame(5.0);
    calls.invoke(target, "madeFirst", 0);
    calls.invoke(target, "madeSecond", -3.0); // not due in the past, so it does not overtake
    ASSERT_EQ(calls.pending().size(), 2u);
    EXPECT_EQ(calls.pending()[1].due, 5.0);
    calls.runDue();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"madeFirst", "madeSecond"}));
}

// An unknown name fails where the call is made, naming it, and schedules nothing. A call that fails when
// it runs is reported by the engine even while the game's log is off, and the rest still run.
TEST_F(DelayedCallsTest, UnknownNameFailsWhenCalledAndAFailingCallIsReported) {
    target.on("known");
    try {
        calls.invoke(target, "unknownOperation", 0);
        FAIL() << "an unknown operation was scheduled";
    } catch (const platform::UnknownName& e) {
        EXPECT_TRUE(mentions(e.what(), "GameController")) << e.what();
        EXPECT_TRUE(mentions(e.what(), "unknownOperation")) << e.what();
    }
    EXPECT_EQ(calls.count(), 0u);

    target.on("refuses", [] { throw std::invalid_argument("not now"); });
    log.log.setEnabled(false);
    calls.invoke(target, "refuses", 0);
    calls.invoke(target, "known", 0);
    EXPECT_NO_THROW(calls.runDue());
    EXPECT_EQ(target.calls, (std::vector<std::string>{"refuses", "known"}));
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(mentions(errors[0], "GameController.refuses")) << errors[0];
    EXPECT_TRUE(mentions(errors[0], "not now")) << errors[0];
}

TEST_F(DelayedCallsTest, CallsOnSeveralComponentsShareOneOrder) {
    std::vector<std::string> order;
    RecordingComponent popups("Popups");
    popups.on("show", [&] { order.push_back("Popups.show"); });
    target.on("hide", [&] { order.push_back("GameController.hide"); });
    calls.invoke(popups, "show", 0.3);
    calls.invoke(target, "hide", 0.3);
    calls.invoke(popups, "show", 0.1);
    calls.invoke(target, "hide", 0.2);
    frames(1, 0.5);
    EXPECT_EQ(order, (std::vector<std::string>{"Popups.show", "GameController.hide", "Popups.show",
                                               "GameController.hide"}));
}

TEST_F(DelayedCallsTest, WithdrawingAnOperationRemovesEveryPendingCallOfItAndNoOther) {
    target.on("changeTheTurn");
    target.on("generateRandomNo");
    calls.invoke(target, "changeTheTurn", 1.0);
    calls.invoke(target, "generateRandomNo", 2.0);
    calls.invoke(target, "changeTheTurn", 3.0);
    EXPECT_EQ(calls.cancel(target.operation("changeTheTurn")), 2u);
    EXPECT_EQ(calls.cancel(target.operation("changeTheTurn")), 0u);
    frames(60 * 4);
    EXPECT_EQ(target.calls, std::vector<std::string>{"generateRandomNo"});
}

} // namespace
} // namespace kestrune::unit
