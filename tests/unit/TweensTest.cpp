// Tweens: the easing curves, frame-stepped timing with a delay, the completion call, replacement of a
// running tween of the same property, independent properties, and world against local space.
#include "UnitSupport.hpp"

#include "platform/Tweens.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune::unit {
namespace {

using platform::Ease;
using platform::SceneObject;
using platform::Space;
using platform::TweenOptions;
using platform::Tweens;
using platform::Vec3;

constexpr double frameTime = 1.0 / 60.0;

// The textbook exponential easings, written out here on their own.
double referenceEase(Ease ease, double t) {
    switch (ease) {
    case Ease::linear:
        return t;
    case Ease::easeInExpo:
        return t == 0 ? 0 : std::pow(2.0, 10.0 * (t - 1.0));
    case Ease::easeOutExpo:
        return t == 1 ? 1 : 1.0 - std::pow(2.0, -10.0 * t);
    }
    return t;
}

void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-3f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << actual.text() << " vs " << expected.text();
    EXPECT_NEAR(actual.y, expected.y, tolerance) << actual.text() << " vs " << expected.text();
    EXPECT_NEAR(actual.z, expected.z, tolerance) << actual.text() << " vs " << expected.text();
}

void runFrames(Tweens& tweens, int frames) {
    for (int i = 0; i < frames; ++i)
        tweens.advance(frameTime);
}

