// The server's protocol without a network: every request checked, sign-in and tokens, quick match, challenges
// and invitations, rooms and relay, what a connection that goes away leaves behind, and the server's bounds:
// the presence page, the rate of lookups, the deadlines of hello and sign-in, new accounts per address and
// the expiry of unused accounts.
#include "Lobby.hpp"
#include "Crypto.hpp"
#include "MemoryStore.hpp"
#include "services/OnlineProtocol.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kestrune::server {
namespace {

using nlohmann::json;

// Stands in for the network. Messages are kept per connection in the order the lobby hands them
// over, and a close is kept with its reason, so a test can look at both after each call. The
// delivery flag is dropped.
struct RecordingOutbox : Outbox {
    std::map<ConnectionId, std::vector<json>> got;
    std::map<ConnectionId, std::string> closed;
    void deliver(ConnectionId s, const json& m, bool) override { got[s].push_back(m); }
    void close(ConnectionId s, const std::string& why) override { closed[s] = why; }
};

// The server's defaults, but as many new accounts from one address as the tests make.
LobbyOptions testOptions() {
    LobbyOptions o;
    o.publicUrl = "http://127.0.0.1:1";
    o.accountsPerHour = 1e6;
    return o;
}

// The lobby is built from the store and the outbox, and members are constructed in the order they
// are declared, so both must stay above it.
class LobbyTest : public ::testing::Test {
  protected:
    MemoryStore store;
    RecordingOutbox out;
    Lobby lobby{store, out, testOptions()};
    // The tests' own clock in seconds. It moves only in raw(); a test that calls lobby.received
    // itself passes its own times and leaves this one where it was.
    double now = 0;

    // Opens a connection and says hello, leaving it greeted but signed out. A test that needs a
    // connection before hello, or with another version, calls lobby.opened directly.
    ConnectionId connect(ConnectionId s) {
        lobby.opened(s);
        request(s, {{"type", "hello"}, {"version", online::protocolVersion}});
        EXPECT_EQ(last(s)["type"], "welcome");
        return s;
    }
    void request(ConnectionId s, const json& j) { raw(s, j.dump()); }
    // Takes text rather than JSON, so that input that does not parse can be sent as well. Each
    // request comes 0.1 s after the one before; sent all at one moment, a long run of them would
    // meet the request limit.
    void raw(ConnectionId s, const std::string& text) {
        now += 0.1;
        lobby.received(s, text, now);
    }
    // Gives a copy, so a reply held by a test stays the same when later ones arrive. With nothing
    // received it is a null value, whose missing fields compare unequal instead of ending the test
    // run.
    json last(ConnectionId s) { return out.got[s].empty() ? json() : out.got[s].back(); }
    // Signs a new player in by name; its identifier.
    std::string signIn(ConnectionId s, const std::string& name) {
        // Expects signedIn to be the last message, which holds for a new account. A player with an
        // invitation waiting gets that after signedIn, so such a sign-in is written out in its
        // test.
        connect(s);
        request(s, {{"type", "signIn"}, {"name", name}});
        EXPECT_EQ(last(s)["type"], "signedIn") << last(s);
        return last(s)["playerId"];
    }
    // The types of all messages since the connection's first, in order, for tests where the
    // sequence matters and not just the last reply.
    std::vector<std::string> types(ConnectionId s) {
        std::vector<std::string> t;
        for (const json& m : out.got[s])
            t.push_back(m["type"]);
        return t;
    }
};

TEST_F(LobbyTest, MalformedOversizedAndOutOfOrderRequestsGetAClearError) {
    // Each row names the state the connection is brought to before its text is sent. The oversized
    // row has padding that alone is as long as the limit, so the whole request is surely above it.
    // The unknown token has the full 64 characters, so it passes the check that stops the short
    // one.
    const struct {
        const char* what;
        std::string text;
        bool greeted, signedIn;
        // The code expected also fixes the order of the checks: a send with bad base64 gets
        // bad_request even outside a room, where a well-formed one gets not_in_room.
        const char* code;
    } cases[] = {
        {"not JSON", "{nope", true, true, "malformed"},
        {"not an object", "[1,2]", true, true, "malformed"},
        {"no type", R"({"name":"x"})", true, true, "malformed"},
        {"a type that is not text", R"({"type":7})", true, true, "malformed"},
        {"an id that is an object", R"({"type":"presence","id":{}})", true, true, "malformed"},
        {"unknown type", R"({"type":"teleport"})", true, true, "unknown_type"},
        {"oversized", R"({"type":"presence","pad":")" + std::string(online::maxRequestBytes, 'x') + "\"}",
         true, true, "too_large"},
        {"sign-in before hello", R"({"type":"signIn","name":"Ann"})", false, false, "out_of_order"},
        {"hello twice", R"({"type":"hello","version":1})", true, false, "out_of_order"},
        {"sign-in twice", R"({"type":"signIn","name":"Ann"})", true, true, "out_of_order"},
        {"presence signed out", R"({"type":"presence"})", true, false, "not_signed_in"},
        {"search signed out", R"({"type":"search","name":"Bob"})", true, false, "not_signed_in"},
        {"send signed out", R"({"type":"send","to":"r1-a","reliable":true,"data":""})", true, false,
         "not_signed_in"},
        {"sign-in with name and token", R"({"type":"signIn","name":"A","token":"00"})", true, false,
         "bad_request"},
        {"empty name", R"({"type":"signIn","name":""})", true, false, "bad_request"},
        {"blank name", R"({"type":"signIn","name":"   "})", true, false, "bad_request"},
        {"control character in a name", "{\"type\":\"signIn\",\"name\":\"A\\u0007\"}", true, false,
         "bad_request"},
        {"long name", R"({"type":"signIn","name":")" + std::string(online::maxNameBytes + 1, 'n') + "\"}",
         true, false, "bad_request"},
        {"short token", R"({"type":"signIn","token":"abc"})", true, false, "bad_request"},
        {"unknown token", R"({"type":"signIn","token":")" + std::string(64, 'a') + "\"}", true, false,
         "unknown_token"},
        {"quick match without variant", R"({"type":"quickMatch"})", true, true, "bad_request"},
        {"quick match with a negative variant", R"({"type":"quickMatch","variant":-1})", true, true,
         "bad_request"},
        {"quick match with a fractional variant", R"({"type":"quickMatch","variant":1.5})", true, true,
         "bad_request"},
        {"challenge without anyone", R"({"type":"challenge","variant":202})", true, true, "bad_request"},
        {"send outside a room", R"({"type":"send","to":"r1-a","reliable":true,"data":"QQA="})", true, true,
         "not_in_room"},
        {"send with bad base64", R"({"type":"send","to":"r1-a","reliable":true,"data":"Q?=="})", true, true,
         "bad_request"},
        {"send with no reliable flag", R"({"type":"send","to":"r1-a","data":"QQA="})", true, true,
         "bad_request"},
        {"decline of nothing", R"({"type":"decline","invitationId":"i9"})", true, true, "no_such_invitation"},
    };
    // Every case has a connection of its own, from 101 up, so a hello or sign-in from one row
    // cannot change the answer to the next.
    ConnectionId s = 100;
    for (const auto& c : cases) {
        ++s;
        lobby.opened(s);
        if (c.greeted) request(s, {{"type", "hello"}, {"version", online::protocolVersion}});
        // All these sign-ins use one name. Names are not unique, so each makes another account.
        if (c.signedIn) request(s, {{"type", "signIn"}, {"name", "Someone"}});
        raw(s, c.text);
        const json e = last(s);
        EXPECT_EQ(e["type"], "error") << c.what << ": " << e;
        EXPECT_EQ(e["code"], c.code) << c.what << ": " << e;
        // The code is compared exactly, since clients can act on it; of the message only that
        // there is one, so its wording is free to change.
        EXPECT_FALSE(e.value("message", "").empty()) << c.what;
    }
}

