// Match records with real servers (one in memory; two on one Redis, each game on its own): two whole matches
// between the same players give two results in both players' records and head-to-head, as the headless
// state and the labels show them; two games that claim the same match each for their own player leave it
// disputed, and a player reads only its own matches over HTTP.
#include "MatchSteps.hpp"
#include "ProtocolClient.hpp"

#include <boost/beast/http.hpp>

#include <cstdio>
#include <fstream>
#include <memory>

namespace kestrune::online_test {
namespace {

namespace http = boost::beast::http;

// GET of `target` with the player's token: the status and the body.
std::pair<int, json> getWithToken(int port, const std::string& target, const std::string& token) {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {res.result_int(), json::parse(res.body(), nullptr, false)};
}

// A roll or a cell event: its kind, whose (the player's name) and its number.
using Step = std::tuple<std::string, std::string, int>;

// The roll and cell events of a game's match number `match` (from 1), from its first roll to its result.
std::vector<Step> matchSteps(const Game& g, const std::string& me, const std::string& other, int match) {
    std::vector<Step> out;
    int started = 0;
    bool rolled = false;
    for (const json& e : g.lines()) {
        const std::string kind = e.value("event", "");
        if (kind == "mode" && e["mode"] == 10) rolled = false, ++started;
        if (started != match) continue;
        if (kind == "show" && (e["name"] == "screenWon" || e["name"] == "screenLose")) break;
        if (kind != "roll" && kind != "cell") continue;
        rolled = rolled || kind == "roll";
        if (rolled)
            out.emplace_back(kind, e["side"] == "player" ? me : other, e[kind == "roll" ? "number" : "cell"]);
    }
    return out;
}

// kestrune-headless --replay of a record: its exit status and the lines it printed.
std::pair<int, std::vector<json>> replay(const json& record) {
    const std::filesystem::path file = processes::makePreferencesFolder("kestrune-replay") / "match.json";
    std::ofstream(file) << record.dump();
    std::vector<json> lines;
    FILE* out = ::popen((std::string(KESTRUNE_HEADLESS) + " --replay " + file.string()).c_str(), "r");
    char buffer[4096];
    while (out && std::fgets(buffer, sizeof buffer, out))
        lines.push_back(json::parse(buffer, nullptr, false));
    const int status = out ? ::pclose(out) : -1;
    std::filesystem::remove_all(file.parent_path());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines};
}

// The replay's steps, with the record's names.
std::vector<Step> replaySteps(const std::vector<json>& lines, const json& record) {
    std::map<std::string, std::string> names;
    for (const json& p : record["players"])
        names[p["playerId"]] = p["name"];
    std::vector<Step> out;
    bool rolled = false;
    for (const json& e : lines) {
        const std::string kind = e.value("event", "");
        if (kind != "roll" && kind != "cell") continue;
        rolled = rolled || kind == "roll";
        if (rolled) out.emplace_back(kind, names[e["player"]], e[kind == "roll" ? "number" : "cell"]);
    }
    return out;
}

std::string tokenIn(const std::filesystem::path& folder) {
    std::ifstream in(folder / "online-token");
    std::string token;
    std::getline(in, token);
    return token;
}

enum class Kind { memory, redis };

class Records : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        const std::vector<std::string> limits = {
            "--rate", "1000000", "--lookup-rate", "1000000", "--accounts-per-hour", "1000000"};
        if (GetParam() == Kind::memory) {
            a = std::make_unique<ServerProcess>(0, limits);
        } else {
            if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
            redis = std::make_unique<processes::RedisProcess>();
            std::vector<std::string> shared = limits;
            shared.insert(shared.end(), {"--redis", redis->address()});
            a = std::make_unique<ServerProcess>(0, shared);
            b = std::make_unique<ServerProcess>(0, shared);
        }
    }
    ServerProcess& second() { return b ? *b : *a; }
    // Greeted and signed in with a new name: the client and its token.
    static std::pair<std::unique_ptr<ProtocolClient>, std::string> player(int port, const std::string& name) {
        auto c = std::make_unique<ProtocolClient>(port);
        EXPECT_EQ(c->ask(R"({"type":"hello","version":1})")["type"], "welcome");
        const json in = c->ask(json{{"type", "signIn"}, {"name", name}}.dump());
        EXPECT_EQ(in["type"], "signedIn") << in;
        return {std::move(c), in.value("token", "")};
    }

    std::unique_ptr<processes::RedisProcess> redis;
    std::unique_ptr<ServerProcess> a, b;
};

