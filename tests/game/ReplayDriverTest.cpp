// The window's replay of a match record, on the headless host's virtual clock: a match against the mobile
// recorded roll by roll is played again at the game's pace with the same rolls and cells, and a record that
// says a coin landed elsewhere stops at that roll.
#include "HostFixture.hpp"

#include "app/ReplayDriver.hpp"

namespace kestrune::testing {
namespace {

class ReplayDriverTest : public HostTest {
  protected:
    // Starts the game anew; its roll and cell events are kept from then on.
    void start() {
        boot();
        seen_.clear();
        host().addEventListener([this](const json& e) {
            const std::string kind = e.value("event", "");
            if (kind == "roll" || kind == "cell") seen_.push_back(e);
        });
    }
    // (kind, side, number or cell) of every roll and cell event from the first roll on.
    std::vector<std::tuple<std::string, std::string, int>> steps() const {
        std::vector<std::tuple<std::string, std::string, int>> out;
        for (const json& e : seen_) {
            const std::string kind = e["event"];
            if (kind == "roll" || !out.empty())
                out.emplace_back(kind, e["side"], e[kind == "roll" ? "number" : "cell"]);
        }
        return out;
    }
    std::vector<json> seen_;
    // Runs the driver frame by frame until it is done (at most an hour of game time).
    std::string replay(const json& record) {
        app::ReplayRecord r;
        EXPECT_EQ(app::readReplayRecord(record, 4, r), "");
        app::ReplayDriver driver(host().app(), r);
        for (int frame = 0; frame < 60 * 3600 && !driver.done(); ++frame) {
            host().runFrames(1);
            driver.step();
        }
        EXPECT_TRUE(driver.done());
        return driver.failure();
    }
};

TEST_F(ReplayDriverTest, ARecordedMatchPlaysAgainWithTheSameRollsAndCellsAndAWrongCellStopsThere) {
    start();
    headless::MatchDriver driver(host());
    driver.toMainMenu();
    driver.startMatch(2, 5);
    driver.playToResult();
    const auto played = steps();
    // The match as a record, the game's player being "a".
    json rolls = json::array();
    std::string first;
    for (const auto& [kind, side, value] : played) {
        const std::string who = side == "player" ? "a" : "b";
        if (kind == "roll") {
            if (first.empty()) first = who;
            rolls.push_back({{"player", who}, {"roll", value}, {"force", "0.5"}, {"cell", -1}});
        } else if (rolls.back()["player"] == who) {
            rolls.back()["cell"] = value;
        }
    }
    ASSERT_GT(rolls.size(), 10u);
    const json record = {{"board", 2},
                         {"players", {{{"playerId", "a"}, {"name", "Ann"}}, {{"playerId", "b"}, {"name", "Bob"}}}},
                         {"first", first},
                         {"rolls", rolls}};

    start();
    EXPECT_EQ(replay(record), "");
    auto again = steps();
    // Whoever the game lets move first plays the first roller's rolls: the sides may be swapped.
    if (!again.empty() && std::get<1>(again.front()) != std::get<1>(played.front()))
        for (auto& s : again)
            std::get<1>(s) = std::get<1>(s) == "player" ? "opponent" : "player";
    EXPECT_EQ(again, played);

    json wrong = record;
    wrong["rolls"][2]["cell"] = wrong["rolls"][2]["cell"].get<int>() == 50 ? 51 : 50;
    start();
    EXPECT_NE(replay(wrong).find("roll 3 of"), std::string::npos);
}

} // namespace
} // namespace kestrune::testing