TEST_F(LobbyTest, AnErrorEchoesTheRequestsIdAndAWrongVersionClosesTheConnection) {
    connect(1);
    // Presence before sign-in is refused, which makes it a handy way to get an error that carries
    // an id.
    request(1, {{"type", "presence"}, {"id", 42}});
    EXPECT_EQ(last(1)["id"], 42);
    // Not through connect(), which expects a welcome.
    lobby.opened(2);
    request(2, {{"type", "hello"}, {"version", online::protocolVersion + 1}});
    // The error must be delivered as well as the connection closed, so that the client learns the
    // reason.
    EXPECT_EQ(last(2)["code"], "unsupported_version");
    EXPECT_EQ(out.closed.count(2), 1u);
}

TEST_F(LobbyTest, TheFirstSignInGivesATokenThatIsStoredHashedAndSignsInLater) {
    const std::string id = signIn(1, "Ann");
    // Kept now, because the token is sent only in this reply and last(1) soon becomes signedOut.
    const json first = last(1);
    const std::string token = first["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(first["imageUrl"], "http://127.0.0.1:1/avatars/" + id + ".bmp");
    const auto account = store.account(id);
    ASSERT_TRUE(account);
    EXPECT_NE(account->tokenHash, token);
    // A SHA-256 digest in hex is 64 characters long, just like the token, so the length could not
    // tell which of the two was stored. Hence both comparisons: not the token itself, but its
    // hash.
    EXPECT_EQ(account->tokenHash, sha256Hex(token));
    // Signed out, then in again with the token on a new connection: the same player, and no new token.
    request(1, {{"type", "signOut"}});
    EXPECT_EQ(last(1)["type"], "signedOut");
    connect(2);
    request(2, {{"type", "signIn"}, {"token", token}});
    EXPECT_EQ(last(2)["type"], "signedIn");
    EXPECT_EQ(last(2)["playerId"], id);
    EXPECT_EQ(last(2)["name"], "Ann");
    // The server holds only the hash and has no token to repeat; the client goes on using the one
    // it has.
    EXPECT_FALSE(last(2).contains("token"));
    // The same token on a third connection signs the second one out.
    connect(3);
    request(3, {{"type", "signIn"}, {"token", token}});
    EXPECT_EQ(last(2)["type"], "signedOut");
    // The store must point to the newest connection, or messages for this player would go to the
    // one just signed out.
    EXPECT_EQ(store.connectionOf(id), ConnectionId{3});
}

TEST_F(LobbyTest, PresenceListsWhoElseIsOnline) {
    signIn(1, "Ann");
    const std::string bob = signIn(2, "Bob");
    request(1, {{"type", "presence"}});
    ASSERT_EQ(last(1)["players"].size(), 1u);
    EXPECT_EQ(last(1)["players"][0]["name"], "Bob");
    EXPECT_EQ(last(1)["players"][0]["playerId"], bob);
    EXPECT_EQ(last(1)["players"][0]["imageUrl"], lobby.avatarUrl(bob));
    // The count leaves out the asker, as the list does: Ann and Bob are signed in, and Ann is told
    // 1.
    EXPECT_EQ(last(1)["online"], 1);
    lobby.closed(2);
    request(1, {{"type", "presence"}});
    EXPECT_EQ(last(1)["type"], "presence");
    EXPECT_TRUE(last(1)["players"].empty());
    EXPECT_EQ(last(1)["online"], 0);
}

TEST_F(LobbyTest, PresenceIsAPageWithThePlayersMetLatelyFirstThenOthersInTheOrderTheyCameOnline) {
    // The empty first entry makes ids[s] the player on connection s, as connections are counted
    // from 1.
    std::vector<std::string> ids{""}; // by connection
    for (ConnectionId s = 1; s <= 80; ++s)
        ids.push_back(signIn(s, "Player" + std::to_string(s)));
    // Ann (1) played 70, was challenged by 75, challenged 78, and played 79, who has gone since.
    request(1, {{"type", "quickMatch"}, {"variant", 100}});
    request(70, {{"type", "quickMatch"}, {"variant", 100}});
    request(1, {{"type", "leaveRoom"}});
    // A challenge counts as a meeting although nobody accepts it, and in both directions: 75
    // challenges Ann here, and Ann challenges 78 below. Leaving right after withdraws it.
    request(75, {{"type", "challenge"}, {"to", ids[1]}, {"variant", 201}});
    request(75, {{"type", "leaveRoom"}});
    request(1, {{"type", "challenge"}, {"to", ids[78]}, {"variant", 201}});
    request(1, {{"type", "leaveRoom"}});
    request(1, {{"type", "quickMatch"}, {"variant", 100}});
    request(79, {{"type", "quickMatch"}, {"variant", 100}});
    request(1, {{"type", "leaveRoom"}});
    // 79 is the player Ann met last and would head the page, so this shows that having met does
    // not bring in someone who is offline.
    lobby.closed(79);
    request(1, {{"type", "presence"}});
    const json page = last(1);
    ASSERT_EQ(page["type"], "presence");
    ASSERT_EQ(page["players"].size(), 50u);
    // Of 80 players, Ann herself and 79, who has gone, are not counted. The total is that of
    // everyone online, not of the 50 on the page.
    EXPECT_EQ(page["online"], 78);
    // Those met come newest first: 78, then 75, then 70.
    std::vector<std::string> want{ids[78], ids[75], ids[70]};
    // The three met leave 47 places, which go to connections 2 to 48 in the order they signed in.
    for (std::size_t s = 2; want.size() < 50; ++s)
        if (s != 70 && s != 75 && s != 78) want.push_back(ids[s]);
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(page["players"][i]["playerId"], want[i]) << i;
    // A page costs its players, not the players online: well under the client's read limit.
    EXPECT_LT(page.dump().size(), 50u * 150);
}

TEST_F(LobbyTest, PresenceAndSearchHaveARateOfTheirOwnWithAClearCode) {
    signIn(1, "Ann");
    signIn(2, "Bob");
    // The fixture changes only the address and the account limit, so default options hold the same
    // lookup rates as the lobby under test.
    const LobbyOptions defaults;
    // One fixed moment for everything up to the refusals, so that no lookup is regained in
    // between.
    const double at = now + 1;
    // Searches and presence requests take turns and together use up one burst, which shows that
    // they draw on the same allowance.
    for (int i = 0; i < defaults.lookupsBurst; ++i) {
        lobby.received(1, i % 2 ? R"({"type":"presence"})" : R"({"type":"search","name":"Bob"})", at);
        EXPECT_NE(last(1)["type"], "error") << i << ": " << last(1);
    }
    lobby.received(1, R"({"type":"presence","id":7})", at);
    EXPECT_EQ(last(1)["code"], "lookup_rate_limited");
    EXPECT_EQ(last(1)["id"], 7);
    lobby.received(1, R"({"type":"search","name":"Bob"})", at);
    EXPECT_EQ(last(1)["code"], "lookup_rate_limited");
    // Other requests are not held back, and lookups come back with time.
    lobby.received(1, R"({"type":"quickMatch","variant":100})", at);
    EXPECT_EQ(last(1)["type"], "roomProgress");
    // One lookup's share of time after the burst ran out, exactly one is allowed again. The two
    // refused above must not have cost anything, or this would still be too early.
    lobby.received(1, R"({"type":"presence"})", at + 1 / defaults.lookupsPerSecond);
    EXPECT_EQ(last(1)["type"], "presence");
}

TEST_F(LobbyTest, AConnectionThatSaysNoHelloOrDoesNotSignInInTimeIsClosed) {
    // The fixture leaves the deadlines at their defaults. The steps below need the sign-in
    // deadline to be later than the one for hello.
    const LobbyOptions d;
    lobby.opened(1, "10.0.0.1", 100); // says nothing
    lobby.opened(2, "10.0.0.1", 100); // says hello, never signs in
    lobby.received(2, R"({"type":"hello","version":1})", 101);
    lobby.opened(3, "10.0.0.1", 100); // signs in
    lobby.received(3, R"({"type":"hello","version":1})", 101);
    lobby.received(3, R"({"type":"signIn","name":"Ann"})", 102);
    const std::string token = last(3)["token"];
    lobby.tick(100 + d.helloSeconds - 0.5);
    EXPECT_TRUE(out.closed.empty());
    // The deadline itself already counts as late: half a second before it nothing is closed, at it
    // the silent connection is. Connection 2 has said hello and now has only the sign-in deadline
    // ahead.
    lobby.tick(100 + d.helloSeconds);
    EXPECT_EQ(out.closed.count(1), 1u);
    EXPECT_EQ(last(1)["code"], "timeout");
    EXPECT_EQ(out.closed.count(2), 0u);
    lobby.tick(100 + d.signInSeconds - 0.5);
    EXPECT_EQ(out.closed.count(2), 0u);
    // Counted from the opening at 100 and not from the hello at 101, so a late hello gains no
    // time.
    lobby.tick(100 + d.signInSeconds);
    EXPECT_EQ(out.closed.count(2), 1u);
    EXPECT_EQ(last(2)["code"], "timeout");
    // Far past both deadlines; signing in must have lifted them for connection 3.
    lobby.tick(10000);
    EXPECT_EQ(out.closed.count(3), 0u) << "a signed-in player stays";
    // Signed out, or signed in elsewhere: the time to sign in starts again.
    lobby.received(3, R"({"type":"signOut"})", 10000);
    lobby.tick(10000 + d.signInSeconds - 0.5);
    EXPECT_EQ(out.closed.count(3), 0u);
    lobby.tick(10000 + d.signInSeconds);
    EXPECT_EQ(out.closed.count(3), 1u);
    lobby.opened(4, "10.0.0.1", 20000);
    lobby.received(4, R"({"type":"hello","version":1})", 20000);
    // The token was taken from connection 3 early on, as its later replies no longer carry one.
    lobby.received(4, json{{"type", "signIn"}, {"token", token}}.dump(), 20000);
    lobby.opened(5, "10.0.0.1", 20000);
    lobby.received(5, R"({"type":"hello","version":1})", 20000);
    lobby.received(5, json{{"type", "signIn"}, {"token", token}}.dump(), 20001);
    // Being replaced leaves connection 4 open but signed out. Its new deadline runs from 20001,
    // when 5 took over, and not from its own opening or sign-in at 20000.
    EXPECT_EQ(last(4)["reason"], "signed in elsewhere");
    lobby.tick(20001 + d.signInSeconds - 0.5);
    EXPECT_EQ(out.closed.count(4), 0u);
    lobby.tick(20001 + d.signInSeconds);
    EXPECT_EQ(out.closed.count(4), 1u);
    EXPECT_EQ(out.closed.count(5), 0u);
    // A connection that went is forgotten with its deadline.
    lobby.opened(6, "10.0.0.1", 30000);
    lobby.closed(6);
    // Long after any deadline of connection 6: had it been left on the list, it would be closed a
    // second time here.
    lobby.tick(40000);
    EXPECT_EQ(out.closed.count(6), 0u);
}

// Without the fixture, whose options lift the very limit that is tested here.
TEST(LobbyLimits, NewAccountsAreBoundedPerAddressButSigningInWithATokenIsNot) {
    MemoryStore store;
    RecordingOutbox out;
    LobbyOptions o;
    o.publicUrl = "http://127.0.0.1:1";
    Lobby lobby(store, out, o);
    double now = 0;
    ConnectionId next = 1;
    // A new connection from the address that signs in.
    auto signIn = [&](const std::string& address, const json& how) {
        const ConnectionId s = next++;
        lobby.opened(s, address, now);
        lobby.received(s, R"({"type":"hello","version":1})", now);
        json req = how;
        req["type"] = "signIn";
        lobby.received(s, req.dump(), now);
        return s;
    };
    std::string token;
    // A whole hour's number of accounts can be made at one moment; only the next one is refused.
    for (int i = 0; i < o.accountsPerHour; ++i) {
        const ConnectionId s = signIn("127.0.0.1", {{"name", "Ann"}});
        ASSERT_EQ(out.got[s].back()["type"], "signedIn") << i;
        token = out.got[s].back()["token"];
    }
    ConnectionId s = signIn("127.0.0.1", {{"name", "Ann"}});
    EXPECT_EQ(out.got[s].back()["code"], "too_many_accounts");
    EXPECT_EQ(out.closed.count(s), 1u) << "closed, so that a waiting client hears its sign-in failed";
    // The refused sign-in must not have left an account behind.
    EXPECT_EQ(store.accountsNamed("Ann", 100).size(), static_cast<std::size_t>(o.accountsPerHour));
    // The address has nothing left at this point, so this passes only because a known token makes
    // no new account. It takes the player over from the connection that created it.
    s = signIn("127.0.0.1", {{"token", token}});
    EXPECT_EQ(out.got[s].back()["type"], "signedIn");
    s = signIn("192.0.2.7", {{"name", "Ann"}});
    EXPECT_EQ(out.got[s].back()["type"], "signedIn") << "another address";
    // One more an hour's share later.
    now += 3600 / o.accountsPerHour;
    lobby.tick(now);
    s = signIn("127.0.0.1", {{"name", "Ann"}});
    EXPECT_EQ(out.got[s].back()["type"], "signedIn");
    s = signIn("127.0.0.1", {{"name", "Ann"}});
    EXPECT_EQ(out.got[s].back()["code"], "too_many_accounts");
    // A bucket that has filled up again is forgotten, and starts full.
    now += 3600;
    lobby.tick(now);
    for (int i = 0; i < o.accountsPerHour; ++i) {
        s = signIn("127.0.0.1", {{"name", "Bob"}});
        EXPECT_EQ(out.got[s].back()["type"], "signedIn") << i;
    }
}

TEST(LobbyLimits, UnusedAccountsExpireButNeverOneSignedInOrInvited) {
    MemoryStore store;
    RecordingOutbox out;
    LobbyOptions o;
    o.publicUrl = "http://127.0.0.1:1";
    o.accountUnusedSeconds = 1000;
    // Keeps the sign-in deadline out of this test. Bob's connection stays signed out for a
    // thousand seconds and would otherwise be closed on the way.
    o.signInSeconds = 1e9;
    Lobby lobby(store, out, o);
    auto signIn = [&](ConnectionId s, const std::string& name, double at) {
        lobby.opened(s, "10.0.0.1", at);
        lobby.received(s, R"({"type":"hello","version":1})", at);
        lobby.received(s, json{{"type", "signIn"}, {"name", name}}.dump(), at);
        return out.got[s].back();
    };
    const json ann = signIn(1, "Ann", 0);
    const json bob = signIn(2, "Bob", 0);
    const json cid = signIn(3, "Cid", 0);
    // The unused time runs from the sign-out and not from the sign-in at 0: Bob's account must
    // still be there at 1009 and go at 1010.
    lobby.received(2, R"({"type":"signOut"})", 10);
    // Cid goes away right after Bob signs out, so by 1010 it is the waiting invitation that sets
    // the two apart.
    lobby.closed(3); // Cid goes; Ann challenges him while he is away
    lobby.received(1, json{{"type", "challenge"}, {"to", cid["playerId"]}, {"variant", 201}}.dump(), 20);
    lobby.tick(1009);
    EXPECT_TRUE(store.account(bob["playerId"])) << "not yet";
    lobby.tick(1010);
    EXPECT_FALSE(store.account(bob["playerId"]));
    // Ann's account is older than the limit too, but one that is signed in is not unused, however
    // long ago the sign-in was.
    EXPECT_TRUE(store.account(ann["playerId"])) << "signed in";
    EXPECT_TRUE(store.account(cid["playerId"])) << "invited";
    // Bob's token is no longer known, nor his name; Cid signs in and gets his invitation.
    lobby.opened(4, "10.0.0.1", 1020);
    lobby.received(4, R"({"type":"hello","version":1})", 1020);
    lobby.received(4, json{{"type", "signIn"}, {"token", bob["token"]}}.dump(), 1020);
    EXPECT_EQ(out.got[4].back()["code"], "unknown_token");
    lobby.received(1, R"({"type":"search","name":"Bob"})", 1020);
    EXPECT_TRUE(out.got[1].back()["players"].empty());
    // The same connection may try again after an unknown token. The invitation follows signedIn,
    // so it is the last message.
    lobby.received(4, json{{"type", "signIn"}, {"token", cid["token"]}}.dump(), 1021);
    EXPECT_EQ(out.got[4].back()["type"], "invitation");
}

TEST_F(LobbyTest, ASearchFindsEveryAccountOfThatNameOnlineOrNotButNeverTheAsker) {
    signIn(1, "Ann");
    const std::string bob = signIn(2, "Bob");
    // Differs from the first only in case: a second account, not the same player, and found by the
    // same search.
    const std::string otherBob = signIn(3, "bob");
    signIn(4, "Bobby");
    lobby.closed(2); // the first Bob is offline now
    request(1, {{"type", "search"}, {"name", "BOB"}});
    json r = last(1);
    EXPECT_EQ(r["type"], "searchResult");
    EXPECT_EQ(r["name"], "BOB");
    // Bobby is missing, so the whole name has to match and not just its beginning.
    ASSERT_EQ(r["players"].size(), 2u);
    // The Bob who is offline stands before the one who is online, so the list is not sorted by
    // presence.
    EXPECT_EQ(r["players"][0]["playerId"], bob);
    EXPECT_FALSE(r["players"][0]["online"]);
    EXPECT_EQ(r["players"][1]["playerId"], otherBob);
    EXPECT_TRUE(r["players"][1]["online"]);
    EXPECT_EQ(r["players"][1]["imageUrl"], lobby.avatarUrl(otherBob));
    request(3, {{"type", "search"}, {"name", "bob"}});
    ASSERT_EQ(last(3)["players"].size(), 1u); // never the one who asks
    request(1, {{"type", "search"}, {"name", "Ann"}});
    // Nobody found is an empty result and not an error, even when the only match is the asker.
    EXPECT_TRUE(last(1)["players"].empty());
    const struct {
        const char* what;
        json request;
    } bad[] = {{"no name", {{"type", "search"}}},
               {"a name that is no text", {{"type", "search"}, {"name", 3}}},
               {"a blank name", {{"type", "search"}, {"name", "  "}}},
               {"a long name", {{"type", "search"}, {"name", std::string(online::maxNameBytes + 1, 'b')}}}};
    for (const auto& c : bad) {
        request(1, c.request);
        EXPECT_EQ(last(1)["code"], "bad_request") << c.what;
    }
}

TEST_F(LobbyTest, ASearchIsCutAtItsLimit) {
    // The asker is left out, so 24 accounts match, which is more than the 20 that are sent.
    for (ConnectionId s = 1; s <= 25; ++s)
        signIn(s, "Sam");
    request(1, {{"type", "search"}, {"name", "sam"}});
    EXPECT_EQ(last(1)["players"].size(), 20u);
}

TEST_F(LobbyTest, QuickMatchPairsOnlyEqualVariantsFirstComeFirstServed) {
    const std::string ann = signIn(1, "Ann"), bob = signIn(2, "Bob"), cid = signIn(3, "Cid");
    request(1, {{"type", "quickMatch"}, {"variant", 102}});
    EXPECT_EQ(last(1)["type"], "roomProgress");
    request(2, {{"type", "quickMatch"}, {"variant", 103}});
    EXPECT_EQ(last(2)["type"], "roomProgress"); // a different board: no pair
    // The refusal must not cost Ann her place: it is her first search that Cid is paired with
    // below.
    request(1, {{"type", "quickMatch"}, {"variant", 102}});
    EXPECT_EQ(last(1)["code"], "out_of_order"); // already searching
    request(3, {{"type", "quickMatch"}, {"variant", 102}});
    const json a = last(1), c = last(3);
    ASSERT_EQ(a["type"], "roomConnected");
    ASSERT_EQ(c["type"], "roomConnected");
    // Each side finds itself in the shared list by its own "you", so both must get the list in the
    // same order.
    EXPECT_EQ(a["participants"], c["participants"]);  // the same order on both sides
    EXPECT_EQ(a["participants"][0]["playerId"], ann); // who waited comes first
    EXPECT_EQ(a["you"], a["participants"][0]["participantId"]);
    EXPECT_EQ(c["you"], c["participants"][1]["participantId"]);
    EXPECT_EQ(last(2)["type"], "roomProgress"); // Bob still waits
    (void)bob;
    (void)cid;
}

TEST_F(LobbyTest, RelayGoesOnlyToTheOtherParticipantUntouchedAndNeverAsAnotherPlayer) {
    signIn(1, "Ann");
    signIn(2, "Bob");
    signIn(3, "Eve");
    request(1, {{"type", "quickMatch"}, {"variant", 100}});
    request(2, {{"type", "quickMatch"}, {"variant", 100}});
    const std::string a = last(1)["you"], b = last(2)["you"];
    // Zero bytes and bytes that are not valid UTF-8, which would suffer if the payload were
    // handled as plain text anywhere on its way.
    const std::string data = online::toBase64({'R', 0, 'A', 0, 0xFF, 0xFE});
    request(1, {{"type", "send"}, {"to", b}, {"reliable", true}, {"data", data}});
    ASSERT_EQ(last(2)["type"], "message");
    // The request names no sender. The server fills it in from the connection, so a client has no
    // say in whom a message comes from.
    EXPECT_EQ(last(2)["from"], a);
    EXPECT_EQ(last(2)["data"], data);
    EXPECT_EQ(last(2)["reliable"], true);
    // Eve is in no room and cannot send into theirs; Ann cannot send to herself.
    request(3, {{"type", "send"}, {"to", b}, {"reliable", true}, {"data", data}});
    EXPECT_EQ(last(3)["code"], "not_in_room");
    // Ann is in a room, but only the other participant is a valid target, so her own identifier
    // gets the same answer as a stranger's.
    request(1, {{"type", "send"}, {"to", a}, {"reliable", true}, {"data", data}});
    EXPECT_EQ(last(1)["code"], "not_in_room");
    // A payload over the limit is refused.
    request(1, {{"type", "send"},
                {"to", b},
                {"reliable", false},
                {"data", online::toBase64(std::vector<std::uint8_t>(online::maxPayloadBytes + 1, 'x'))}});
    EXPECT_EQ(last(1)["code"], "too_large");
}

// A relayed message in the form clients write takes a way of its own, without a JSON parser: what the other
// side gets, here and through another node, is the text the full way gives, byte for byte.
TEST(LobbyRelay, AMessageIsTheSameTextWhicheverWayItsRequestIsWrittenHereOrThroughAnotherNode) {
    // Keeps what is sent as text. Deliveries that come as JSON are written out and those that come
    // as text are kept as they are, so both ways can be compared byte for byte.
    struct TextOutbox : Outbox {
        std::map<ConnectionId, std::vector<std::string>> got;
        void deliver(ConnectionId s, const json& m, bool) override { got[s].push_back(m.dump()); }
        void deliverText(ConnectionId s, std::string text, bool) override {
            got[s].push_back(std::move(text));
        }
        void close(ConnectionId, const std::string&) override {}
    };
    MemoryStore store;
    TextOutbox outA, outB;
    LobbyOptions a = testOptions(), b = testOptions();
    a.node = "a";
    b.node = "b";
    // Two nodes with one store between them, which is where they find each other's players and
    // searches.
    Lobby here(store, outA, a), there(store, outB, b);
    std::vector<std::string> crossed;
    // Takes the place of the link between the nodes. It calls the other lobby directly, so a
    // message has arrived by the time the request returns. Only this direction is recorded, and
    // with just two nodes the destination can be ignored.
    here.setRemote([&](const Where&, std::string text) {
        crossed.push_back(text);
        there.arrived(text);
    });
    there.setRemote([&](const Where&, std::string text) { here.arrived(text); });
    double now = 0;
    auto say = [&](Lobby& l, ConnectionId s, const std::string& text) { l.received(s, text, now += 0.1); };
    auto last = [](TextOutbox& o, ConnectionId s) { return json::parse(o.got[s].back()); };
    // Ann and Bob on this node, Cid on the other; Ann and Bob in a room here, Dan here with Cid there.
    const std::vector<std::pair<ConnectionId, const char*>> players{{1, "Ann"}, {2, "Bob"}, {3, "Dan"}};
    for (const auto& [s, name] : players) {
        here.opened(s);
        say(here, s, R"({"type":"hello","version":1})");
        say(here, s, std::string(R"({"type":"signIn","name":")") + name + "\"}");
    }
    there.opened(9);
    say(there, 9, R"({"type":"hello","version":1})");
    say(there, 9, R"({"type":"signIn","name":"Cid"})");
    say(here, 1, R"({"type":"quickMatch","variant":100})");
    say(here, 2, R"({"type":"quickMatch","variant":100})");
    const std::string bob = last(outA, 2)["you"];
    // A variant other than Ann and Bob's keeps the two pairs apart.
    say(here, 3, R"({"type":"quickMatch","variant":101})");
    say(there, 9, R"({"type":"quickMatch","variant":101})");
    const std::string cid = last(outB, 9)["you"];
    // Dan was waiting on this node and the pair was made by a request on the other, so this notice
    // had to cross over to reach him.
    ASSERT_EQ(last(outA, 3)["type"], "roomConnected");

    const std::string data = online::toBase64({'R', 0, 'O', 0, 'L', 0, 'L', 0});
    for (const char* reliable : {"true", "false"}) {
        // The same message in four spellings: compact with the keys in alphabetical order, as the
        // JSON library writes objects, then in another order, then with spaces, and last with an
        // id added. None of this may show in what the receiver gets.
        auto forms = [&](const std::string& to) {
            const std::string r = reliable;
            return std::vector<std::string>{
                R"({"data":")" + data + R"(","reliable":)" + r + R"(,"to":")" + to + R"(","type":"send"})",
                R"({"type":"send","to":")" + to + R"(","reliable":)" + r + R"(,"data":")" + data + R"("})",
                R"({ "data": ")" + data + R"(", "reliable": )" + r + R"(, "to": ")" + to +
                    R"(", "type": "send" })",
                R"({"data":")" + data + R"(","reliable":)" + r + R"(,"to":")" + to +
                    R"(","type":"send","id":7})",
            };
        };
        std::vector<std::string> local, remote;
        for (const std::string& form : forms(bob)) {
            say(here, 1, form);
            local.push_back(outA.got[2].back());
        }
        for (const std::string& form : forms(cid)) {
            say(here, 3, form);
            remote.push_back(outB.got[9].back());
        }
        for (const auto* texts : {&local, &remote}) {
            // The first text is checked for its content and the rest against the first, so four
            // equal but wrong texts would not pass.
            EXPECT_EQ(json::parse(texts->front())["type"], "message");
            EXPECT_EQ(json::parse(texts->front())["data"], data);
            for (const std::string& t : *texts)
                EXPECT_EQ(t, texts->front()) << reliable;
        }
        // The messages that set up the room have crossed too, so only the last four, one for each
        // spelling, are compared. The check on n also keeps n - 4 from wrapping below zero.
        const std::size_t n = crossed.size();
        ASSERT_GE(n, 4u);
        for (std::size_t i = n - 4; i < n; ++i)
            EXPECT_EQ(crossed[i], crossed[n - 4]) << "what crosses to the other node";
        // What crosses, written otherwise, reaches Cid as the same text as well.
        std::string spaced = crossed.back();
        // The search finds the start of the four characters of the key and its colon, so adding 4
        // puts the space right behind the colon: the same JSON, but not the same bytes.
        spaced.insert(spaced.find("\"m\":") + 4, " ");
        // Handed straight to the other node, past the recorder, so Cid gets the message once more.
        there.arrived(spaced);
        EXPECT_EQ(outB.got[9].back(), remote.front()) << spaced;
    }
}

