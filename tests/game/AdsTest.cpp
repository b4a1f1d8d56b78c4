// The ad controller in the game: start-up without a network, interstitials after leaving a game before
// and after the platform's start, rewarded videos on a board pick and watched to their end, loads that
// keep failing, the consent values, and every handler's log line and its requests.
#include "HostFixture.hpp"

#include <algorithm>
#include <functional>

namespace kestrune::testing {

using services::ads::AdKind;
using services::ads::HouseAdSettings;

namespace {

// The log is kept because the tests match handler lines in it. `emplace` first fills the house-ad
// settings with their defaults, so `tune` changes just the values a test cares about; an empty
// `tune` tests false and leaves the defaults.
headless::HostOptions withHouseAds(const std::function<void(HouseAdSettings&)>& tune = {}) {
    headless::HostOptions o;
    o.keepLog = true;
    o.houseAds.emplace();
    if (tune) tune(*o.houseAds);
    return o;
}

// The tests take a `mark`, act, and then filter the host's event record from that mark, so calls
// made during start-up don't count towards the step under test. Time moves only through `advance`
// and the fixture's other steps, which lets a test look just before and just after a delay.
class Ads : public HostTest {
  protected:
    AdsScript& ads() { return host().game().ads(); }
    // The units are read from the controller's own lists, so the expectations follow its
    // configuration. The game has to be booted first, and each list needs at least one entry.
    const std::string& bannerUnit() { return ads()._bannerAdUnits[0]; }
    const std::string& interstitialUnit() { return ads()._interstitialAdUnits[0]; }
    const std::string& videoUnit() { return ads()._rewardedVideoAdUnits[0]; }

    // Calls of one kind on the ad platform since `from`.
    std::vector<Event> adCalls(const std::string& call, std::size_t from = 0) const {
        // The matches are copied out in recorded order with their times, so callers can count
        // them, look at the first, or compare `t` with the times of log lines.
        std::vector<Event> out;
        for (const auto& ev : events("ad", from))
            if (ev.e["call"] == call) out.push_back(ev);
        return out;
    }
    // Log lines since `from`, as "level: text".
    std::vector<std::string> logLines(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& ev : events("log", from))
            out.push_back(ev.e["level"].get<std::string>() + ": " + ev.e["text"].get<std::string>());
        return out;
    }
    // The whole line must match, level prefix included: "error: x" is not found by asking for
    // "debug: x" or for "x".
    bool logged(const std::string& line, std::size_t from = 0) const {
        const auto lines = logLines(from);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // From the main menu, a single-player board pick: the coin selection, at rest.
    void pickABoard(int board) {
        // Each tap is followed by a second for the screen change to finish before the next one.
        // The closing ASSERT returns from this helper only, so a caller carries on after a failure
        // unless it checks for one.
        tap("singlePlayerButton");
        advance(1);
        tap("boardButton" + std::to_string(board));
        advance(1);
        ASSERT_EQ(gc().GAME_MODE, GameController::COIN_SELECTION);
    }
    // With a house-ad network that never starts (so nothing is requested ahead), a first board pick that
    // requests a video and a second that shows it.
    void toAShownVideo() {
        // A start 1e6 s away lies beyond the time any of these tests runs. With no start there is
        // no request from the start handler, so the video that becomes ready can only come from
        // the first board pick.
        boot(withHouseAds([](HouseAdSettings& s) { s.initialiseSeconds = 1e6; }));
        toMenu();
        pickABoard(0);
        run("back");
        // This covers both the way back to the menu and the loading of the video requested by the
        // pick; the second pick would otherwise find nothing to show.
        advance(1.5);
        ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
        ASSERT_TRUE(host().houseAds()->hasRewardedVideo(videoUnit()));
        pickABoard(1);
        ASSERT_TRUE(host().houseAds()->fullScreen());
    }
};

} // namespace

TEST_F(Ads, WithoutANetworkAtStartUpTheBannerIsCreatedAndNothingIsRequested) {
    const struct {
        const char* platform;
        bool houseAds;
    } cases[] = {{"the recording stand-in", false}, {"the house-ad network", true}};
    // Both platforms go through the same steps, because the controller should make the same calls
    // whichever one answers. The trace names the platform in a failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        headless::HostOptions o = c.houseAds ? withHouseAds() : headless::HostOptions{};
        // `withHouseAds` sets this already, but the plain options of the first case do not, and
        // the start-up line below is looked up in the log.
        o.keepLog = true;
        o.offline = true;
        boot(o);
        toMenu();
        advance(2);
        const auto initialise = adCalls("initialise");
        ASSERT_EQ(initialise.size(), 1u);
        EXPECT_EQ(initialise[0].e["unit"], bannerUnit()) << "started on the first banner unit";
        EXPECT_TRUE(logged("debug: OnSdkInitializedEvent: " + bannerUnit()));
        EXPECT_TRUE(ads().initialised());
        const auto banners = adCalls("createBanner");
        ASSERT_EQ(banners.size(), 1u);
        EXPECT_EQ(banners[0].e["unit"], bannerUnit());
        EXPECT_EQ(banners[0].e["position"], "TopCenter");
        EXPECT_FALSE(adCalls("showBanner").empty()) << "the splash and the menu show the banner";
        // The start handler does ask for an interstitial and a video when there is a network, as
        // the handler table further down expects, so these empty lists show the network check
        // holding the requests back.
        EXPECT_TRUE(adCalls("requestInterstitial").empty());
        EXPECT_TRUE(adCalls("requestRewardedVideo").empty());
        if (c.houseAds) {
            EXPECT_TRUE(logged("debug: load banner OnAdLoadedEvent: " + bannerUnit() + " height: 50"));
            ASSERT_TRUE(host().houseAds()->banner()) << "the created banner is shown on the menu";
        }

        // A later request that finds the network up goes out.
        ASSERT_TRUE(run("network up").contains("ok"));
        // The mark comes after the network is back, so the single request counted is the one made
        // by the board pick.
        const std::size_t from = mark();
        pickABoard(0);
        EXPECT_EQ(adCalls("requestRewardedVideo", from).size(), 1u);
        // Ends this case's host before the next boot. The test framework calls `TearDown` once
        // more after the body, so it has to bear being called twice in a row.
        TearDown();
    }
}

