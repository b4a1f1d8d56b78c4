// The house-ad network on a test clock: start-up, load delays, readiness, expiry, fill and play failures,
// showings and their ends, banners, listeners and its settings' ranges.
#include "services/ads/HouseAdNetwork.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::unit {

using services::ads::AdKind;
using services::ads::HouseAdNetwork;
using services::ads::HouseAdSettings;

namespace {

// Every event heard, as one line each: the event's name and its arguments.
struct Heard : platform::AdListener {
    // Lines are kept in the order of delivery, so a test that compares the whole vector checks the
    // order of events and the absence of extra ones too.
    std::vector<std::string> lines;
    void OnSdkInitializedEvent(const std::string& u) override { lines.push_back("initialised " + u); }
    void OnAdLoadedEvent(const std::string& u, float h) override {
        // The height is cut to a whole number to keep the line short: 90.0f reads "90", where
        // std::to_string on the float would give "90.000000".
        lines.push_back("banner loaded " + u + " " + std::to_string(static_cast<int>(h)));
    }
    void OnAdFailedEvent(const std::string& u, const std::string& e) override {
        lines.push_back("banner failed " + u + ": " + e);
    }
    void OnAdClickedEvent(const std::string& u) override { lines.push_back("banner clicked " + u); }
    void OnInterstitialLoadedEvent(const std::string& u) override {
        lines.push_back("interstitial loaded " + u);
    }
    void OnInterstitialFailedEvent(const std::string& u, const std::string& e) override {
        lines.push_back("interstitial failed " + u + ": " + e);
    }
    void OnInterstitialShownEvent(const std::string& u) override {
        lines.push_back("interstitial shown " + u);
    }
    void OnInterstitialClickedEvent(const std::string& u) override {
        lines.push_back("interstitial clicked " + u);
    }
    void OnInterstitialDismissedEvent(const std::string& u) override {
        lines.push_back("interstitial dismissed " + u);
    }
    void OnInterstitialExpiredEvent(const std::string& u) override {
        lines.push_back("interstitial expired " + u);
    }
    void OnRewardedVideoLoadedEvent(const std::string& u) override { lines.push_back("video loaded " + u); }
    void OnRewardedVideoFailedEvent(const std::string& u, const std::string& e) override {
        lines.push_back("video failed " + u + ": " + e);
    }
    void OnRewardedVideoExpiredEvent(const std::string& u) override { lines.push_back("video expired " + u); }
    void OnRewardedVideoShownEvent(const std::string& u) override { lines.push_back("video shown " + u); }
    void OnRewardedVideoClickedEvent(const std::string& u) override { lines.push_back("video clicked " + u); }
    void OnRewardedVideoFailedToPlayEvent(const std::string& u, const std::string& e) override {
        lines.push_back("video failed to play " + u + ": " + e);
    }
    void OnRewardedVideoReceivedRewardEvent(const std::string& u, const std::string& label,
                                            float amount) override {
        // The amount is cut the same way, so an amount of 3 ends the line in "3", and a fractional
        // part would not show in a comparison.
        lines.push_back("video reward " + u + " " + label + " " + std::to_string(static_cast<int>(amount)));
    }
    void OnRewardedVideoClosedEvent(const std::string& u) override { lines.push_back("video closed " + u); }
    void OnRewardedVideoLeavingApplicationEvent(const std::string& u) override {
        lines.push_back("video left the app " + u);
    }
    // The lines heard since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // Swapping with an empty vector hands over the lines and clears them in one go. Tests also
        // call this and drop the result, to skip events they are not about.
        out.swap(lines);
        return out;
    }
};

using Lines = std::vector<std::string>;