TEST(Ease, MatchesTheStandardFormulasAtTheEndsAndInBetween) {
    struct Case {
        Ease ease;
        float t;
    };
    const Case cases[] = {
        {Ease::linear, 0.0f},      {Ease::linear, 0.25f},     {Ease::linear, 0.5f},
        {Ease::linear, 1.0f},      {Ease::easeInExpo, 0.0f},  {Ease::easeInExpo, 0.1f},
        {Ease::easeInExpo, 0.5f},  {Ease::easeInExpo, 1.0f},  {Ease::easeOutExpo, 0.0f},
        {Ease::easeOutExpo, 0.5f}, {Ease::easeOutExpo, 0.9f}, {Ease::easeOutExpo, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(platform::applyEase(c.ease, c.t), referenceEase(c.ease, c.t), 1e-6)
            << platform::easeName(c.ease) << " at " << c.t;
    // The ends are exact, not merely close: a tween's last frame must land on its target.
    for (Ease e : {Ease::linear, Ease::easeInExpo, Ease::easeOutExpo}) {
        EXPECT_EQ(platform::applyEase(e, 0.0f), 0.0f) << platform::easeName(e);
        EXPECT_EQ(platform::applyEase(e, 1.0f), 1.0f) << platform::easeName(e);
    }
}

TEST(Ease, StaysWithinZeroAndOneAndNeverGoesBack) {
    for (Ease e : {Ease::linear, Ease::easeInExpo, Ease::easeOutExpo}) {
        float previous = platform::applyEase(e, 0.0f);
        for (int i = 1; i <= 200; ++i) {
            const float k = platform::applyEase(e, static_cast<float>(i) / 200.0f);
            EXPECT_GE(k, previous) << platform::easeName(e) << " step " << i;
            EXPECT_GE(k, 0.0f);
            EXPECT_LE(k, 1.0f);
            previous = k;
        }
    }
}

// A coin move as the game makes it: 0.2 s delay, 0.5 s travel, stepped at 60 frames a second. Whatever the
// easing, nothing moves during the delay, the middle of the travel follows the curve, and the coin is exactly
// on its target in frame 42 (0.7 s), the frame that also makes the completion call, once.
TEST(Tween, DelayedTweenEndsExactlyOnTargetInTheFrameItsTimeIsUp) {
    for (Ease ease : {Ease::linear, Ease::easeInExpo, Ease::easeOutExpo}) {
        SCOPED_TRACE(platform::easeName(ease));
        CapturedLog log;
        Tweens tweens;
        RecordingComponent target("GameController", {"coinMoved"});
        SceneObject coin("coin");
        coin.localPosition = {0, 0, 3};
        const Vec3 to{100, 50, 3};
        tweens.move(coin, to, Space::world, {0.5f, 0.2f, ease, target.operation("coinMoved")});

        runFrames(tweens, 11); // 0.183 s: still in the delay
        EXPECT_EQ(coin.position(), (Vec3{0, 0, 3}));
        runFrames(tweens, 16); // 0.45 s: half of the travel
        const float k = static_cast<float>(referenceEase(ease, 0.5));
        expectNear(coin.position(), Vec3{100 * k, 50 * k, 3}, 0.05f);
        runFrames(tweens, 14); // frame 41
        EXPECT_FALSE(coin.position() == to) << "arrived a frame early";
        EXPECT_TRUE(target.calls.empty());
        EXPECT_TRUE(tweens.isTweening(coin));

        runFrames(tweens, 1); // frame 42: 0.7 s
        EXPECT_EQ(coin.position(), to) << coin.position().text();
        EXPECT_EQ(target.calls, std::vector<std::string>{"coinMoved"});
        EXPECT_FALSE(tweens.isTweening(coin));

        runFrames(tweens, 60);
        EXPECT_EQ(target.timesCalled("coinMoved"), 1);
        EXPECT_EQ(coin.position(), to);
        EXPECT_TRUE(log.errors().empty());
    }
}

TEST(Tween, StartValueIsTakenWhenTheDelayIsOver) {
    CapturedLog log;
    Tweens tweens;
    SceneObject coin("coin");
    tweens.move(coin, {100, 0, 0}, Space::local, {0.5f, 0.2f, Ease::linear, {}});
    runFrames(tweens, 5);
    coin.localPosition = {20, 0, 0}; // placed during the delay
    runFrames(tweens, 22);           // 0.45 s: half way from 20 to 100
    expectNear(coin.localPosition, {60, 0, 0}, 0.05f);
}

TEST(Tween, ZeroTimeTweenLandsInTheNextFrame) {
    CapturedLog log;
    Tweens tweens;
    RecordingComponent target("Target", {"done"});
    SceneObject obj("obj");
    tweens.move(obj, {7, 8, 9}, Space::local, {0.0f, 0.0f, Ease::easeInExpo, target.operation("done")});
    EXPECT_EQ(obj.localPosition, (Vec3{0, 0, 0})) << "a tween waits for the frame loop";
    runFrames(tweens, 1);
    EXPECT_EQ(obj.localPosition, (Vec3{7, 8, 9}));
    EXPECT_EQ(target.calls, std::vector<std::string>{"done"});
}

TEST(Tween, MoveXLeavesYAndZAlone) {
    CapturedLog log;
    Tweens tweens;
    SceneObject obj("obj");
    obj.localPosition = {5, 7, 9};
    tweens.moveX(obj, 50, Space::local, {0.5f, 0.0f, Ease::linear, {}});
    runFrames(tweens, 15);
    EXPECT_EQ(obj.localPosition.y, 7);
    EXPECT_EQ(obj.localPosition.z, 9);
    // Something else moves the object up while x is tweening: the x tween must not pull it back.
    obj.localPosition.y = 20;
    runFrames(tweens, 30);
    EXPECT_EQ(obj.localPosition, (Vec3{50, 20, 9}));
}

TEST(Tween, MoveXInWorldSpaceUnderAScaledParent) {
    CapturedLog log;
    Tweens tweens;
    SceneObject parent("parent");
    parent.localPosition = {100, 200, 0};
    parent.localScale = {2, 2, 1};
    SceneObject child("child");
    child.setParent(&parent);
    child.localPosition = {1, 2, 3};
    tweens.moveX(child, 150, Space::world, {0.25f, 0.0f, Ease::easeOutExpo, {}});
    runFrames(tweens, 30);
    expectNear(child.position(), {150, 204, 3});
    expectNear(child.localPosition, {25, 2, 3});
}

// Replacing a running tween of the same property: the new one wins, the old one's completion never comes.
TEST(Tween, SamePropertyReplacesTheRunningTweenAndDropsItsCompletion) {
    enum class Kind { move, moveX, scale };
    struct Case {
        const char* what;
        Kind first, second;
    };
    const Case cases[] = {
        {"move then move", Kind::move, Kind::move},     {"move then moveX", Kind::move, Kind::moveX},
        {"moveX then move", Kind::moveX, Kind::move},   {"moveX then moveX", Kind::moveX, Kind::moveX},
        {"scale then scale", Kind::scale, Kind::scale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        Tweens tweens;
        RecordingComponent target("Target", {"first", "second"});
        SceneObject obj("obj");
        auto start = [&](Kind kind, Vec3 to, float time, const char* completion) {
            const TweenOptions opts{time, 0.0f, Ease::linear, target.operation(completion)};
            if (kind == Kind::move) tweens.move(obj, to, Space::local, opts);
            if (kind == Kind::moveX) tweens.moveX(obj, to.x, Space::local, opts);
            if (kind == Kind::scale) tweens.scale(obj, to, opts);
        };
        start(c.first, {100, 100, 100}, 0.5f, "first");
        runFrames(tweens, 10);
        start(c.second, {-40, -30, -20}, 0.2f, "second");
        EXPECT_EQ(tweens.count(), 1u);
        runFrames(tweens, 60);
        EXPECT_EQ(target.calls, std::vector<std::string>{"second"});
        if (c.second == Kind::scale)
            EXPECT_EQ(obj.localScale, (Vec3{-40, -30, -20}));
        else if (c.second == Kind::moveX)
            EXPECT_EQ(obj.localPosition.x, -40);
        else
            EXPECT_EQ(obj.localPosition, (Vec3{-40, -30, -20}));
    }
}

TEST(Tween, ScaleAndPositionOfOneObjectRunSideBySide) {
    CapturedLog log;
    Tweens tweens;
    RecordingComponent target("Target", {"scaled", "moved", "otherMoved"});
    SceneObject obj("obj"), other("other");
    tweens.scale(obj, {2, 2, 2}, {0.5f, 0.0f, Ease::linear, target.operation("scaled")});
    tweens.move(obj, {10, 20, 0}, Space::local, {0.25f, 0.0f, Ease::linear, target.operation("moved")});
    tweens.move(other, {1, 1, 1}, Space::local, {0.25f, 0.0f, Ease::linear, target.operation("otherMoved")});
    EXPECT_EQ(tweens.count(), 3u);
    runFrames(tweens, 15);
    EXPECT_EQ(obj.localPosition, (Vec3{10, 20, 0}));
    EXPECT_EQ(other.localPosition, (Vec3{1, 1, 1}));
    expectNear(obj.localScale, {1.5f, 1.5f, 1.5f}, 0.01f);
    runFrames(tweens, 15);
    EXPECT_EQ(obj.localScale, (Vec3{2, 2, 2}));
    // Completion calls of tweens ending in one frame come in start order.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"moved", "otherMoved", "scaled"}));
}

// A completion is resolved when the tween is made: a name the component lacks fails there, with its name,
// and never reaches the frame loop.
TEST(Tween, UnknownCompletionFailsWhereItIsNamed) {
    RecordingComponent target("Dice", {"rolled"});
    try {
        (void)target.operation("noSuchOperation");
        FAIL() << "an unknown completion was resolved";
    } catch (const platform::UnknownName& e) {
        EXPECT_TRUE(mentions(e.what(), "noSuchOperation")) << e.what();
        EXPECT_TRUE(mentions(e.what(), "Dice")) << e.what();
    }
}

// World space aims at a point on screen whatever the parent does meanwhile; local space aims at a point
// relative to the parent and so follows it.
TEST(Tween, WorldAndLocalSpaceUnderAMovingScaledParent) {
    struct Case {
        Space space;
        Vec3 to;
        Vec3 expectedLocal, expectedWorld;
    };
    // Parent starts at (100, 0, 0) scale 2 and is moved to (150, 0, 0) half way through.
    const Case cases[] = {
        {Space::world, {300, 100, 0}, {75, 50, 0}, {300, 100, 0}},
        {Space::local, {10, 20, 0}, {10, 20, 0}, {170, 40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space == Space::world ? "world" : "local");
        CapturedLog log;
        Tweens tweens;
        SceneObject parent("parent"), child("child");
        parent.localPosition = {100, 0, 0};
        parent.localScale = {2, 2, 1};
        child.setParent(&parent);
        tweens.move(child, c.to, c.space, {0.5f, 0.0f, Ease::easeInExpo, {}});
        runFrames(tweens, 15);
        parent.localPosition = {150, 0, 0};
        runFrames(tweens, 30);
        expectNear(child.localPosition, c.expectedLocal);
        expectNear(child.position(), c.expectedWorld);
    }
}

TEST(Tween, ScaleTweenIsLocalAndLeavesTheParentAlone) {
    CapturedLog log;
    Tweens tweens;
    SceneObject parent("parent"), child("child");
    parent.localScale = {3, 3, 3};
    child.setParent(&parent);
    tweens.scale(child, {0.5f, 0.5f, 0.5f}, {0.2f, 0.0f, Ease::easeOutExpo, {}});
    runFrames(tweens, 12);
    EXPECT_EQ(child.localScale, (Vec3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(parent.localScale, (Vec3{3, 3, 3}));
    expectNear(child.worldScale(), {1.5f, 1.5f, 1.5f});
}

// A completion call that starts the next step (a coin walking cell by cell) is not stepped in the same frame.
TEST(Tween, CompletionMayStartTheNextTween) {
    CapturedLog log;
    Tweens tweens;
    SceneObject coin("coin");
    RecordingComponent walker("Walker");
    int steps = 0;
    walker.on("stepDone", [&] {
        if (++steps < 3)
            tweens.move(coin, {static_cast<float>(10 * (steps + 1)), 0, 0}, Space::local,
                        {0.1f, 0.0f, Ease::linear, walker.operation("stepDone")});
    });
    tweens.move(coin, {10, 0, 0}, Space::local, {0.1f, 0.0f, Ease::linear, walker.operation("stepDone")});
    runFrames(tweens, 6);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(coin.localPosition, (Vec3{10, 0, 0}));
    runFrames(tweens, 1);
    EXPECT_LT(coin.localPosition.x, 12.0f) << "the next step began in the frame of the last one's end";
    runFrames(tweens, 20);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(coin.localPosition, (Vec3{30, 0, 0}));
    EXPECT_EQ(tweens.count(), 0u);
}

TEST(Tween, StoppedObjectStandsStillAndLosesItsCompletionEvenInTheFrameItEnds) {
    Tweens tweens;
    SceneObject coin("coin"), screen("screen"), die("die");
    RecordingComponent game("Game");
    // The screen's slide ends first in the frame and stops the coin, whose step ends in that same frame.
    game.on("slideEnded", [&] { tweens.stop(coin); });
    game.on("coinMoved");
    game.on("diceRolled");
    tweens.moveX(screen, 100, Space::local, {0.1f, 0.0f, Ease::linear, game.operation("slideEnded")});
    tweens.move(coin, {10, 0, 0}, Space::local, {0.1f, 0.0f, Ease::linear, game.operation("coinMoved")});
    tweens.move(die, {5, 0, 0}, Space::local, {0.2f, 0.0f, Ease::linear, game.operation("diceRolled")});
    runFrames(tweens, 6);
    EXPECT_EQ(game.calls, std::vector<std::string>{"slideEnded"});
    tweens.stop(die);
    const Vec3 stoodAt = die.localPosition;
    runFrames(tweens, 20);
    EXPECT_EQ(game.calls, std::vector<std::string>{"slideEnded"});
    EXPECT_EQ(die.localPosition, stoodAt);
    EXPECT_EQ(tweens.count(), 0u);
}

} // namespace
} // namespace kestrune::unit