// The splash's request reaches the platform before its start, but nothing is shown until it has started.
TEST_F(Ads, LeavingAGameShowsTheInterstitialOnlyOnceThePlatformHasStarted) {
    // `shown` serves as the expected value throughout: for the platform having started, for the
    // show call, for the shown line and for the ad on screen.
    const struct {
        const char* when;
        double initialiseSeconds;
        bool shown;
    } cases[] = {{"before the platform's start", 1e6, false}, {"after it", 0.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        boot(withHouseAds([&](HouseAdSettings& s) {
            s.initialiseSeconds = c.initialiseSeconds;
            // Long enough for the ad to be still up at the check 1.2 s after leaving, and short
            // enough to end within the 5.5 s advanced later.
            s.interstitialSeconds = 5;
            // The video that the board pick shows has ended before the game is left.
            s.videoSeconds = 0.5;
        }));
        toMenu();
        // Ready in both cases, so a missing interstitial in the first one is down to the
        // platform's start and not to a load that hasn't finished.
        ASSERT_TRUE(host().houseAds()->isInterstitialReady(interstitialUnit()));
        EXPECT_EQ(ads().initialised(), c.shown);
        startMatch();
        const std::size_t from = mark();
        run("back");
        // The two steps bracket the one-second delay: at 0.9 s nothing may have been shown, and at
        // 1.2 s the show call must have been made if it is coming at all.
        advance(0.9);
        EXPECT_TRUE(adCalls("showInterstitial", from).empty()) << "shown before its second";
        advance(0.3);
        ASSERT_EQ(gc().GAME_MODE, GameController::MAIN_MENU);
        EXPECT_EQ(adCalls("showInterstitial", from).size(), c.shown ? 1u : 0u);
        EXPECT_EQ(logged("debug: OnInterstitialShownEvent: " + interstitialUnit(), from), c.shown);
        EXPECT_EQ(host().houseAds()->fullScreen().has_value(), c.shown);
        if (c.shown) {
            // Dismissed by the player, it is requested again at once.
            const std::size_t shown = mark();
            // The ad opened about 0.2 s before this mark and lasts 5 s, so it ends about 4.8 s in.
            // The remaining 0.7 s would reveal a second request, and the 1.5 s after that lets the
            // new load finish.
            advance(5.5);
            EXPECT_TRUE(logged("debug: OnInterstitialDismissedEvent: " + interstitialUnit(), shown));
            const auto requests = adCalls("requestInterstitial", shown);
            ASSERT_EQ(requests.size(), 1u);
            advance(1.5);
            EXPECT_TRUE(host().houseAds()->isInterstitialReady(interstitialUnit()));
        } else {
            EXPECT_TRUE(host().houseAds()->isInterstitialReady(interstitialUnit())) << "it is still there";
        }
        TearDown();
    }
}

TEST_F(Ads, ABoardPickWithNoVideoReadyRequestsOneAndTheNextPickShowsIt) {
    boot(withHouseAds([](HouseAdSettings& s) { s.initialiseSeconds = 1e6; }));
    toMenu();
    EXPECT_TRUE(adCalls("requestRewardedVideo").empty());
    // The empty list above covers everything since boot, so the request counted after this mark
    // belongs to the pick itself.
    std::size_t from = mark();
    pickABoard(0);
    EXPECT_EQ(adCalls("requestRewardedVideo", from).size(), 1u);
    EXPECT_TRUE(adCalls("showRewardedVideo", from).empty());
    EXPECT_FALSE(logged("debug: ====showRewardedVideo====", from));
    EXPECT_FALSE(host().houseAds()->fullScreen());

    run("back");
    // Gives the requested video time to load while the game returns to the menu.
    advance(1.5);
    ASSERT_TRUE(host().houseAds()->hasRewardedVideo(videoUnit()));
    from = mark();
    pickABoard(1);
    const auto shown = adCalls("showRewardedVideo", from);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].e["unit"], videoUnit());
    // A pick either shows a video or requests one, not both. The replacement is requested later,
    // when the reward and closing events arrive.
    EXPECT_TRUE(adCalls("requestRewardedVideo", from).empty());
    EXPECT_TRUE(logged("debug: ====showRewardedVideo====", from));
    EXPECT_TRUE(logged("debug: OnRewardedVideoShownEvent: " + videoUnit(), from));
    ASSERT_TRUE(host().houseAds()->fullScreen());
    EXPECT_EQ(host().houseAds()->fullScreen()->kind, AdKind::rewardedVideo);
    // Type 0 is what a board pick passes along; the same number ends the reward line in the next
    // test.
    EXPECT_EQ(ads().rewardedType(), 0);
}