// A network on a test clock whose posted reports are delivered by `step`, as a frame's callback step does.
class HouseAds : public ::testing::Test {
  protected:
    // Replaces any earlier network but leaves `t`, `heard` and `posted` as they are. A test that
    // calls this twice has to deliver and take the old network's lines first, or they would be
    // read as the new one's.
    void make(HouseAdSettings s = {}) {
        // The first callback only queues a report, so no listener is called from inside the
        // network call that caused it. The second reads `t` afresh each time, so moving `t` is all
        // it takes to move the network's clock.
        network = std::make_unique<HouseAdNetwork>(
            s, [this](std::function<void()> cb) { posted.push_back(std::move(cb)); }, [this] { return t; });
        network->addListener(heard);
        network->registerBannerUnits({"b"});
        network->registerInterstitialUnits({"i"});
        network->registerRewardedVideoUnits({"v"});
    }
    // Time moves on by `dt`; what fell due is run and its reports delivered.
    void step(double dt) {
        // The order matters: poll() has to see the new time, and it has to run before `posted` is
        // emptied, so that what falls due now is also heard in this step. With `dt` at 0 the step
        // only runs what is already due and delivers what is waiting.
        t += dt;
        network->poll();
        std::vector<std::function<void()>> now;
        // The queue is emptied into a local before anything is called. A callback that posts again
        // would otherwise grow the vector being walked and invalidate the loop's iterators; this
        // way its report waits for the next step.
        now.swap(posted);
        for (auto& cb : now)
            cb();
    }
    // With `ready` and `show`, this lets one test body run for both full-screen kinds. The unit
    // names have to match those registered in `make`, as an unregistered one fails to load.
    void request(AdKind kind) {
        if (kind == AdKind::interstitial)
            network->requestInterstitial("i", "", "");
        else
            network->requestRewardedVideo("v", {});
    }
    bool ready(AdKind kind) {
        return kind == AdKind::interstitial ? network->isInterstitialReady("i")
                                            : network->hasRewardedVideo("v");
    }
    void show(AdKind kind) {
        if (kind == AdKind::interstitial)
            network->showInterstitial("i");
        else
            network->showRewardedVideo("v", std::nullopt);
    }

    // Seconds on the test clock. Steps add up in binary floating point, so a deadline reached in
    // fractions can be missed by a rounding error: ten steps of 0.1 give slightly less than 1.
    // Check the sums when changing step sizes.
    double t = 0;
    std::vector<std::function<void()>> posted;
    Heard heard;
    // Declared last and so destroyed first: its callbacks point into this fixture and it was given
    // `heard`, so those members have to outlive it.
    std::unique_ptr<HouseAdNetwork> network;
};

// `name` is the word that `Heard` puts at the start of that kind's lines, and `unit` is the one
// `make` registers for it, so expected lines can be built from the two.
struct KindCase {
    AdKind kind;
    const char* name;
    const char* unit;
};
const KindCase fullScreenKinds[] = {{AdKind::interstitial, "interstitial", "i"},
                                    {AdKind::rewardedVideo, "video", "v"}};

} // namespace

TEST_F(HouseAds, StartUpIsReportedAfterItsDelayAndOnce) {
    HouseAdSettings s;
    s.initialiseSeconds = 2;
    make(s);
    network->initialise("b");
    // The second call comes while the first is still waiting. A duplicate due at the same moment
    // would fail the comparison at 2 seconds, and a later one the check after the 10-second step.
    network->initialise("b");
    step(1.9);
    EXPECT_TRUE(heard.take().empty()) << "reported before its delay";
    step(0.1);
    EXPECT_EQ(heard.take(), Lines{"initialised b"});
    step(10);
    EXPECT_TRUE(heard.take().empty()) << "a second start-up was reported";
}

TEST_F(HouseAds, AFullScreenAdLoadsAfterTheDelayAndARequestWhileLoadingOrReadyAddsNone) {
    for (const auto& k : fullScreenKinds) {
        SCOPED_TRACE(k.name);
        HouseAdSettings s;
        s.loadSeconds = 1.5;
        // Each kind starts again from 0, so both go through the same times with the same rounding.
        t = 0;
        make(s);
        request(k.kind);
        step(1.0);
        // This request comes at 1.0, with the load due at 1.5. If it restarted the delay, the ad
        // would be ready only at 2.5 and the check at 1.5 would fail; if it queued a second load,
        // another line would follow.
        request(k.kind);
        step(0.4);
        EXPECT_FALSE(ready(k.kind));
        EXPECT_TRUE(heard.take().empty());
        step(0.1);
        EXPECT_TRUE(ready(k.kind));
        EXPECT_EQ(heard.take(), Lines{std::string(k.name) + " loaded " + k.unit});
        request(k.kind);
        // Five seconds is well past the 1.5-second delay, so a second load would have been
        // reported by now. The default expiry has to be longer than this step for the ad to be
        // still ready afterwards.
        step(5);
        EXPECT_TRUE(heard.take().empty()) << "a request while one is ready loaded another";
        EXPECT_TRUE(ready(k.kind));
    }
}

