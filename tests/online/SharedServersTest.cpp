// Several kestrune-server processes on one Redis (a redis-server started here on a free port), each game on
// a server of its own: a quick match and challenges across two servers, a crowd quick-matching over three
// at once, a server killed mid-match, and Redis restarted under a search.
#include "MatchSteps.hpp"
#include "ProtocolClient.hpp"

#include <map>
#include <memory>
#include <set>
#include <thread>

namespace kestrune::online_test {
namespace {

// kestrune-server on a free port, sharing the player base in the Redis at `redis`.
class SharedServer : public processes::ServerProcess {
  public:
    explicit SharedServer(const std::string& redis)
        : processes::ServerProcess(KESTRUNE_SERVER, 0, {},
                                   {"--rate", "1000000", "--lookup-rate", "1000000", "--accounts-per-hour",
                                    "1000000", "--redis", redis}) {}
};

class Shared : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
        redis = std::make_unique<processes::RedisProcess>();
        a = std::make_unique<SharedServer>(redis->address());
        b = std::make_unique<SharedServer>(redis->address());
        ann = std::make_unique<Game>(a->url(), "Ann", 11);
        bob = std::make_unique<Game>(b->url(), "Bob", 22);
    }
    void TearDown() override {
        ann.reset();
        bob.reset();
        std::error_code ec;
        for (const auto& f : kept_)
            std::filesystem::remove_all(f, ec);
    }
    void quickMatch(int board) { online_test::quickMatch(*ann, *bob, board); }
    void confirmAndPickCoins(int annCoin, int bobCoin) {
        online_test::confirmAndPickCoins(*ann, *bob, annCoin, bobCoin);
    }
    void playToTheEnd() { online_test::playToTheEnd(*ann, *bob); }
    std::filesystem::path keptFolder() {
        kept_.push_back(processes::makePreferencesFolder());
        return kept_.back();
    }
    // Connected, greeted and signed in with a new name on a server.
    static std::unique_ptr<ProtocolClient> player(int port, const std::string& name) {
        auto c = std::make_unique<ProtocolClient>(port);
        EXPECT_EQ(c->ask(R"({"type":"hello","version":1})")["type"], "welcome");
        const json in = c->ask(json{{"type", "signIn"}, {"name", name}}.dump());
        EXPECT_EQ(in["type"], "signedIn") << in;
        return c;
    }

    std::unique_ptr<processes::RedisProcess> redis;
    std::unique_ptr<SharedServer> a, b;
    std::unique_ptr<Game> ann, bob;

  private:
    std::vector<std::filesystem::path> kept_;
};

TEST_F(Shared, AQuickMatchAcrossTwoServersPlaysToTheEndAndBothAgreeOnEveryRollCellAndTheWinner) {
    quickMatch(2);
    EXPECT_EQ(ann->state()["Myprofile"]["opponentName"], "Bob");
    EXPECT_EQ(bob->state()["Myprofile"]["opponentName"], "Ann");
    confirmAndPickCoins(5, 6);
    playToTheEnd();
    const auto annRolls = seen(*ann, "roll", "number", false);
    ASSERT_GT(annRolls.size(), 10u);
    EXPECT_EQ(annRolls, seen(*bob, "roll", "number", true));
    EXPECT_EQ(seen(*ann, "cell", "cell", false), seen(*bob, "cell", "cell", true));
    bool annWon = false, bobLost = false;
    for (const json& e : ann->events("show"))
        annWon |= e["name"] == "screenWon";
    for (const json& e : bob->events("show"))
        bobLost |= e["name"] == "screenLose";
    EXPECT_EQ(annWon, bobLost);
}

TEST_F(Shared, AChallengeFromOneServerReachesAFriendOnTheOtherOnlineOrAtTheNextSignIn) {
    signIn(*ann);
    signIn(*bob);
    toBoards(*ann, false);
    ann->ok("tap boardButton3");
    ann->ok("invite Bob");
    ann->ok("until mode 7");
    bob->ok("until show screenInvitation");
    EXPECT_EQ(bob->state()["labels"]["nameText"], "Ann");
    bob->ok("advance 2.5");
    bob->ok("tap acceptInvitationButton");
    ann->ok("until shown buttonOk");
    bob->ok("until shown buttonOk");
    confirmAndPickCoins(0, 1);
    EXPECT_EQ(bob->state()["match"]["selectedBoardIndex"], 3);

    // Cid has an account but is not online; Ann's challenge waits for his next sign-in, on server B.
    const std::filesystem::path cidFolder = keptFolder();
    auto cid = std::make_unique<Game>(b->url(), "Cid", 33, cidFolder);
    signIn(*cid);
    cid.reset();
    Game dee(a->url(), "Dee", 44);
    signIn(dee);
    toBoards(dee, false);
    dee.ok("tap boardButton1");
    dee.ok("invite cid");
    dee.ok("until online roomProgress");
    cid = std::make_unique<Game>(b->url(), "Cid", 33, cidFolder);
    cid->ok("until show screenInvitation");
    EXPECT_EQ(cid->state()["labels"]["nameText"], "Dee");
    cid->ok("advance 2.5");
    cid->ok("tap acceptInvitationButton");
    dee.ok("until shown buttonOk");
    cid->ok("until shown buttonOk");
    EXPECT_EQ(cid->state()["match"]["selectedBoardIndex"], 1);
}

