// Touches through the scene: every control, touched at the centre where it is drawn, in every mode and
// popup where it is shown, reaches that control, and nothing under a popup, the card, the challenge
// overlay or a result screen is reached. Layout and bindings cannot drift apart unseen.
#include "HostFixture.hpp"

#include <functional>
#include <map>
#include <set>

namespace kestrune::testing {

namespace {

struct Place {
    const char* what;
    bool firstStart;
    int mode;
    // From the main menu at rest (or the first start's logo) to the place, at rest.
    std::function<void(HostTest&, headless::HeadlessHost&, GameController&)> reach;
};

void tapAndRest(headless::HeadlessHost& host, const std::string& control) {
    auto refused = host.tap(control);
    ASSERT_FALSE(refused) << control << ": " << *refused;
    host.advance(1.5);
}

void toGame(headless::HeadlessHost& host) {
    tapAndRest(host, "singlePlayerButton");
    tapAndRest(host, "boardButton1");
    tapAndRest(host, "coinButton3");
}

using GC = GameController;
const Place places[] = {
    {"the first start's privacy panel", true, GC::LOGO, [](auto&, auto&, auto&) {}},
    {"the main menu, signed out", false, GC::MAIN_MENU, [](auto&, auto&, auto&) {}},
    {"the main menu, signed in", false, GC::MAIN_MENU,
     [](auto&, auto&, GC& gc) { gc.buttonSignOut->show(); }},
    {"the exit popup", false, GC::MAIN_MENU,
     [](auto&, auto& host, auto&) { host.execute("back"), host.runFrames(1); }},
    {"the sign-in popup", false, GC::MAIN_MENU,
     [](auto&, auto& host, auto&) { tapAndRest(host, "multiplayerButton"); }},
    {"the no-network popup", false, GC::MAIN_MENU,
     [](auto&, auto&, GC& gc) { gc.objCheckInternetPopup->show(); }},
    {"the settings", false, GC::SETTINGS,
     [](auto&, auto& host, auto&) { tapAndRest(host, "settingsButton"); }},
    {"the settings, all off", false, GC::SETTINGS,
     [](auto&, auto& host, auto&) {
         tapAndRest(host, "settingsButton");
         // Each pair shows the control that switches; switch all three.
         for (const char* pair : {"sound", "music", "vibration"}) {
             const std::string on = std::string(pair) + "On", off = std::string(pair) + "Off";
             tapAndRest(host, host.engine().scene.find(on)->isVisible() ? on : off);
         }
     }},
    {"the help", false, GC::HELP, [](auto&, auto& host, auto&) { tapAndRest(host, "helpButton"); }},
    {"the about", false, GC::ABOUT, [](auto&, auto& host, auto&) { tapAndRest(host, "aboutButton"); }},
    {"the online choice", false, GC::MULTIPLAYER_SELECTION,
     [](auto&, auto& host, auto&) {
         host.game().session().isSigned = true;
         tapAndRest(host, "multiplayerButton");
     }},
    {"the search", false, GC::PLAYER_SEARCHING,
     [](auto&, auto& host, auto&) {
         host.game().session().isSigned = true;
         tapAndRest(host, "multiplayerButton");
         tapAndRest(host, "quickPlayButton");
         tapAndRest(host, "boardButton0");
     }},
    {"the search, an opponent found", false, GC::PLAYER_SEARCHING,
     [](auto&, auto& host, GC& gc) {
         host.game().session().isSigned = true;
         tapAndRest(host, "multiplayerButton");
         tapAndRest(host, "quickPlayButton");
         tapAndRest(host, "boardButton0");
         gc.buttonOk->show();
     }},
    {"the board selection", false, GC::BOARD_SELECTION,
     [](auto&, auto& host, auto&) { tapAndRest(host, "singlePlayerButton"); }},
    {"the challenge overlay", false, GC::BOARD_SELECTION,
     [](auto&, auto& host, GC& gc) {
         tapAndRest(host, "singlePlayerButton");
         gc.isInChallenging->show();
     }},
    {"the coin selection", false, GC::COIN_SELECTION,
     [](auto&, auto& host, auto&) {
         tapAndRest(host, "singlePlayerButton");
         tapAndRest(host, "boardButton2");
     }},
    {"the game", false, GC::GAME_PLAY, [](auto&, auto& host, auto&) { toGame(host); }},
    {"the game, with the online chat", false, GC::GAME_PLAY,
     [](auto&, auto& host, GC& gc) {
         toGame(host);
         gc.objChatting->show();
     }},
    {"the won screen", false, GC::GAME_PLAY,
     [](auto&, auto& host, GC& gc) {
         toGame(host);
         gc.screenWon->show();
     }},
    {"the lost screen", false, GC::GAME_PLAY,
     [](auto&, auto& host, GC& gc) {
         toGame(host);
         gc.screenLose->show();
     }},
    {"the connection-lost popup", false, GC::GAME_PLAY,
     [](auto&, auto& host, GC& gc) {
         toGame(host);
         gc.objGameConnectionLostPopup->show();
     }},
    {"the invitation card", false, GC::MAIN_MENU, [](auto&, auto&, GC& gc) { gc.screenInvitation->show(); }},
};

class Touch : public HostTest {
  protected:
    // A game of its own, on a fresh preferences folder, at the place.
    void reach(const Place& p) {
        TearDown();
        boot({}, !p.firstStart);
        if (!p.firstStart) toMenu();
        p.reach(*this, host(), gc());
        ASSERT_EQ(gc().GAME_MODE, p.mode) << p.what;
        ASSERT_FALSE(session().isScreenChanging) << p.what;
    }
    platform::Button& button(const std::string& name) {
        return dynamic_cast<platform::Button&>(*engine().scene.find(name));
    }
    // Controls drawn and not under an overlay, in the order of the controls table.
    std::vector<std::string> touchable() {
        std::vector<std::string> out;
        for (const auto& c : host().game().controls()) {
            platform::Button& b = button(c.name);
            if (b.isVisible() && !engine().scene.blockerOf(b)) out.push_back(c.name);
        }
        return out;
    }
};

} // namespace

TEST_F(Touch, EveryShownControlIsReachedAtItsCentreAndNothingUnderAnOverlay) {
    std::set<std::string> reached;
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        reach(p);
        const std::vector<std::string> names = touchable();
        // What lies under an overlay is not reached by a touch on it.
        for (const auto& c : host().game().controls()) {
            platform::Button& b = button(c.name);
            if (!b.isVisible() || !engine().scene.blockerOf(b)) continue;
            const auto centre = b.position();
            EXPECT_NE(engine().scene.controlAt(centre.x, centre.y), &b)
                << c.name << " is reached under an overlay";
        }
        // Each touchable control, touched through the frame's input step in a game of its own.
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            reach(p);
            std::vector<std::string> clicked;
            for (const auto& c : host().game().controls())
                button(c.name).addListener([&clicked, n = c.name] { clicked.push_back(n); });
            const auto centre = button(name).position();
            // Sign-out is drawn over sign-in, in the same place, and takes its touches while both are shown.
            const std::string expected =
                name == "buttonSignIn" && gc().buttonSignOut->isVisible() ? "buttonSignOut" : name;
            const json closing = run("touch " + std::to_string(centre.x) + " " + std::to_string(centre.y));
            ASSERT_TRUE(closing.contains("ok")) << closing.dump();
            EXPECT_EQ(clicked, std::vector<std::string>{expected});
            reached.insert(clicked.begin(), clicked.end());
        }
    }
    for (const auto& c : host().game().controls())
        EXPECT_TRUE(reached.count(c.name)) << c.name << " was never reached";
}