TEST_F(HouseAds, ALoadedAdExpiresUnshownAndIsReportedOnce) {
    for (const auto& k : fullScreenKinds) {
        SCOPED_TRACE(k.name);
        HouseAdSettings s;
        s.loadSeconds = 1;
        s.expirySeconds = 10;
        t = 0;
        make(s);
        request(k.kind);
        step(1);
        heard.take();
        // The ad loaded at 1 and lives 10 seconds, so it ends at 11. This step stops at 10.9 and
        // the next reaches 11, which pins the end from both sides.
        step(9.9);
        EXPECT_TRUE(ready(k.kind));
        step(0.1);
        EXPECT_FALSE(ready(k.kind));
        EXPECT_EQ(heard.take(), Lines{std::string(k.name) + " expired " + k.unit});
        step(100);
        EXPECT_TRUE(heard.take().empty());
        // Once expired, a request loads a fresh one, with its own lifetime.
        request(k.kind);
        step(1);
        EXPECT_TRUE(ready(k.kind));
        // The second ad was requested at 111, loaded at 112 and lasts until 122. At 121.5 it must
        // still be ready, which fails if its lifetime were counted from the request or from the
        // first ad.
        step(9.5);
        EXPECT_TRUE(ready(k.kind));
    }
}

TEST_F(HouseAds, AShownAdDoesNotExpireWhileOnTheScreen) {
    HouseAdSettings s;
    s.expirySeconds = 2;
    // With 0 here the interstitial has no time of its own and stays up until close(), so the
    // 10-second step below can run past the expiry without a dismissal getting in the way.
    s.interstitialSeconds = 0;
    make(s);
    request(AdKind::interstitial);
    step(1);
    show(AdKind::interstitial);
    // Loaded at 1 with a life of 2 seconds, the ad would have expired at 3. The clock goes to 11,
    // and the expected lines hold no expiry.
    step(10);
    EXPECT_EQ(heard.take(), (Lines{"interstitial loaded i", "interstitial shown i"}));
    network->close();
    // close() only posts the dismissal. A step of no time delivers it.
    step(0);
    EXPECT_EQ(heard.take(), Lines{"interstitial dismissed i"});
}

TEST_F(HouseAds, TheNextAdKeepsItsOwnLifetimeWhenAnEarlierOneWasShown) {
    HouseAdSettings s;
    s.expirySeconds = 10;
    s.interstitialSeconds = 0;
    make(s);
    request(AdKind::interstitial);
    step(1); // ready until 11
    show(AdKind::interstitial);
    step(0.5);
    network->close();
    request(AdKind::interstitial);
    step(1); // the next one, ready until 12.5
    EXPECT_EQ(heard.take(), (Lines{"interstitial loaded i", "interstitial shown i",
                                   "interstitial dismissed i", "interstitial loaded i"}));
    // The clock reaches 12.4, past the first ad's end at 11 but short of the second's at 12.5. An
    // expiry that did not check which ad it was set for would take the second one away here.
    step(9.9);
    EXPECT_TRUE(ready(AdKind::interstitial)) << "the shown one's end of life took the next one";
    EXPECT_TRUE(heard.take().empty());
    step(0.1);
    EXPECT_FALSE(ready(AdKind::interstitial));
    EXPECT_EQ(heard.take(), Lines{"interstitial expired i"});
}