TEST_F(Ads, AVideoWatchedToItsEndMakesTwoRequestsAndGrantsNothing) {
    toAShownVideo();
    // The ASSERTs in `toAShownVideo` leave only that helper, so without this check the test would
    // go on with no video on screen.
    if (HasFatalFailure()) return;
    // Takes a copy of the parts of the state that a reward could touch. The ads section is left
    // out, since it belongs to the controller whose events are being played here.
    auto kept = [this] {
        json s = host().state();
        return json{{"mode", s["GAME_MODE"]}, {"profile", s["Myprofile"]},       {"match", s["match"]},
                    {"labels", s["labels"]},  {"preferences", s["preferences"]}, {"settings", s["settings"]}};
    };
    const json before = kept();
    const std::size_t from = mark();
    // Longer than the default video, so it runs to its end and closes without any tap.
    advance(16);
    EXPECT_FALSE(host().houseAds()->fullScreen());
    const std::string reward = "debug: OnRewardedVideoReceivedRewardEvent for ad unit id " + videoUnit() +
                               " currency:coins amount:1 type:0";
    const std::string closed = "debug: OnRewardedVideoClosedEvent: " + videoUnit();
    const auto lines = logLines(from);
    ASSERT_GE(lines.size(), 2u);
    // Only the first two lines are compared, because the loads that follow may write lines of
    // their own. The order matters: the reward is reported before the closing.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{reward, closed}));
    const auto requests = adCalls("requestRewardedVideo", from);
    ASSERT_EQ(requests.size(), 2u) << "one on the reward, one on the closing";
    EXPECT_EQ(kept(), before) << "the reward changed the game";
    // Time for the load; the two requests made above still leave one video ready on the unit.
    advance(1.5);
    EXPECT_TRUE(host().houseAds()->hasRewardedVideo(videoUnit())) << "the next video is ready";
}

