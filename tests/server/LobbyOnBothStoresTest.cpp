// The same requests through a lobby on the memory store and on the Redis store (a redis-server started here)
// give the same answers and events, message for message: the two stores cannot drift apart under the
// protocol. The script goes through every request and every way a room ends.
#include "Lobby.hpp"
#include "MemoryStore.hpp"
#include "RedisStore.hpp"
#include "services/OnlineProtocol.hpp"
#include "support/Processes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace kestrune::server {
namespace {

using nlohmann::json;

// Keeps the messages of all connections in one sequence, so a comparison of two runs also covers
// the order in which different connections were told things.
struct Recorder : Outbox {
    std::vector<std::pair<ConnectionId, json>> got;
    std::vector<ConnectionId> closed;
    void deliver(ConnectionId s, const json& m, bool) override { got.emplace_back(s, m); }
    void close(ConnectionId s, const std::string&) override { closed.push_back(s); }
};

// A step of the script: a connection opens, sends a request, or closes. In a request "$token:N" stands for
// the token connection N was given, "$inv:N" for the invitation it got last, "$peer" and "$self" for the
// participants of the sender's room (the other and itself).
struct Step {
    // Decides which Lobby call play makes for the step: opened, closed or received.
    enum { open, send, close } what;
    ConnectionId s;
    // The request as dumped JSON, placeholders still in it; empty for open and close.
    std::string text;
};

// Builds the same steps on each call. They hold placeholders instead of tokens and room
// identifiers, because those are known only while a run is under way; play fills them in just
// before sending.
std::vector<Step> script() {
    auto send = [](ConnectionId s, const json& j) { return Step{Step::send, s, j.dump()}; };
    std::vector<Step> steps;
    for (ConnectionId s = 1; s <= 4; ++s) {
        steps.push_back({Step::open, s, {}});
        steps.push_back(send(s, {{"type", "hello"}, {"version", online::protocolVersion}}));
    }
    // The first and last names differ only in case, so the later search for "ANN" by connection 2
    // has two accounts to find.
    const char* names[] = {"Ann", "Bea", "Cid", "ann"};
    for (ConnectionId s = 1; s <= 4; ++s)
        steps.push_back(send(s, {{"type", "signIn"}, {"name", names[s - 1]}, {"id", static_cast<int>(s)}}));
    // Each answer depends on what the earlier steps left behind. Connection 1 asks for variant 101
    // twice, the second time while it still waits; 2 waits at 102; then 3 asks for 101 and
    // completes the pair with 1. The steps after that address players as p1 to p4, which relies on
    // the sign-in order above. Adding, removing or moving a step changes later answers and the
    // message count the test expects.
    const std::vector<Step> rest = {
        send(1, {{"type", "presence"}}),
        send(2, {{"type", "search"}, {"name", "ANN"}}),
        send(1, {{"type", "quickMatch"}, {"variant", 101}}),
        send(1, {{"type", "quickMatch"}, {"variant", 101}}),
        send(2, {{"type", "quickMatch"}, {"variant", 102}}),
        send(3, {{"type", "quickMatch"}, {"variant", 101}}),
        send(1, {{"type", "send"}, {"to", "$peer"}, {"reliable", true}, {"data", "QQA="}}),
        send(3, {{"type", "send"}, {"to", "$peer"}, {"reliable", false}, {"data", "QgA="}}),
        send(3, {{"type", "send"}, {"to", "$self"}, {"reliable", true}, {"data", "QgA="}}),
        send(1, {{"type", "presence"}}),
        send(3, {{"type", "leaveRoom"}}),
        send(1, {{"type", "send"}, {"to", "$peer"}, {"reliable", true}, {"data", "QQA="}}),
        send(1, {{"type", "challenge"}, {"to", "p2"}, {"variant", 203}}),
        send(1, {{"type", "challenge"}, {"to", "p3"}, {"variant", 203}}),
        send(3, {{"type", "challenge"}, {"to", "p3"}, {"variant", 203}}),
        send(3, {{"type", "challenge"}, {"to", "p9"}, {"variant", 203}}),
        send(3, {{"type", "challenge"}, {"to", "p1"}, {"variant", 204}}),
        send(4, {{"type", "accept"}, {"invitationId", "$inv:2"}}),
        send(2, {{"type", "accept"}, {"invitationId", "$inv:2"}}),
        send(2, {{"type", "send"}, {"to", "$peer"}, {"reliable", true}, {"data", "QQA="}}),
        send(1, {{"type", "accept"}, {"invitationId", "$inv:1"}}),
        send(2, {{"type", "send"}, {"to", "$peer"}, {"reliable", true}, {"data", "QQA="}}),
        send(3, {{"type", "leaveRoom"}}),
        send(3, {{"type", "challenge"}, {"to", "p4"}, {"variant", 205}}),
        send(4, {{"type", "decline"}, {"invitationId", "$inv:4"}}),
        send(4, {{"type", "decline"}, {"invitationId", "$inv:4"}}),
        send(3, {{"type", "challenge"}, {"to", "p4"}, {"variant", 206}}),
        send(3, {{"type", "leaveRoom"}}),
        send(2, {{"type", "quickMatch"}, {"variant", 108}}),
        send(4, {{"type", "quickMatch"}, {"variant", 108}}),
        {Step::open, 5, {}},
        send(5, {{"type", "hello"}, {"version", online::protocolVersion}}),
        send(5, {{"type", "signIn"}, {"token", "$token:2"}}),
        send(2, {{"type", "presence"}}),
        send(5, {{"type", "challenge"}, {"to", "p4"}, {"variant", 207}}),
        {Step::close, 5, {}},
        send(4, {{"type", "quickMatch"}, {"variant", 101}}),
        send(1, {{"type", "quickMatch"}, {"variant", 101}}),
        {Step::close, 4, {}},
        send(1, {{"type", "signOut"}}),
        send(3, {{"type", "presence"}}),
        send(3, {{"type", "search"}, {"name", "bea"}}),
        send(3, {{"type", "signOut"}}),
        send(3, {{"type", "signIn"}, {"token", "$token:3"}}),
        send(3, {{"type", "presence"}}),
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Runs the script; what each connection got, in order, tokens taken out.
std::vector<std::pair<ConnectionId, json>> play(Store& store, const std::function<void()>& settle) {
    // Declared before the lobby that delivers into it, so it is destroyed after it.
    Recorder out;
    LobbyOptions o;
    o.publicUrl = "http://127.0.0.1:1";
    o.accountsPerHour = 1e6;
    o.node = "n1";
    Lobby lobby(store, out, o);
    // What each connection was last told, by connection. Looking up one that was told nothing yet
    // gives an empty string.
    std::map<ConnectionId, std::string> tokens, invitations, peers, selves;
    // Index of the first recorded message not yet looked at; it carries over from step to step, as
    // messages stay in out.got for the result.
    std::size_t read = 0;
    // Time comes from the script, 0.1 s a step, so both runs pass the lobby the same times however
    // long the store takes.
    double now = 0;
    // Replaces the first occurrence and leaves a text without the placeholder as it is.
    auto replace = [](std::string& text, const std::string& what, const std::string& with) {
        if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
    };
    for (const Step& step : script()) {
        now += 0.1;
        if (step.what == Step::open) lobby.opened(step.s, "127.0.0.1", now);
        if (step.what == Step::close) lobby.closed(step.s);
        if (step.what == Step::send) {
            std::string text = step.text;
            // Goes up to the highest connection in the script. The numbers must stay single
            // digits: "$token:1" would also match the start of "$token:10".
            for (ConnectionId n = 1; n <= 5; ++n) {
                replace(text, "$token:" + std::to_string(n), tokens[n]);
                replace(text, "$inv:" + std::to_string(n), invitations[n]);
            }
            // These entries are not cleared when a room ends. After connection 3 leaves, "$peer"
            // from 1 still names 3's place in the old room, which is how the script sends into a
            // room that is over.
            replace(text, "$peer", peers[step.s]);
            replace(text, "$self", selves[step.s]);
            lobby.received(step.s, text, now);
        }
        // Has to come before the messages are read: a store that answers later may not have
        // delivered yet, and the next step can need a token or invitation from this one.
        settle();
        for (; read < out.got.size(); ++read) {
            auto& [s, m] = out.got[read];
            // The token is kept for "$token:N" and then overwritten in the recorded message
            // itself, since m is a reference. Tokens differ between runs, but that a message
            // carried one is still compared.
            if (m.contains("token")) {
                tokens[s] = m["token"];
                m["token"] = "(token)";
            }
            if (m["type"] == "invitation") invitations[s] = m["invitationId"];
            // The participant whose identifier equals "you" is the receiver itself and goes to
            // selves; the remaining one goes to peers.
            if (m["type"] == "roomConnected")
                for (const json& p : m["participants"])
                    (p["participantId"] == m["you"] ? selves : peers)[s] = p["participantId"];
        }
    }
    return out.got;
}

TEST(LobbyOnBothStores, TheSameRequestsGiveTheSameAnswersAndEvents) {
    MemoryStore memory;
    // The memory store has answered by the time a call returns, so there is nothing to wait for.
    const auto expected = play(memory, [] {});
    // Without a fixed count, two runs that both stopped answering early would still agree. It has
    // to be updated together with the script.
    ASSERT_EQ(expected.size(), 69u) << "the script reaches every request's answers";
    // Checked after the memory run, so the count above is tested even where there is no Redis.
    if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
    // Declared before the store that connects to it, so the server is still running when the store
    // is destroyed.
    processes::RedisProcess redis;
    boost::asio::io_context io;
    RedisOptions o;
    o.port = redis.port();
    // The same node name that play gives the lobby.
    o.node = "n1";
    RedisStore store(io, o);
    // Every call before a question of the store's own is answered before it: once that is, the lobby has
    // done all a step made it do.
    auto settle = [&] {
        // The callback writes to this local, so the function must not return before the callback
        // has run; the loop makes sure of that.
        bool done = false;
        store.findAccount("p0", [&](Reply) { done = true; });
        while (!done) {
            // An io_context that ran out of work is stopped, and run_one_for would then return at
            // once without running anything.
            io.restart();
            // Runs at most one handler, so done is looked at after each. The five seconds bound a
            // single wait, after which the loop goes round again.
            io.run_one_for(std::chrono::seconds(5));
        }
    };
    const auto got = play(store, settle);
    // Stops the test here on a difference, because the loop indexes both lists by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_EQ(got[i].second, expected[i].second) << i;
    }
}

} // namespace
} // namespace kestrune::server