TEST_F(HouseAds, WithoutFillEveryLoadFailsAndNothingIsReady) {
    for (const auto& k : fullScreenKinds) {
        SCOPED_TRACE(k.name);
        HouseAdSettings s;
        s.fillRate = 0;
        t = 0;
        make(s);
        // Repeating the request shows that a failed load leaves the unit free to be asked for
        // again. If it stayed marked as loading, the second round would hear nothing.
        for (int i = 0; i < 3; ++i) {
            request(k.kind);
            step(1);
            EXPECT_FALSE(ready(k.kind));
            EXPECT_EQ(heard.take(), Lines{std::string(k.name) + " failed " + k.unit + ": no fill"});
        }
    }
    network->createBanner("b", platform::BannerPosition::TopCenter);
    // The banner has been created and asked to show, so the failed load alone keeps banner() empty
    // below.
    network->showBanner("b", true);
    step(1);
    EXPECT_EQ(heard.take(), Lines{"banner failed b: no fill"});
    EXPECT_FALSE(network->banner());
}

TEST_F(HouseAds, APartialFillRateFillsItsShareTheSameWayForTheSameSeed) {
    // Each call builds a new network, so the draws start over from the seed. With load and expiry
    // times at 0, all the loads run without moving the clock.
    auto fills = [this](std::uint64_t seed) {
        HouseAdSettings s;
        s.fillRate = 0.3;
        s.loadSeconds = 0;
        s.expirySeconds = 0;
        s.seed = seed;
        make(s);
        std::vector<bool> out;
        for (int i = 0; i < 2000; ++i) {
            request(AdKind::interstitial);
            step(0);
            const Lines lines = heard.take();
            // One entry per request, true for a fill. Keeping the whole sequence rather than a
            // count lets two seeds be told apart even when they fill equally often.
            out.push_back(!lines.empty() && lines[0] == "interstitial loaded i");
            step(0); // the fresh ad expires at once, so the next request loads again
            heard.take();
        }
        return out;
    };
    const auto first = fills(7);
    const long filled = std::count(first.begin(), first.end(), true);
    // Binomial(2000, 0.3): mean 600, standard deviation 20.5; this band is wider than 4.8 of them.
    EXPECT_GT(filled, 500);
    EXPECT_LT(filled, 700);
    EXPECT_EQ(fills(7), first) << "the same seed fills differently";
    // Two independent sequences agree on one load with a chance of 0.3 * 0.3 + 0.7 * 0.7 = 0.58,
    // so agreeing on all 2000 by luck is out of the question.
    EXPECT_NE(fills(8), first) << "another seed fills the same loads";
}

TEST_F(HouseAds, AnUnregisteredUnitFailsAfterTheDelay) {
    make();
    network->requestInterstitial("x", "", "");
    network->requestRewardedVideo("y", {});
    network->createBanner("z", platform::BannerPosition::TopCenter);
    // A wrong unit is not refused in the call itself; it is reported after the same default delay
    // as a load, which must lie above 0.5 and at most 1 second for these checks. All three fall
    // due together and are expected in the order they were asked for.
    step(0.5);
    EXPECT_TRUE(heard.take().empty());
    step(0.5);
    EXPECT_EQ(heard.take(), (Lines{"interstitial failed x: ad unit x is not registered",
                                   "video failed y: ad unit y is not registered",
                                   "banner failed z: ad unit z is not registered"}));
    EXPECT_FALSE(network->isInterstitialReady("x"));
    EXPECT_FALSE(network->hasRewardedVideo("y"));
}

