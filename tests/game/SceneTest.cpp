// The scene as built: its boards, its controls, and a board table that cannot be played.
#include "HostFixture.hpp"

#include "core/BoardCheck.hpp"
#include "core/BoardStatistics.hpp"
#include "scene/Boards.hpp"

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

namespace kestrune::testing {

namespace {
// The outside world of a scene that is only built, never played.
struct Quiet {
    // Members are initialised in the order they are declared: out has to stand before the services
    // built from it, and engine, which is built from all the services, has to stay last.
    // Destruction runs the other way, so the engine goes first.
    headless::EventOut out = [](json) {};
    headless::RecordingAudio audio{out};
    platform::MemoryPreferences prefs;
    platform::AssetCatalog assets{scene::imageAssetNames(4)};
    // The function passed here drops whatever it is given, so work handed over for later never
    // runs. The same holds for services and ads.
    headless::NoDownloads downloads{[](std::function<void()>) {}};
    headless::RecordingDevice device{out};
    headless::HeadlessBridge bridge{nullptr, out};
    headless::OfflineGameServices services{[](std::function<void()>) {}, out};
    headless::RecordingAds ads{out, [](std::function<void()>) {}};
    platform::Engine engine{{audio, prefs, assets, downloads, device, bridge, services, ads}, 1};
};
} // namespace

// With these edits cell 12 climbs to 31 and cell 31 slides back to 12, so a coin landing on either
// would never come to rest. Building the game has to throw before anything is played, and the
// message has to name the board by index and name.
TEST(Scene, ABoardThatLoopsStopsTheStartWithAClearError) {
    auto boards = scene::boardDefinitions();
    // A ladder from 12 up to the head of snake 0 (31), whose tail is moved down to 12: a loop.
    boards[2].ladderFeet.push_back(12);
    // Feet and tops are parallel lists in which entry i of one belongs to entry i of the other, so
    // both have to grow together.
    boards[2].ladderTops.push_back(31);
    boards[2].snakeTails[0] = 12;
    Quiet q;
    try {
        scene::Game game(q.engine, boards);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        FAIL() << "the scene was built";
    } catch (const scene::BoardTableError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("board 2 (Canyon)"), std::string::npos) << what;
        EXPECT_NE(what.find("loop"), std::string::npos) << what;
    }
}