TEST_F(Shared, ServerKilledMidMatchGivesTheOtherSideItsConnectionLostPopup) {
    quickMatch(0);
    confirmAndPickCoins(2, 3);
    b->child().signal(SIGKILL);
    EXPECT_TRUE(b->child().waitEnding(10));
    // Within the heartbeat's time to live (3 s) server A ends the room as a lost connection.
    ann->ok("until show objGameConnectionLostPopup");
    EXPECT_EQ(ann->state()["GAME_MODE"], 10);
}

TEST_F(Shared, RedisRestartedUnderASearchCrashesNoServerAndTheSearchEndsAsItsOwn) {
    signIn(*ann);
    signIn(*bob);
    toBoards(*ann, false);
    ann->ok("tap boardButton1");
    ann->ok("invite Bob");
    ann->ok("until online roomProgress");
    bob->ok("until show screenInvitation");
    redis->restart();
    // The search counts down to its end with its toast (a challenge never falls back to the mobile).
    ann->ok("advance 101");
    bool toast = false;
    for (const json& e : ann->events("toast"))
        toast |= e["text"] == "No opponents found!";
    EXPECT_TRUE(toast);
    EXPECT_EQ(ann->state()["GAME_MODE"], 2);
    EXPECT_FALSE(a->child().waitEnding(0)) << "server A ended";
    EXPECT_FALSE(b->child().waitEnding(0)) << "server B ended";
    // Both servers make matches again once Redis is back (it comes back in real time, which the games'
    // clocks do not wait for: a new player tries to sign in until it can).
    for (SharedServer* server : {a.get(), b.get()}) {
        bool in = false;
        for (int i = 0; i < 200 && !in; ++i) {
            try {
                ProtocolClient probe(server->port());
                probe.ask(R"({"type":"hello","version":1})");
                in = probe.ask(R"({"type":"signIn","name":"Probe"})")["type"] == "signedIn";
            } catch (const std::exception&) {
                // Closed as the server found Redis back: every connection then starts again.
            }
            if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(in) << "no sign-in on port " << server->port() << " after Redis came back";
    }
    auto cid = player(a->port(), "Cid"), dee = player(b->port(), "Dee");
    cid->say(R"({"type":"quickMatch","variant":105})");
    EXPECT_EQ(cid->next()["type"], "roomProgress");
    EXPECT_EQ(dee->ask(R"({"type":"quickMatch","variant":105})")["type"], "roomConnected");
    EXPECT_EQ(cid->next()["type"], "roomConnected");
}

TEST(SharedCrowd, TwoHundredPlayersOverThreeServersQuickMatchingAtOnceMakeExactlyOneHundredRooms) {
    if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
    processes::RedisProcess redis;
    SharedServer servers[] = {SharedServer(redis.address()), SharedServer(redis.address()),
                              SharedServer(redis.address())};
    std::vector<std::unique_ptr<ProtocolClient>> players;
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<ProtocolClient>(servers[i % 3].port());
        c->say(R"({"type":"hello","version":1})");
        c->say(json{{"type", "signIn"}, {"name", "P" + std::to_string(i)}}.dump());
        players.push_back(std::move(c));
    }
    for (auto& c : players) {
        ASSERT_EQ(c->next()["type"], "welcome");
        const json in = c->next();
        ASSERT_EQ(in["type"], "signedIn") << in;
        ids.push_back(in["playerId"]);
    }
    for (auto& c : players)
        c->say(R"({"type":"quickMatch","variant":104})");
    std::map<std::string, std::vector<std::string>> rooms; // room: its players
    for (std::size_t i = 0; i < players.size(); ++i) {
        json m = players[i]->next();
        if (m["type"] == "roomProgress") m = players[i]->next();
        ASSERT_EQ(m["type"], "roomConnected") << m;
        rooms[m["roomId"]].push_back(ids[i]);
        bool listed = false;
        for (const json& p : m["participants"])
            listed |= p["playerId"] == ids[i];
        EXPECT_TRUE(listed);
    }
    EXPECT_EQ(rooms.size(), 100u);
    std::set<std::string> seated;
    for (const auto& [room, members] : rooms) {
        EXPECT_EQ(members.size(), 2u) << room;
        for (const std::string& p : members)
            EXPECT_TRUE(seated.insert(p).second) << p << " is in two rooms";
    }
}

} // namespace
} // namespace kestrune::online_test