// A touch through the input step gives the same events as a tap of the same control; a touch where no
// control is shown reaches nothing and is no error.
TEST_F(Touch, ATouchGivesTheEventsOfATap) {
    auto eventsOfOneRoll = [this](bool byTouch) {
        boot();
        toMenu();
        toGame(host());
        waitForPlayersTurn();
        run("rig dice 1");
        const std::size_t from = mark();
        if (byTouch) {
            const auto centre = engine().scene.find("diceButton")->position();
            run("touch " + std::to_string(centre.x) + " " + std::to_string(centre.y));
        } else {
            tap("diceButton");
            host().runFrames(1);
        }
        advance(3);
        std::vector<json> kinds;
        for (const char* kind : {"roll", "cell", "play", "stop"})
            for (const auto& ev : events(kind, from))
                kinds.push_back(ev.e);
        return kinds;
    };
    const auto tapped = eventsOfOneRoll(false);
    const auto touched = eventsOfOneRoll(true);
    EXPECT_EQ(touched, tapped);
    ASSERT_FALSE(tapped.empty());
    EXPECT_EQ(tapped[0]["event"], "roll");

    boot();
    toMenu();
    const json closing = run("touch 5 5");
    EXPECT_FALSE(closing.contains("error")) << "a touch on nothing is still a touch";
}

} // namespace kestrune::testing

namespace kestrune::testing {

// The chat's phrase list: a touch on its caption opens the list over everything, a touch on a phrase
// chooses it and closes the list, and a touch elsewhere while it is open closes it and reaches nothing
// under it; the list left open when the game view goes is closed.
TEST_F(Touch, ThePhraseListOpensOnATouchAndATouchOnAPhraseChoosesIt) {
    boot();
    toMenu();
    toGame(host());
    gc().objChatting->show(); // as in every online match
    auto* list = engine().scene.findAs<platform::Dropdown>("dropDown");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->options.size(), 5u);
    auto touch = [&](platform::Vec3 p) {
        const json closing = run("touch " + std::to_string(p.x) + " " + std::to_string(p.y));
        ASSERT_TRUE(closing.contains("ok")) << closing.dump();
    };
    int heard = -1;
    list->addListener([&heard](int v) { heard = v; });
    touch(list->position());
    EXPECT_TRUE(list->expanded);
    EXPECT_EQ(list->value, 0);
    touch(list->optionCentre(3));
    EXPECT_FALSE(list->expanded);
    EXPECT_EQ(list->value, 3);
    EXPECT_EQ(heard, 3);

    // Open, the list takes the touch meant for the dice: it closes, no phrase changes, nothing rolls.
    bool rolled = false;
    button("diceButton").addListener([&rolled] { rolled = true; });
    touch(list->position());
    ASSERT_TRUE(list->expanded);
    touch(button("diceButton").position());
    EXPECT_FALSE(list->expanded);
    EXPECT_FALSE(rolled);
    EXPECT_EQ(list->value, 3);
    touch(button("diceButton").position());
    EXPECT_TRUE(rolled);

    // The caption shows the phrase chosen, which is the one the chat control sends.
    touch(list->position());
    touch(list->optionCentre(1));
    EXPECT_EQ(list->options.at(static_cast<std::size_t>(list->value)), "Good luck!");

    // A list left open as the game view goes is closed by the next frame.
    touch(list->position());
    ASSERT_TRUE(list->expanded);
    gc().objChatting->hide();
    run("frames 1");
    EXPECT_FALSE(list->expanded);
}

} // namespace kestrune::testing