TEST_F(LobbyTest, LeavingTellsTheOtherAndALostConnectionIsADisconnect) {
    signIn(1, "Ann");
    signIn(2, "Bob");
    request(1, {{"type", "quickMatch"}, {"variant", 100}});
    request(2, {{"type", "quickMatch"}, {"variant", 100}});
    request(1, {{"type", "leaveRoom"}});
    EXPECT_EQ(last(1)["type"], "leftRoom");
    EXPECT_EQ(last(2)["type"], "participantLeft");
    EXPECT_EQ(last(2)["participant"]["name"], "Ann");
    // Bob did not leave the room himself. Ann's leaving freed him as well, or his new search would
    // be refused.
    request(1, {{"type", "quickMatch"}, {"variant", 100}});
    request(2, {{"type", "quickMatch"}, {"variant", 100}});
    lobby.closed(1);
    EXPECT_EQ(last(2)["type"], "peersDisconnected");
    // Losing the other player ends the room for Bob too, so there is nobody left to send to.
    request(2, {{"type", "send"}, {"to", "x"}, {"reliable", true}, {"data", ""}});
    EXPECT_EQ(last(2)["code"], "not_in_room");
}

TEST_F(LobbyTest, AChallengeReachesAnOnlineFriendAtOnceAndAnOfflineOneAtItsNextSignIn) {
    const std::string ann = signIn(1, "Ann");
    const std::string bob = signIn(2, "Bob");
    // The second message on this connection, signedIn after welcome; it is needed to come back as
    // the same Bob later.
    const std::string bobToken = out.got[2][1]["token"];
    request(1, {{"type", "challenge"}, {"to", bob}, {"variant", 203}});
    EXPECT_EQ(last(1)["type"], "roomProgress");
    ASSERT_EQ(last(2)["type"], "invitation");
    EXPECT_EQ(last(2)["variant"], 203);
    EXPECT_EQ(last(2)["from"]["name"], "Ann");
    const std::string inv = last(2)["invitationId"];
    request(2, {{"type", "accept"}, {"invitationId", inv}});
    ASSERT_EQ(last(1)["type"], "roomConnected");
    ASSERT_EQ(last(2)["type"], "roomConnected");
    EXPECT_EQ(last(1)["participants"][0]["playerId"], ann); // the inviter first
    EXPECT_EQ(last(2)["variant"], 203);
    request(1, {{"type", "leaveRoom"}});

    // Bob goes away; Ann's challenge waits for him.
    lobby.closed(2);
    request(1, {{"type", "challenge"}, {"to", bob}, {"variant", 201}});
    connect(4);
    request(4, {{"type", "signIn"}, {"token", bobToken}});
    // The invitation has to come after signedIn, when the client knows who it is.
    EXPECT_EQ(types(4), (std::vector<std::string>{"welcome", "signedIn", "invitation"}));
    EXPECT_EQ(last(4)["variant"], 201);
    // Declined: Ann hears her friend leave, and the invitation is gone.
    const std::string inv2 = last(4)["invitationId"];
    request(4, {{"type", "decline"}, {"invitationId", inv2}});
    // Bob never joined this room, yet Ann is told as if he had left, so she does not go on waiting
    // for him.
    EXPECT_EQ(last(1)["type"], "participantLeft");
    request(4, {{"type", "accept"}, {"invitationId", inv2}});
    // An invitation can be answered once. Accepting it afterwards fails the room and does not
    // bring Ann's back.
    EXPECT_EQ(last(4)["type"], "roomFailed");
}