TEST_F(Ads, AnInterstitialThatKeepsFailingIsRequestedAgainWhileTheNetworkCheckPasses) {
    // A fill rate of 0 makes each load end in "no fill", and the short load time fits many rounds
    // of failure and retry into a few seconds.
    boot(withHouseAds([](HouseAdSettings& s) {
        s.fillRate = 0;
        s.loadSeconds = 0.25;
    }));
    const std::string failure =
        "error: Failed to load interstitial ad unit " + interstitialUnit() + ": no fill";
    // Each failure is an error line, and a request follows it in the same moment.
    auto failuresAndRequests = [&](std::size_t from) {
        // Collects the times of the failure lines and of the request calls separately, so that the
        // two can be matched up moment by moment.
        std::vector<double> failed, requested;
        for (const auto& ev : events("log", from))
            if (ev.e["level"].get<std::string>() + ": " + ev.e["text"].get<std::string>() == failure)
                failed.push_back(ev.t);
        for (const auto& ev : adCalls("requestInterstitial", from))
            requested.push_back(ev.t);
        return std::pair{failed, requested};
    };
    advance(2.5);
    const auto [failed, requested] = failuresAndRequests(0);
    // At 0.25 s a load, 2.5 s has room for about ten failures; asking for five leaves slack for
    // the start-up before the first request.
    EXPECT_GE(failed.size(), 5u);
    // Comparing the times exactly works because the failure handler makes its request without any
    // virtual time passing.
    for (double t : failed)
        EXPECT_TRUE(std::find(requested.begin(), requested.end(), t) != requested.end())
            << "no request after the failure at " << t;

    ASSERT_TRUE(run("network down").contains("ok"));
    const std::size_t down = mark();
    // Time for about twelve more rounds at 0.25 s each, so a single failure shows that the chain
    // of retries has stopped.
    advance(3);
    const auto [failedAfter, requestedAfter] = failuresAndRequests(down);
    EXPECT_EQ(failedAfter.size(), 1u) << "the load in flight fails once more";
    EXPECT_TRUE(requestedAfter.empty()) << "requested without a network";

    ASSERT_TRUE(run("network up").contains("ok"));
    const std::size_t up = mark();
    // Nothing is in flight any more, so no failure event can restart the chain, and the request
    // has to be made by hand.
    run("call AdsScript.requestInterstitialAd");
    advance(1);
    // The first failure answers the manual request; a second one can only come from a retry.
    EXPECT_GE(failuresAndRequests(up).first.size(), 2u) << "the retries start again with the network";
}

TEST_F(Ads, TheConsentValuesAreReadFromThePlatformOnItsStartAndWhenTheStatusChanges) {
    boot(withHouseAds());
    // These checks run before any time has passed, so they see the controller's initial values.
    // The optional then goes from false to empty at the start, which proves that the platform's
    // answer was written over it.
    EXPECT_EQ(ads()._isGdprApplicable, std::optional<bool>(false)) << "a known value before the start";
    EXPECT_FALSE(ads()._consentDialogLoaded);
    EXPECT_FALSE(ads()._isGdprForced);
    EXPECT_EQ(ads()._status, "");
    advance(1);
    ASSERT_TRUE(ads().initialised());
    EXPECT_FALSE(ads()._isGdprApplicable.has_value()) << "the house network cannot tell";
    EXPECT_FALSE(ads()._canCollectPersonalInfo);
    EXPECT_EQ(ads()._currentConsentStatus, platform::ConsentStatus::Unknown);
    EXPECT_FALSE(ads()._shouldShowConsentDialog);
    EXPECT_EQ(host().state()["ads"]["_currentConsentStatus"], "Unknown");

    // The handler is called directly, as the house network reports no such change here. Its last
    // argument is true, and the permission to collect goes from false to true with it.
    ads().OnConsentStatusChangedEvent(platform::ConsentStatus::Unknown, platform::ConsentStatus::Consented,
                                      true);
    EXPECT_EQ(ads()._currentConsentStatus, platform::ConsentStatus::Consented);
    EXPECT_TRUE(ads()._canCollectPersonalInfo);
    EXPECT_FALSE(ads()._shouldShowConsentDialog);
    ads().OnConsentDialogLoadedEvent();
    EXPECT_TRUE(ads()._consentDialogLoaded);
    // Showing the dialog uses up the loaded one, so the flag falls; `ConsentDialogLoaded` then
    // sets it again directly.
    ads().OnConsentDialogShownEvent();
    EXPECT_FALSE(ads()._consentDialogLoaded);
    ads().ConsentDialogLoaded(true);
    EXPECT_TRUE(ads()._consentDialogLoaded);
    EXPECT_EQ(ads()._isGdprForced, false);
    EXPECT_EQ(ads()._status, "");
}