// Frames run in both games until both have heard their records with `played` results against each other.
void untilRecorded(Game& ann, Game& bob, int played) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        bool both = true;
        for (Game* g : {&ann, &bob}) {
            g->ok("advance 0.2");
            const json r = g->state()["records"];
            both = both && r.is_object() && r["opponent"].is_object() &&
                   r["opponent"]["wins"].get<int>() + r["opponent"]["losses"].get<int>() == played;
        }
        if (both) return;
    }
    FAIL() << "the records did not come";
}

std::size_t results(Game& g) {
    std::size_t n = 0;
    for (const json& e : g.events("show"))
        n += e["name"] == "screenWon" || e["name"] == "screenLose";
    return n;
}

// Both tap the dice in turn until both have shown the result of match number `match`.
void playMatch(Game& ann, Game& bob, std::size_t match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        for (Game* g : {&ann, &bob}) {
            g->ok("advance 0.5");
            g->run("tap diceButton");
        }
        if (results(ann) == match && results(bob) == match) return;
    }
    FAIL() << "match " << match << " did not end";
}

// The winner's result card goes back to the main menu; the other game follows as its opponent leaves.
void backToTheMenu(Game& winner, Game& loser) {
    Game& w = winner.state()["shown"]["screenWon"].get<bool>() ? winner : loser;
    Game& l = &w == &winner ? loser : winner;
    w.ok("tap wonMenuButton");
    l.ok("until mode 2");
    w.ok("advance 1");
    l.ok("advance 1");
}