TEST_F(HouseAds, AnInterstitialIsShownOnceAndDismissedByThePlayerOrTheHost) {
    HouseAdSettings s;
    s.interstitialSeconds = 4;
    make(s);
    // Showing an interstitial that is not ready is silent, unlike a video, which reports that it
    // failed to play.
    show(AdKind::interstitial);
    step(0);
    EXPECT_TRUE(heard.take().empty()) << "an interstitial that is not ready was shown";
    request(AdKind::interstitial);
    step(1);
    heard.take();
    show(AdKind::interstitial);
    step(0);
    EXPECT_EQ(heard.take(), Lines{"interstitial shown i"});
    EXPECT_FALSE(ready(AdKind::interstitial)) << "a shown ad is used up";
    ASSERT_TRUE(network->fullScreen());
    EXPECT_EQ(network->fullScreen()->kind, AdKind::interstitial);
    EXPECT_EQ(network->fullScreen()->unit, "i");
    EXPECT_FALSE(network->fullScreen()->creative.empty());
    network->clickFullScreen();
    // Shown at 1, the ad is due to go at 5, and this step stops at 4.9. The click neither closes
    // it nor restarts its time.
    step(3.9);
    EXPECT_EQ(heard.take(), Lines{"interstitial clicked i"});
    step(0.1);
    EXPECT_EQ(heard.take(), Lines{"interstitial dismissed i"}) << "the player dismisses it after its time";
    EXPECT_FALSE(network->fullScreen());

    // Closed by the host first: dismissed at once, and its own timer later finds it gone.
    request(AdKind::interstitial);
    step(1);
    show(AdKind::interstitial);
    step(1);
    heard.take();
    network->close();
    step(0);
    EXPECT_EQ(heard.take(), Lines{"interstitial dismissed i"});
    // This showing began at 6 and was closed at 7. The clock now goes to 17, past the end at 10
    // that was set for it, and no second dismissal may follow.
    step(10);
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(HouseAds, ARewardedVideoPlayedToItsEndRewardsThenClosesAndAVideoClosedEarlyDoesNot) {
    HouseAdSettings s;
    s.videoSeconds = 15;
    s.rewardLabel = "gems";
    s.rewardAmount = 3;
    make(s);
    request(AdKind::rewardedVideo);
    step(1);
    heard.take();
    show(AdKind::rewardedVideo);
    // The showing was posted by the call above and is delivered by this step, although the clock
    // has moved to 15.9 by then. The video ends at 16.
    step(14.9);
    EXPECT_EQ(heard.take(), Lines{"video shown v"});
    ASSERT_TRUE(network->fullScreen());
    EXPECT_EQ(network->fullScreen()->kind, AdKind::rewardedVideo);
    step(0.1);
    // Both reports come in the same step, the reward first, so a listener knows by the time of the
    // close whether the video was earned.
    EXPECT_EQ(heard.take(), (Lines{"video reward v gems 3", "video closed v"}));
    EXPECT_FALSE(network->fullScreen());

    request(AdKind::rewardedVideo);
    step(1);
    show(AdKind::rewardedVideo);
    step(5);
    // A click on a video is heard as two events, the click and leaving the app, where an
    // interstitial's click is heard as one.
    network->clickFullScreen();
    network->close();
    // The video began at 17 and would have ended at 32. Running to 42 shows that closing it at 22
    // cancelled the reward as well as the ending.
    step(20);
    EXPECT_EQ(heard.take(), (Lines{"video loaded v", "video shown v", "video clicked v",
                                   "video left the app v", "video closed v"}));
}

TEST_F(HouseAds, ARewardedVideoThatCannotPlayIsReported) {
    make();
    show(AdKind::rewardedVideo);
    step(0);
    EXPECT_EQ(heard.take(), Lines{"video failed to play v: no video is ready"});

    // Another ad on the screen.
    request(AdKind::interstitial);
    request(AdKind::rewardedVideo);
    step(1);
    show(AdKind::interstitial);
    // No step comes between the two calls, so the screen has to count as taken from the moment of
    // the first call, not from the delivery of its report.
    show(AdKind::rewardedVideo);
    step(0);
    EXPECT_EQ(heard.take(), (Lines{"interstitial loaded i", "video loaded v", "interstitial shown i",
                                   "video failed to play v: another ad is showing"}));
    EXPECT_TRUE(ready(AdKind::rewardedVideo)) << "a video refused for another ad stays ready";

    HouseAdSettings s;
    s.playFailureRate = 1;
    // The new network starts with nothing on its screen, so the earlier interstitial cannot be the
    // reason for this failure. The video still loads; the failure comes only when it is shown.
    make(s);
    request(AdKind::rewardedVideo);
    step(1);
    show(AdKind::rewardedVideo);
    step(0);
    EXPECT_EQ(heard.take(),
              (Lines{"video loaded v", "video failed to play v: the video could not be played"}));
    EXPECT_FALSE(network->fullScreen());
}

TEST_F(HouseAds, ABannerIsDrawnWhileLoadedAndShown) {
    HouseAdSettings s;
    s.bannerHeight = 90;
    make(s);
    network->showBanner("b", true);
    network->createBanner("b", platform::BannerPosition::TopCenter);
    step(1);
    EXPECT_EQ(heard.take(), Lines{"banner loaded b 90"});
    EXPECT_FALSE(network->banner()) << "a banner shown before it was created stays hidden";
    // The banner is already loaded, so it appears at once, with no step and no second load.
    network->showBanner("b", true);
    const auto b = network->banner();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, AdKind::banner);
    EXPECT_EQ(b->unit, "b");
    EXPECT_EQ(b->position, platform::BannerPosition::TopCenter);
    EXPECT_FLOAT_EQ(b->height, 90);
    EXPECT_FALSE(b->creative.empty());
    network->clickBanner();
    step(0);
    EXPECT_EQ(heard.take(), Lines{"banner clicked b"});
    network->showBanner("b", false);
    EXPECT_FALSE(network->banner());
    // banner() is empty by now, so there is nothing to click and no line may follow.
    network->clickBanner();
    step(0);
    EXPECT_TRUE(heard.take().empty()) << "a hidden banner was clicked";
}