TEST_F(Ads, EveryHandlerWritesItsLineAndRequestsWhatItShould) {
    using CS = platform::ConsentStatus;
    // Each row holds one event, the one log line it must write, and the number of interstitial
    // requests, video requests and banner creations it must cause. The rows run in order on one
    // booted game, so a row also meets whatever state the earlier ones left behind.
    const struct {
        std::function<void(AdsScript&)> event;
        std::string line;
        int interstitials, videos, banners;
    } cases[] = {
        {[](AdsScript& a) { a.OnSdkInitializedEvent("u"); }, "debug: OnSdkInitializedEvent: u", 1, 1, 1},
        {[](AdsScript& a) { a.OnConsentStatusChangedEvent(CS::Denied, CS::DoNotTrack, false); },
         "debug: OnConsetStatusChangedEvent: old=Denied new=DoNotTrack personalInfoOk=False", 0, 0, 0},
        {[](AdsScript& a) { a.OnConsentDialogLoadedEvent(); },
         "debug: OnConsentDialogLoadedEvent: dialog loaded", 0, 0, 0},
        {[](AdsScript& a) { a.OnConsentDialogFailedEvent("gone"); },
         "debug: OnConsentDialogFailedEvent: gone", 0, 0, 0},
        {[](AdsScript& a) { a.OnConsentDialogShownEvent(); },
         "debug: OnConsentDialogShownEvent: dialog shown", 0, 0, 0},
        {[](AdsScript& a) { a.OnAdLoadedEvent("u", 50); }, "debug: load banner OnAdLoadedEvent: u height: 50",
         0, 0, 0},
        {[](AdsScript& a) { a.OnAdLoadedEvent("u", 90.5f); },
         "debug: load banner OnAdLoadedEvent: u height: 90.5", 0, 0, 0},
        {[](AdsScript& a) { a.OnAdFailedEvent("u", "e"); }, "debug: load banner OnAdFailedEvent: u error: e",
         0, 0, 0},
        {[](AdsScript& a) { a.OnAdClickedEvent("u"); }, "debug: OnAdClickedEvent: u", 0, 0, 0},
        {[](AdsScript& a) { a.OnAdExpandedEvent("u"); }, "debug: OnAdExpandedEvent: u", 0, 0, 0},
        {[](AdsScript& a) { a.OnAdCollapsedEvent("u"); }, "debug: OnAdCollapsedEvent: u", 0, 0, 0},
        {[](AdsScript& a) { a.OnInterstitialLoadedEvent("u"); }, "debug: OnInterstitialLoadedEvent: u", 0, 0,
         0},
        {[](AdsScript& a) { a.OnInterstitialFailedEvent("u", "no fill"); },
         "error: Failed to load interstitial ad unit u: no fill", 1, 0, 0},
        {[](AdsScript& a) { a.OnInterstitialFailedEvent("u", ""); },
         "error: Failed to load interstitial ad unit u", 1, 0, 0},
        {[](AdsScript& a) { a.OnInterstitialShownEvent("u"); }, "debug: OnInterstitialShownEvent: u", 0, 0,
         0},
        {[](AdsScript& a) { a.OnInterstitialClickedEvent("u"); }, "debug: OnInterstitialClickedEvent: u", 0,
         0, 0},
        {[](AdsScript& a) { a.OnInterstitialDismissedEvent("u"); }, "debug: OnInterstitialDismissedEvent: u",
         1, 0, 0},
        {[](AdsScript& a) { a.OnInterstitialExpiredEvent("u"); }, "debug: OnInterstitialExpiredEvent: u", 0,
         0, 0},
        {[](AdsScript& a) { a.OnRewardedVideoLoadedEvent("u"); }, "debug: OnRewardedVideoLoadedEvent: u", 0,
         0, 0},
        {[](AdsScript& a) { a.OnRewardedVideoFailedEvent("u", "e"); },
         "debug: OnRewardedVideoFailedEvent: u error:e", 0, 1, 0},
        {[](AdsScript& a) { a.OnRewardedVideoExpiredEvent("u"); }, "debug: OnRewardedVideoExpiredEvent: u", 0,
         0, 0},
        {[](AdsScript& a) { a.OnRewardedVideoShownEvent("u"); }, "debug: OnRewardedVideoShownEvent: u", 0, 0,
         0},
        {[](AdsScript& a) { a.OnRewardedVideoClickedEvent("u"); }, "debug: OnRewardedVideoClickedEvent: u", 0,
         0, 0},
        {[](AdsScript& a) { a.OnRewardedVideoFailedToPlayEvent("u", "e"); },
         "debug: OnRewardedVideoFailedToPlayEvent: u error:e", 0, 1, 0},
        {[](AdsScript& a) {
             // This sets the type that the reward line prints. No video is ready, so it also makes
             // a request; with the reward's own, that gives the two expected.
             a.showRewardedVideo(4);
             a.OnRewardedVideoReceivedRewardEvent("u", "gems", 2.5f);
         },
         "debug: OnRewardedVideoReceivedRewardEvent for ad unit id u currency:gems amount:2.5 type:4", 0, 2,
         0},
        {[](AdsScript& a) { a.OnRewardedVideoClosedEvent("u"); }, "debug: OnRewardedVideoClosedEvent: u", 0,
         1, 0},
        {[](AdsScript& a) { a.OnRewardedVideoLeavingApplicationEvent("u"); },
         "debug: OnRewardedVideoLeavingApplicationEvent: u", 0, 0, 0},
    };
    headless::HostOptions o;
    o.keepLog = true;
    boot(o);
    // Lets the platform's own start go by, so that its log line and requests fall before the first
    // mark.
    advance(0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::size_t from = mark();
        c.event(ads());
        // The whole list is compared, so an extra line fails as surely as a missing one. No time
        // is advanced between the event and the counts, which keeps timed work out of them.
        EXPECT_EQ(logLines(from), std::vector<std::string>{c.line});
        EXPECT_EQ(adCalls("requestInterstitial", from).size(), static_cast<std::size_t>(c.interstitials));
        EXPECT_EQ(adCalls("requestRewardedVideo", from).size(), static_cast<std::size_t>(c.videos));
        EXPECT_EQ(adCalls("createBanner", from).size(), static_cast<std::size_t>(c.banners));
        // The events carry the made-up unit "u", so a handler that passed its argument on to a
        // request would show up here.
        for (const auto& ev : events("ad", from))
            EXPECT_NE(ev.e["unit"], "u") << "a request on the event's unit rather than the game's";
    }
}

// The network command takes up or down, and needs the plugin whose check it sets.
TEST_F(Ads, TheNetworkCommandIsChecked) {
    boot();
    // A wrong word and a missing argument give different errors: the count is reported separately
    // from the value.
    EXPECT_EQ(run("network sideways")["error"], "network takes up or down");
    EXPECT_EQ(run("network")["error"], "network takes 1 argument");
    ASSERT_TRUE(run("network down").contains("ok"));
    EXPECT_FALSE(gc().checkTheInternet());
    ASSERT_TRUE(run("network up").contains("ok"));
    EXPECT_TRUE(gc().checkTheInternet());
    headless::HostOptions o;
    o.noPlugin = true;
    // Boots again in the same test, this time without the plugin. The command then has nothing to
    // set, and the game's network check reads false even after "network up".
    boot(o);
    EXPECT_TRUE(run("network up").contains("error"));
    EXPECT_FALSE(gc().checkTheInternet());
}

} // namespace kestrune::testing