TEST_P(Records, TwoWholeMatchesGiveTwoResultsInBothRecordsAndTheHeadToHeadOnBothSidesAndReplayAsPlayed) {
    const std::filesystem::path annFolder = processes::makePreferencesFolder();
    Game ann(a->url(), "Ann", 11, annFolder), bob(second().url(), "Bob", 22);
    quickMatch(ann, bob, 1);
    confirmAndPickCoins(ann, bob, 3, 4);
    playMatch(ann, bob, 1);
    untilRecorded(ann, bob, 1);
    backToTheMenu(ann, bob);
    // The second match: the searching screen shows the head-to-head of the first.
    toBoards(ann, true);
    toBoards(bob, true);
    ann.ok("tap boardButton1");
    ann.ok("until online roomProgress");
    bob.ok("tap boardButton1");
    ann.ok("until shown buttonOk");
    bob.ok("until shown buttonOk");
    untilRecorded(ann, bob, 1);
    const json first = ann.state()["records"];
    const std::string h2h = "You " + std::to_string(first["opponent"]["wins"].get<int>()) + " \u2013 " +
                            std::to_string(first["opponent"]["losses"].get<int>()) + " Bob";
    EXPECT_EQ(ann.state()["labels"]["textHeadToHeadInSearching"], h2h);
    confirmAndPickCoins(bob, ann, 7, 8);
    playMatch(ann, bob, 2);
    untilRecorded(ann, bob, 2);

    const json annRec = ann.state()["records"], bobRec = bob.state()["records"];
    for (const json& r : {annRec, bobRec}) {
        EXPECT_EQ(r["wins"].get<int>() + r["losses"].get<int>(), 2) << r;
        EXPECT_EQ(r["unfinished"], 0) << r;
        EXPECT_EQ(r["opponent"]["wins"], r["wins"]) << "the only opponent: " << r;
        EXPECT_EQ(r["opponent"]["losses"], r["losses"]) << r;
    }
    EXPECT_EQ(annRec["wins"], bobRec["losses"]);
    EXPECT_EQ(annRec["losses"], bobRec["wins"]);
    const json labels = ann.state()["labels"];
    const int w = annRec["wins"], l = annRec["losses"];
    EXPECT_EQ(labels["textHeadToHeadInWon"],
              "You " + std::to_string(w) + " \u2013 " + std::to_string(l) + " Bob");
    backToTheMenu(ann, bob);
    const std::string record = std::to_string(w) + (w == 1 ? " win" : " wins") + " \u00b7 " +
                               std::to_string(l) + (l == 1 ? " loss" : " losses");
    EXPECT_EQ(ann.state()["labels"]["textRecordInMenu"], record);

    // Ann's matches as the server keeps them, and each replayed as it was played.
    const std::string token = tokenIn(annFolder);
    const auto [listed, list] = getWithToken(a->port(), "/matches", token);
    ASSERT_EQ(listed, 200) << list;
    ASSERT_EQ(list["matches"].size(), 2u);
    for (int match = 1; match <= 2; ++match) {
        const json& summary = list["matches"][2 - match]; // the latest first
        EXPECT_EQ(summary["status"], "recorded");
        EXPECT_EQ(summary["board"], 1);
        const auto [status, whole] =
            getWithToken(a->port(), "/matches/" + summary["matchId"].get<std::string>(), token);
        ASSERT_EQ(status, 200);
        const std::vector<Step> played = matchSteps(ann, "Ann", "Bob", match);
        ASSERT_GT(played.size(), 20u);
        const auto [code, lines] = replay(whole);
        EXPECT_EQ(code, 0) << (lines.empty() ? json() : lines.back());
        EXPECT_EQ(replaySteps(lines, whole), played) << "match " << match;
        if (match == 2) {
            // A record whose fifth roll lands elsewhere than the board takes it says so there and stops.
            json wrong = whole;
            wrong["rolls"][4]["cell"] = wrong["rolls"][4]["cell"].get<int>() == 50 ? 51 : 50;
            const auto [failed, told] = replay(wrong);
            EXPECT_EQ(failed, 1);
            ASSERT_FALSE(told.empty());
            EXPECT_NE(told.back().value("error", "").find("roll 5 of"), std::string::npos) << told.back();
            const std::vector<Step> partial = replaySteps(told, wrong);
            EXPECT_EQ(std::count_if(partial.begin(), partial.end(),
                                    [](const Step& s) { return std::get<0>(s) == "roll"; }),
                      5);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(annFolder, ec);
}

TEST_P(Records, TwoGamesThatEachClaimTheWinLeaveTheMatchDisputedAndOnlyItsPlayersReadIt) {
    auto [ann, annToken] = player(a->port(), "Ann");
    auto [bob, bobToken] = player(second().port(), "Bob");
    auto [cid, cidToken] = player(a->port(), "Cid");
    EXPECT_EQ(ann->ask(R"({"type":"quickMatch","variant":103})")["type"], "roomProgress");
    EXPECT_EQ(bob->ask(R"({"type":"quickMatch","variant":103})")["type"], "roomConnected");
    const json connected = ann->next();
    ASSERT_EQ(connected["type"], "roomConnected");
    const std::string room = connected["roomId"];
    auto claim = [&](ProtocolClient& c, int place) {
        c.say(json{{"type", "matchEnd"},
                   {"roomId", room},
                   {"end", "won"},
                   {"winner", place},
                   {"rolls", {{0, 6, "0.5", -1}, {0, 1, "0.25", 1}}}}
                  .dump());
    };
    claim(*ann, 0);
    EXPECT_EQ(ann->next()["status"], "waiting");
    claim(*bob, 1);
    EXPECT_EQ(bob->next()["status"], "disputed");
    EXPECT_EQ(ann->next()["status"], "disputed");
    claim(*bob, 1);
    EXPECT_EQ(bob->next()["code"], "not_in_room") << "one report a match";
    const json rec =
        ann->ask(json{{"type", "records"}, {"opponent", connected["participants"][1]["playerId"]}}.dump());
    EXPECT_EQ(rec["wins"], 0);
    EXPECT_EQ(rec["unfinished"], 1);
    EXPECT_EQ(rec["opponent"]["unfinished"], 1);

    const auto [status, match] = getWithToken(second().port(), "/matches/" + room, bobToken);
    ASSERT_EQ(status, 200) << match;
    EXPECT_EQ(match["status"], "disputed");
    EXPECT_TRUE(match["winner"].is_null());
    EXPECT_EQ(match["board"], 3);
    ASSERT_EQ(match["rolls"].size(), 2u);
    EXPECT_EQ(match["rolls"][1],
              (json{{"player", match["first"]}, {"roll", 1}, {"force", "0.25"}, {"cell", 1}}));
    const auto [listed, list] = getWithToken(a->port(), "/matches", annToken);
    EXPECT_EQ(listed, 200);
    EXPECT_EQ(list["matches"].size(), 1u);
    EXPECT_EQ(getWithToken(a->port(), "/matches/" + room, cidToken).first, 404) << "not Cid's";
    EXPECT_EQ(getWithToken(a->port(), "/matches/" + room, "").first, 401);
}

TEST_P(Records, ADeletedAccountsRecordsAndTokenAreGoneOnEveryServer) {
    std::string annToken;
    auto [bob, bobToken] = player(second().port(), "Bob");
    {
        auto [ann, token] = player(a->port(), "Ann");
        annToken = token;
        EXPECT_EQ(ann->ask(R"({"type":"quickMatch","variant":104})")["type"], "roomProgress");
        EXPECT_EQ(bob->ask(R"({"type":"quickMatch","variant":104})")["type"], "roomConnected");
        const std::string room = ann->next()["roomId"];
        const std::string report = json{
            {"type", "matchEnd"},
            {"roomId", room},
            {"end", "won"},
            {"winner", 0},
            {"rolls", json::array()}}.dump();
        // One after the other: the two connections' requests may reach the server in either order.
        ann->say(report);
        EXPECT_EQ(ann->next()["status"], "waiting");
        bob->say(report);
        EXPECT_EQ(bob->next()["status"], "recorded");
        EXPECT_EQ(ann->next()["status"], "recorded");
    }
    // Ann's game, with her token, signs out and deletes the account from the sign-in screen.
    const std::filesystem::path folder = processes::makePreferencesFolder();
    std::ofstream(folder / "online-token") << annToken << "\nAnn\n";
    {
        Game ann(a->url(), "", 11, folder);
        signIn(ann);
        for (int i = 0; i < 100 && ann.state()["records"].is_null(); ++i)
            ann.ok("advance 0.1");
        EXPECT_EQ(ann.state()["records"]["wins"], 1);
        ann.ok("tap buttonSignOut");
        ann.ok("advance 1");
        ann.ok("tap buttonSignIn");
        ASSERT_EQ(ann.state()["platformScreen"], "signIn");
        EXPECT_TRUE(ann.run("deleteaccount").back().contains("error")) << "only once confirmed";
        ann.ok("deleteaccount confirm");
        ann.ok("until online accountDeleted");
        EXPECT_FALSE(std::filesystem::exists(folder / "online-token"));
        EXPECT_TRUE(ann.state()["records"].is_null());
        EXPECT_EQ(ann.state()["platformScreen"], "signIn") << "a new account may be made";
    }
    // What Bob heard meanwhile (Ann's connection gone) comes before the answer.
    bob->say(R"({"type":"records"})");
    json mine = bob->next();
    while (mine["type"] != "records")
        mine = bob->next();
    EXPECT_EQ(mine["losses"], 1) << "Bob keeps his own counts";
    EXPECT_EQ(getWithToken(second().port(), "/matches", annToken).first, 401);
    EXPECT_EQ(getWithToken(second().port(), "/matches", bobToken).second["matches"].size(), 1u);
    ProtocolClient again(second().port());
    again.ask(R"({"type":"hello","version":2})");
    EXPECT_EQ(again.ask(json{{"type", "signIn"}, {"token", annToken}}.dump())["code"], "unknown_token");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// An invitation link made on one server is taken on another: its taker challenges its maker, who hears the
// challenge as their link's and accepts; the code is refused once used, and a player makes ten an hour.
TEST_P(Records, AnInvitationLinkIsTakenOnceOnAnyServerAndMadeTenTimesAnHour) {
    auto [ann, annToken] = player(a->port(), "Ann");
    auto [bea, beaToken] = player(second().port(), "Bea");
    auto [cid, cidToken] = player(second().port(), "Cid");
    const json link = ann->ask(R"({"type":"inviteLink","variant":203})");
    ASSERT_EQ(link["type"], "inviteLink") << link;
    const std::string code = link["code"];
    EXPECT_EQ(code.size(), 32u);
    EXPECT_EQ(link["url"], "http://127.0.0.1:" + std::to_string(a->port()) + "/?invite=" + code);
    EXPECT_EQ(link["expiresIn"], 3600);

    EXPECT_EQ(bea->ask(json{{"type", "redeemInvite"}, {"code", code}}.dump())["type"], "roomProgress");
    const json card = ann->next();
    ASSERT_EQ(card["type"], "invitation") << card;
    EXPECT_EQ(card["link"], true);
    EXPECT_EQ(card["variant"], 203);
    EXPECT_EQ(card["from"]["name"], "Bea");
    EXPECT_EQ(ann->ask(json{{"type", "accept"}, {"invitationId", card["invitationId"]}}.dump())["type"],
              "roomConnected");
    EXPECT_EQ(bea->next()["type"], "roomConnected");

    const struct {
        std::string code, error;
    } refused[] = {{code, "invite_used"},
                   {std::string(32, 'a'), "unknown_invite"},
                   {"../" + code.substr(3), "bad_request"},
                   {code + "0", "bad_request"}};
    for (const auto& r : refused) {
        const json answer = cid->ask(json{{"type", "redeemInvite"}, {"code", r.code}}.dump());
        EXPECT_EQ(answer["code"], r.error) << r.code << ": " << answer;
    }
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(ann->ask(R"({"type":"inviteLink","variant":101})")["type"], "inviteLink") << i;
    EXPECT_EQ(ann->ask(R"({"type":"inviteLink","variant":101})")["code"], "too_many_links");
    EXPECT_EQ(cid->ask(R"({"type":"inviteLink","variant":101})")["type"], "inviteLink") << "per player";
}

// The invitation screen's "Invite with a link" in Ann's game gives the link to share, and Ann waits for its
// taker on the searching screen. Bea, who has never played, opens the game with the link on the other
// server: her game asks her name, signs in, and takes her into Ann's room on Ann's board with no card on
// either side; they play the match to its end. The link is then used, and says so to the next one.
TEST_P(Records, AFriendWhoOpensTheLinkJoinsItsMakersChallengeWithoutACardAndTheyPlayItToTheEnd) {
    Game ann(a->url(), "Ann", 11);
    signIn(ann);
    toBoards(ann, false);
    ann.ok("tap boardButton2");
    ASSERT_EQ(ann.state()["platformScreen"], "invitation");
    ann.ok("invitelink");
    ann.ok("until online inviteLink");
    std::string url;
    for (const json& e : ann.events("online"))
        if (e.value("what", "") == "inviteLink") url = e["url"];
    const std::string prefix = "http://127.0.0.1:" + std::to_string(a->port()) + "/?invite=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    ann.ok("until shown screenPlayerSearching");
    EXPECT_EQ(ann.state()["platformScreen"], "none") << "the link is the pick";

    Game bea(second().url(), "", 22, {}, {"--invite", url});
    bea.ok("signin Bea");
    bea.ok("until toast SignIn Successful!");
    // Past the logo and splash her game asks to join; the network's answers come when they come, so the
    // test waits for the room's screen in real time rather than for a count of virtual seconds.
    bea.ok("until shown screenPlayerSearching");
    ann.ok("until shown buttonOk");
    bea.ok("until shown buttonOk");
    EXPECT_EQ(bea.state()["match"]["selectedBoardIndex"], 2) << "the maker's board";
    confirmAndPickCoins(ann, bea, 3, 4);
    playToTheEnd(ann, bea);
    for (Game* g : {&ann, &bea})
        for (const json& e : g->events("show"))
            EXPECT_NE(e["name"], "screenInvitation") << g->name() << ": no card to accept";

    Game cid(a->url(), "Cid", 33, {}, {"--invite", "kestrune://invite?invite=" + url.substr(prefix.size())});
    cid.ok("until online inviteRefused");
    EXPECT_EQ(cid.events("online").back()["text"], "This invitation link was used already.");
}

// A link that cannot be taken says why in the player's words, and the game stays at the main menu: one past
// its time, one whose maker has left the searching screen, one whose maker has gone offline.
TEST(InvitationLinks, ALinkThatCannotBeTakenSaysWhyAndTheGameStaysAtTheMainMenu) {
    const std::vector<std::string> limits = {"--rate", "1000000", "--accounts-per-hour", "1000000"};
    std::vector<std::string> expiring = limits;
    expiring.insert(expiring.end(), {"--invite-link-seconds", "0"});
    ServerProcess server(0, limits), past(0, expiring);
    // A maker signed in on protocol version 3, waiting for the taker of its new link; then `then`.
    std::vector<std::unique_ptr<ProtocolClient>> makers;
    auto linkOf = [&](ServerProcess& at, const std::string& name, const char* then, const char* answer) {
        auto& maker = makers.emplace_back(std::make_unique<ProtocolClient>(at.port()));
        maker->ask(R"({"type":"hello","version":3})");
        EXPECT_EQ(maker->ask(json{{"type", "signIn"}, {"name", name}}.dump())["type"], "signedIn");
        const json link = maker->ask(R"({"type":"inviteLink","variant":201,"wait":true})");
        EXPECT_EQ(maker->next()["type"], "roomProgress") << name << " waits";
        if (then) {
            EXPECT_EQ(maker->ask(then)["type"], answer) << name;
        }
        return link.value("url", "");
    };
    const struct {
        ServerProcess& at;
        std::string url, text;
    } cases[] = {
        {past, linkOf(past, "Ann", nullptr, nullptr), "This invitation link has expired."},
        {server, linkOf(server, "Bob", R"({"type":"leaveRoom"})", "leftRoom"),
         "Bob is no longer waiting for you. Ask for a new link."},
        {server, linkOf(server, "Cid", R"({"type":"signOut"})", "signedOut"),
         "Cid is offline now. Ask for a new link."},
    };
    int seed = 40;
    for (const auto& c : cases) {
        Game taker(c.at.url(), "Dee", ++seed, {}, {"--invite", c.url});
        taker.ok("until online inviteRefused");
        EXPECT_EQ(taker.events("online").back()["text"], c.text) << c.url;
        taker.ok("advance 8");
        const json state = taker.state();
        EXPECT_EQ(state["GAME_MODE"], 2) << c.text;
        EXPECT_EQ(state["isSigned"], true) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, Records, ::testing::Values(Kind::memory, Kind::redis),
                         [](const auto& info) { return info.param == Kind::memory ? "Memory" : "Redis"; });

} // namespace
} // namespace kestrune::online_test
