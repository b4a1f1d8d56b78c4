// The scene as built: its boards, its controls, and a board table that cannot be played.
#include "HostFixture.hpp"

#include "core/BoardCheck.hpp"
#include "core/BoardStatistics.hpp"
#include "scene/Boards.hpp"

#include <set>

namespace kestrune::testing {

namespace {
// The outside world of a scene that is only built, never played.
struct Quiet {
    headless::EventOut out = [](json) {};
    headless::RecordingAudio audio{out};
    platform::MemoryPreferences prefs;
    platform::AssetCatalog assets{scene::imageAssetNames(4)};
    headless::NoDownloads downloads{[](std::function<void()>) {}};
    headless::RecordingDevice device{out};
    headless::HeadlessBridge bridge{nullptr};
    headless::OfflineGameServices services{[](std::function<void()>) {}, out};
    headless::RecordingAds ads{out};
    platform::Engine engine{{audio, prefs, assets, downloads, device, bridge, services, ads}, 1};
};
} // namespace

TEST(Scene, ABoardThatLoopsStopsTheStartWithAClearError) {
    auto boards = scene::boardDefinitions();
    // A ladder from 12 up to the head of snake 0 (31), whose tail is moved down to 12: a loop.
    boards[2].ladderFeet.push_back(12);
    boards[2].ladderTops.push_back(31);
    boards[2].snakeTails[0] = 12;
    Quiet q;
    try {
        scene::Game game(q.engine, boards);
        FAIL() << "the scene was built";
    } catch (const scene::BoardTableError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("board 2 (Canyon)"), std::string::npos) << what;
        EXPECT_NE(what.find("loop"), std::string::npos) << what;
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
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_GE(b->listenerCount(), 1u) << c.name << " does nothing";
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine().scene.find("boardButton" + std::to_string(i))->tag, std::to_string(i));
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(engine().scene.find("coinButton" + std::to_string(i))->tag, std::to_string(i));
    for (const char* required :
         {"diceButton", "privacyContinueButton", "singlePlayerButton", "buttonOk", "wonMenuButton",
          "loseMenuButton", "exitConfirmButton", "connectionLostButton"})
        EXPECT_TRUE(names.count(required)) << required;
    EXPECT_EQ(Myprofile::fakePlayerNames.size(), 34u);
    EXPECT_EQ(
        std::set<std::string>(Myprofile::fakePlayerNames.begin(), Myprofile::fakePlayerNames.end()).size(),
        34u);
}

} // namespace kestrune::testing