// A name the scene binds that no component has stops the build, naming the control or screen and the name.
TEST(Scene, AMisboundNameStopsTheBuildWithItsName) {
    // misbind edits a fresh copy of the screen table, and every string in named has to appear in
    // the resulting error.
    struct Case {
        const char* what;
        std::function<void(std::vector<ScreenEntry>&)> misbind;
        std::vector<std::string> named;
    };
    // The return type is spelled out because a plain lambda would return a copy and the edit would
    // be lost. A missing row throws, so renaming a screen breaks the test loudly instead of
    // leaving the table unedited.
    auto row = [](std::vector<ScreenEntry>& rows, const std::string& name) -> ScreenEntry& {
        for (auto& r : rows)
            if (r.name == name) return r;
        throw std::logic_error("no row " + name);
    };
    // The first three cases change one name in a row found by its screen. The last removes a row
    // by position and relies on screenHelp being the fifth, at index 4, so reordering the table
    // means changing that index.
    const Case cases[] = {
        {"a Back control bound to a one-letter twin",
         [&](auto& rows) { row(rows, "screenSettings").backButtonRuns = "leaveTheRoom"; },
         {"settingsBackButton", "GameController.leaveTheRoom"}},
        {"a back key running an unknown operation",
         [&](auto& rows) { row(rows, "screenHelp").backKey = "leaveTheRoomm"; },
         {"screenHelp", "GameController.leaveTheRoomm"}},
        {"a screen entered by an unknown operation",
         [&](auto& rows) { row(rows, "screenAbout").entry = "resetTheGameModeAsAbuot"; },
         {"screenAbout", "resetTheGameModeAsAbuot"}},
        {"a screen left out of the table", [&](auto& rows) { rows.erase(rows.begin() + 4); }, {"screenHelp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one misbinding does not carry over into the next.
        auto rows = screenTable();
        c.misbind(rows);
        Quiet q;
        try {
            scene::Game game(q.engine, scene::boardDefinitions(), rows);
            // Unlike FAIL, this does not return, so the remaining cases are still tried.
            ADD_FAILURE() << "the scene was built";
        } catch (const scene::SceneBuildError& e) {
            for (const auto& n : c.named)
                EXPECT_NE(std::string(e.what()).find(n), std::string::npos) << e.what();
        }
    }
    // The counterpart of the cases above: the unedited table has to build, which shows that the
    // errors came from the edits.
    Quiet q;
    EXPECT_NO_THROW(scene::Game(q.engine, scene::boardDefinitions(), screenTable()));
}

// The board selection lays out as many boards as there are: no two board buttons overlap, none overlaps
// the title or the Back control, and all lie on the screen.
TEST(Scene, TheBoardSelectionLaysOutAnyNumberOfBoards) {
    struct Box {
        std::string name;
        float left, right, bottom, top;
    };
    // An object's position is its centre, so half the size is taken off and added on each axis: x
    // 540 with a width of 1080 spans 0 to 1080.
    auto box = [](const platform::SceneObject& o) {
        const auto p = o.position();
        return Box{o.name(), p.x - o.width / 2, p.x + o.width / 2, p.y - o.height / 2, p.y + o.height / 2};
    };
    // The comparisons are strict, so boxes that merely share an edge do not count as overlapping.
    auto overlap = [](const Box& a, const Box& b) {
        return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
    };
    for (int n : {1, 2, 4, 5, 7, 9, 12, 16}) {
        SCOPED_TRACE(std::to_string(n) + " boards");
        std::vector<scene::BoardDefinition> boards;
        for (int i = 0; i < n; ++i) {
            // The first four definitions are reused in turn, so board 5 has the tables of board 1;
            // the new name on the next line keeps the entries apart.
            boards.push_back(scene::boardDefinitions()[static_cast<std::size_t>(i) % 4]);
            boards.back().name = "Board " + std::to_string(i);
        }
        Quiet q;
        scene::Game game(q.engine, boards);
        const platform::Scene& s = q.engine.scene;
        const Box screen = box(*s.find("screenBoardSelection"));
        // Starts with the two fixed objects and grows by each button once it has been checked.
        // Each button is therefore compared with the fixed ones and with the buttons before it,
        // which covers every pair once and never a button with itself.
        std::vector<Box> boxes{box(*s.find("boardBackButton")), box(*s.find("boardSelectionTitle"))};
        for (int i = 0; i < n; ++i) {
            const Box b = box(*s.find("boardButton" + std::to_string(i)));
            EXPECT_GE(b.right - b.left, 150.0f) << b.name << " is too small to touch";
            EXPECT_TRUE(b.left >= screen.left && b.right <= screen.right && b.bottom >= screen.bottom &&
                        b.top <= screen.top)
                << b.name << " leaves the screen";
            for (const Box& other : boxes)
                EXPECT_FALSE(overlap(b, other)) << b.name << " overlaps " << other.name;
            boxes.push_back(b);
        }
    }
}

TEST(Scene, TheShippedBoardsAreSoundAndPlayDifferently) {
    std::set<long> lengths;
    for (const auto& d : scene::boardDefinitions()) {
        BoardPositions b;
        b.snakePositionsFrom = d.snakeHeads;
        b.snakePositionsTo = d.snakeTails;
        b.ladderPositionsFrom = d.ladderFeet;
        b.ladderPositionsTo = d.ladderTops;
        EXPECT_TRUE(checkBoardTables(b).empty()) << d.name;
        // Boards are told apart by their expected number of rolls, rounded to a tenth: 29.96 and
        // 30.04 both give 300 and would count as the same board. The set then ends up smaller than
        // the list, and the check below fails.
        lengths.insert(std::lround(soloExpectation(b).rolls * 10));
    }
    EXPECT_EQ(lengths.size(), scene::boardDefinitions().size()) << "two boards play alike";
}

TEST_F(HostTest, EveryControlIsBoundAndSelectionTagsAreIndices) {
    boot();
    std::set<std::string> names;
    for (const auto& c : host().game().controls()) {
        names.insert(c.name);
        auto* b = engine().scene.findAs<platform::Button>(c.name);
        // An assertion rather than an expectation, because b is dereferenced on the next line.
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_GE(b->listenerCount(), 1u) << c.name << " does nothing";
    }
    // Tags are text, so the index is compared in its decimal form: the fourth board button has to
    // carry "3".
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine().scene.find("boardButton" + std::to_string(i))->tag, std::to_string(i));
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(engine().scene.find("coinButton" + std::to_string(i))->tag, std::to_string(i));
    // The loop over the controls would pass on a list that lacks some of them, so these are asked
    // for by name.
    for (const char* required :
         {"diceButton", "privacyContinueButton", "singlePlayerButton", "buttonOk", "wonMenuButton",
          "loseMenuButton", "exitConfirmButton", "connectionLostButton"})
        EXPECT_TRUE(names.count(required)) << required;
    EXPECT_EQ(Myprofile::fakePlayerNames.size(), 34u);
    // A set drops duplicates, so the same count of 34 means that no name occurs twice.
    EXPECT_EQ(
        std::set<std::string>(Myprofile::fakePlayerNames.begin(), Myprofile::fakePlayerNames.end()).size(),
        34u);
}

// Every one of the names and photos comes up: 600 draws miss a given name with a chance of 1 in 10^8, and
// the draws are the seed's, the same on every run.
TEST_F(HostTest, TheFakeOpponentIsDrawnFromEveryNameAndEveryPhoto) {
    boot();
    toMenu();
    std::set<std::string> names, photos;
    for (int i = 0; i < 600; ++i) {
        gc().playAsFakePlayer();
        names.insert(profile().opponentName);
        ASSERT_NE(gc().imgOppPhotoInSearching->picture, nullptr);
        photos.insert(gc().imgOppPhotoInSearching->picture->name);
    }
    EXPECT_EQ(names.size(), Myprofile::fakePlayerNames.size());
    EXPECT_EQ(photos.size(), 8u);
    EXPECT_TRUE(photos.count("fakePlayer_0") && photos.count("fakePlayer_7"));
}

} // namespace kestrune::testing