TEST_F(HouseAds, AListenerRemovedBeforeDeliveryHearsNothing) {
    make();
    // This listener is gone at the end of the test body, before the fixture's network is, so it
    // has to be removed by then in any case.
    Heard second;
    network->addListener(second);
    network->addListener(second);
    request(AdKind::interstitial);
    step(1);
    EXPECT_EQ(second.take(), Lines{"interstitial loaded i"}) << "a listener added twice hears once";
    // The showing is reported now and delivered by the next step, after the listener has gone.
    network->showInterstitial("i");
    network->removeListener(second);
    step(0);
    EXPECT_TRUE(second.take().empty());
    EXPECT_EQ(heard.take(), (Lines{"interstitial loaded i", "interstitial shown i"}));
}

TEST_F(HouseAds, ItCollectsNothingPersonalAndKnowsNoConsent) {
    make();
    EXPECT_FALSE(network->canCollectPersonalInfo());
    EXPECT_EQ(network->currentConsentStatus(), platform::ConsentStatus::Unknown);
    EXPECT_FALSE(network->shouldShowConsentDialog());
    // No value means not known, which is different from a known false.
    EXPECT_FALSE(network->isGdprApplicable().has_value());
}

TEST(HouseAdSettings, ASettingOutOfItsRangeIsRefusedByName) {
    const struct {
        const char* name;
        // Changes a single field of the default settings, so the refusal can only be about that
        // field. This relies on the defaults being valid, which the last line of the test checks.
        std::function<void(HouseAdSettings&)> spoil;
    } cases[] = {
        {"fillRate", [](HouseAdSettings& s) { s.fillRate = 1.5; }},
        {"fillRate", [](HouseAdSettings& s) { s.fillRate = std::nan(""); }},
        {"playFailureRate", [](HouseAdSettings& s) { s.playFailureRate = -0.1; }},
        {"loadSeconds", [](HouseAdSettings& s) { s.loadSeconds = -1; }},
        {"initialiseSeconds", [](HouseAdSettings& s) { s.initialiseSeconds = INFINITY; }},
        {"expirySeconds", [](HouseAdSettings& s) { s.expirySeconds = -5; }},
        {"videoSeconds", [](HouseAdSettings& s) { s.videoSeconds = std::nan(""); }},
        {"bannerHeight", [](HouseAdSettings& s) { s.bannerHeight = 0; }},
        {"creatives", [](HouseAdSettings& s) { s.creatives.clear(); }},
    };
    // NaN is among the values because it makes every ordered comparison false: a check written as
    // "below 0 or above 1" would let it through. Zero is refused for the banner's height, while
    // other tests here run with load, expiry and interstitial times of 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HouseAdSettings s;
        c.spoil(s);
        // Caught by hand rather than with EXPECT_THROW, because the message is checked too: it has
        // to contain the name of the field at fault.
        try {
            HouseAdNetwork network(
                s, [](std::function<void()>) {}, [] { return 0.0; });
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(HouseAdSettings{}.check());
}

} // namespace kestrune::unit
