// Sharing the game and the privacy link: the share control's request and its fields, the plugin's share
// with and without the plugin, a host that refuses the request, and the privacy page of the build.
#include "HostFixture.hpp"

#include "platform/Preferences.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrune::testing {

namespace {
// These tests share the game by its two routes, an Android intent and the plugin, and open the
// privacy page. The fixture tests drive a booted host by taps and commands, then read back what it
// recorded as events, often from a mark taken just before the action. The last test builds its own
// engine around a bridge that throws, and reads the log instead, since that host drops its events.
// Expected addresses come from the build's macros, so the tests follow the build's settings.
const std::string storeUrl = KESTRUNE_STORE_URL;
const std::string storeLegacyUrl = KESTRUNE_STORE_LEGACY_URL;
// Must stay below storeUrl: constants in one source file are initialised in the order they are
// declared, and this one reads it.
const std::string body = "PLAY THIS AWESOME GAME. GET IT ON THE PLAYSTORE AT LINK " + storeUrl;
} // namespace

TEST_F(HostTest, TheShareControlStartsAndroidsShareRequestOnTheHostActivity) {
    boot();
    toMenu();
    // Taken after the menu is reached, so nothing recorded during boot or the way there is
    // counted.
    const std::size_t from = mark();
    tap("shareButton");
    tap("shareButton");
    const auto shares = events("share", from);
    // Stops the test here on a wrong count, because both entries are indexed below.
    ASSERT_EQ(shares.size(), 2u);
    const json& request = shares[0].e;
    EXPECT_EQ(request["via"], "intent");
    EXPECT_EQ(request["activity"], "HeadlessActivity");
    EXPECT_EQ(request["action"], "android.intent.action.SEND");
    EXPECT_EQ(request["type"], "text/plain");
    // Compares the whole object, so an extra field fails the test as much as a missing or changed
    // one.
    EXPECT_EQ(request["extras"],
              (json{{"android.intent.extra.SUBJECT", "Kestrune"}, {"android.intent.extra.TEXT", body}}));
    EXPECT_EQ(shares[1].e, request) << "a second share is the same request";
    for (const auto& ev : events("plugin", from))
        EXPECT_NE(ev.e["call"], "shareThis") << "the share control went through the plugin";
    EXPECT_EQ(gc().GAME_MODE, GameController::MAIN_MENU) << "sharing leaves the game where it was";
}

// Runs the same two commands on a host with the plugin and on one without it. The first command's
// result differs between the hosts; the second must give one intent on both.
TEST_F(HostTest, ThePluginsShareNeedsThePluginAndAndroidsRequestDoesNot) {
    const struct {
        const char* what;
        bool noPlugin;
    } cases[] = {{"with the plugin", false}, {"without it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        headless::HostOptions o;
        o.noPlugin = c.noPlugin;
        boot(o);
        toMenu();
        std::size_t from = mark();
        const json closing = run("call ShareApp.shareOnGooglePlus");
        // The command must succeed in both cases: a missing plugin makes the share do nothing, not
        // fail.
        EXPECT_TRUE(closing.contains("ok")) << closing.dump();
        const auto shares = events("share", from);
        if (c.noPlugin) {
            EXPECT_TRUE(shares.empty());
            EXPECT_TRUE(events("plugin", from).empty());
        } else {
            ASSERT_EQ(shares.size(), 1u);
            EXPECT_EQ(shares[0].e["via"], "plugin");
            // The two addresses differ in role: the legacy one is inside the text, the current one
            // travels in its own field.
            EXPECT_EQ(shares[0].e["text"],
                      "Hi friends pls install this game.\n For Android: " + storeLegacyUrl);
            EXPECT_EQ(shares[0].e["url"], storeUrl);
        }
        // A new mark leaves out the plugin's share. With the old one, the first case would count
        // two shares here instead of one.
        from = mark();
        run("call ShareApp.shareText");
        const auto requests = events("share", from);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].e["via"], "intent");
        // Ends this case's host so that the next boots afresh. The framework calls TearDown again
        // after the test, so it has to bear a second call.
        TearDown();
    }
}

TEST_F(HostTest, ThePrivacyLinkOpensThePageOfTheBuild) {
    boot();
    toMenu();
    run("call GameController.gotoPrivacyPolicyUrl");
    // Read without a mark, so the count of one also shows that boot and the menu opened no page.
    const auto opened = events("openURL");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].e["url"], KESTRUNE_PRIVACY_POLICY_URL);
}

namespace {
// A host whose bridge refuses intents (the bridge's own answer) or has no activity to start them on.
struct RefusingBridge : platform::NativeBridge {
    bool hasActivity;
    explicit RefusingBridge(bool activity) : hasActivity(activity) {}
    // With an activity, the call goes on to the base class's own handling of the intent, which is
    // not overridden here; without one, it ends at this exception.
    platform::Activity currentActivity() override {
        if (!hasActivity) throw std::runtime_error("no current activity");
        return {"SomeActivity"};
    }
    // Throws for whatever class is asked for, so the plugin is absent in both cases of the test
    // below.
    std::shared_ptr<platform::NativePlugin> pluginInstance(const std::string& className) override {
        throw std::runtime_error("class " + className + " not found");
    }
};

// The parts of an engine, held together for one case. Members are initialised in the order
// declared, so out must come before the parts that take it, and engine last, after everything it
// is given.
struct Refusing {
    explicit Refusing(bool activity) : bridge(activity) {}
    headless::EventOut out = [](json) {};
    headless::RecordingAudio audio{out};
    platform::MemoryPreferences prefs;
    platform::AssetCatalog assets{scene::imageAssetNames(4)};
    // The callback drops the work it is handed, so nothing scheduled through it ever runs.
    headless::NoDownloads downloads{[](std::function<void()>) {}};
    headless::RecordingDevice device{out};
    RefusingBridge bridge;
    headless::OfflineGameServices services{[](std::function<void()>) {}, out};
    headless::RecordingAds ads{out, [](std::function<void()>) {}};
    platform::Engine engine{{audio, prefs, assets, downloads, device, bridge, services, ads}, 1};
};
} // namespace

TEST(Share, AHostThatRefusesTheRequestLeavesTheGameAsItWas) {
    const struct {
        const char* what;
        bool activity;
        // The exact log line expected. In the second case it is the prefix "shareText: " followed
        // by the message of the exception thrown by currentActivity.
        const char* line;
    } cases[] = {{"the bridge refuses it", true,
                  "shareText: this host starts no activity for android.intent.action.SEND"},
                 {"there is no activity", false, "shareText: no current activity"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refusing host(c.activity);
        std::vector<std::string> lines;
        host.engine.log.forceOn(true);
        // Set before the game is built, so the lines of its construction and boot are collected
        // too; the search below therefore looks for one line among them.
        host.engine.log.setSink([&lines](platform::LogLevel, const std::string& l) { lines.push_back(l); });
        scene::Game game(host.engine);
        game.boot();
        const int mode = game.controller().GAME_MODE;
        EXPECT_NO_THROW(game.controller().actionToShareButton());
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.line) != lines.end());
        EXPECT_EQ(game.controller().GAME_MODE, mode);
        EXPECT_NO_THROW(game.share().shareOnGooglePlus()) << "without the plugin";
    }
}

} // namespace kestrune::testing