namespace kestrune::testing {

// Every control can be hit by a finger on a phone (its hit box at least fingerSize on each side, inside the
// screen) and no two controls seen together share a point; the chat list's rows are a finger high too.
TEST_F(HostTest, EveryControlIsAFingerWideAndNoneOverlapsAnotherSeenWithIt) {
    boot();
    const auto& controls = host().game().controls();
    const platform::Scene& scene = engine().scene;
    using Box = platform::SceneObject::Box;
    auto boxOf = [&](const std::string& name) { return scene.find(name)->hitBox(); };
    auto meet = [](const Box& a, const Box& b) {
        return std::fabs(a.x - b.x) < (a.w + b.w) / 2 && std::fabs(a.y - b.y) < (a.h + b.h) / 2;
    };
    const float w = static_cast<float>(scene.display.width), h = static_cast<float>(scene.display.height);
    auto onScreen = [&](const Box& b) {
        return b.x - b.w / 2 >= 0 && b.x + b.w / 2 <= w && b.y - b.h / 2 >= 0 && b.y + b.h / 2 <= h;
    };
    for (const auto& c : controls) {
        const Box b = boxOf(c.name);
        EXPECT_GE(std::min(b.w, b.h), scene::fingerSize) << c.name;
        EXPECT_TRUE(onScreen(b)) << c.name << " reaches past the screen's edge";
        for (const auto& other : controls) {
            if (&other <= &c || other.layer != c.layer || other.sharesPlaceWith == c.name) continue;
            EXPECT_FALSE(meet(b, boxOf(other.name))) << c.name << " overlaps " << other.name;
        }
    }
    ASSERT_FALSE(scene.dropdowns().empty());
    for (const platform::Dropdown* d : scene.dropdowns()) {
        const Box b = d->hitBox();
        EXPECT_GE(std::min(b.w, b.h), scene::fingerSize) << d->name();
        for (int i = 0; i < static_cast<int>(d->options.size()); ++i) {
            const platform::Vec3 row = d->optionCentre(i);
            EXPECT_EQ(d->optionAt(row.x, row.y + scene::fingerSize / 2 - 1), i) << d->name() << " row " << i;
            EXPECT_EQ(d->optionAt(row.x, row.y - scene::fingerSize / 2 + 1), i) << d->name() << " row " << i;
            EXPECT_TRUE(onScreen({row.x, row.y, d->listWidth(), d->height})) << d->name() << " row " << i;
        }
        // The caption and the chat's own control, seen with it, do not meet.
        for (const auto& c : controls) {
            if (scene.find(c.name)->parent() != d->parent()) continue;
            EXPECT_FALSE(meet(b, boxOf(c.name))) << d->name() << " overlaps " << c.name;
        }
    }
    // A touch on a small control's margin reaches it: the share control is drawn lower than a finger.
    toMenu();
    const Box share = boxOf("shareButton");
    EXPECT_LT(scene.find("shareButton")->height, scene::fingerSize);
    EXPECT_EQ(scene.controlAt(share.x, share.y + share.h / 2 - 1), scene.find("shareButton"));
}

} // namespace kestrune::testing