TEST_F(LobbyTest, AChallengeToNobodyFailsTheRoomAndAnInvitationIsOnlyItsInviteesToAnswer) {
    signIn(1, "Ann");
    const std::string bob = signIn(2, "Bob");
    signIn(3, "Eve");
    request(1, {{"type", "challenge"}, {"to", "p999"}, {"variant", 200}});
    // A challenge that is well formed but names no known player is answered as a failed room, not
    // as a bad request.
    EXPECT_EQ(last(1)["type"], "roomFailed");
    request(1, {{"type", "challenge"}, {"to", bob}, {"variant", 200}});
    const std::string inv = last(2)["invitationId"];
    // Eve uses the real identifier and still gets the same answer as for an invitation that is
    // gone, so knowing it does not help her.
    request(3, {{"type", "accept"}, {"invitationId", inv}});
    EXPECT_EQ(last(3)["type"], "roomFailed");
    // The inviter leaving withdraws the invitation.
    request(1, {{"type", "leaveRoom"}});
    // Bob is told of the withdrawal, which also shows that Eve's attempt had not used up his
    // invitation.
    EXPECT_EQ(last(2)["type"], "invitationRemoved");
}

TEST_F(LobbyTest, TooManyRequestsAreRefusedUntilTheBucketRefills) {
    // Not signed in on purpose: a request that is let through is answered with not_signed_in, so
    // every reply has a code and the two cases are easy to tell apart.
    connect(1);
    int limited = 0;
    for (int i = 0; i < 200; ++i) {
        // All at one moment; a refused request says how long nothing more is to be read: until the next
        // request is allowed.
        const double wait = lobby.received(1, R"({"type":"presence"})", 1000.0);
        const bool refused = last(1)["code"] == "rate_limited";
        limited += refused;
        // A wait is returned exactly when the request is refused, and it is never longer than the
        // time one request takes to be earned back, even after many refusals in a row.
        EXPECT_EQ(wait > 0, refused) << i;
        EXPECT_LE(wait, 1 / testOptions().perSecond) << i;
    }
    // More than half of the 200 are refused, so fewer than 100 can come through at one moment.
    EXPECT_GT(limited, 100);
    EXPECT_EQ(lobby.received(1, R"({"type":"presence"})", 1010.0), 0);
    EXPECT_EQ(last(1)["code"], "not_signed_in"); // read again, and answered
}

} // namespace
} // namespace kestrune::server
