// The game-services client in this process against kestrune-server as a process, with raw protocol clients
// as the other players: which listener hears what when requests follow one another, and what goes out once
// the room has ended. The test's thread is the game's: what the client posts runs only when the test runs
// it, as the engine's callback step would, so the test decides what the game has heard and when.
#include "services/NetworkGameServices.hpp"
#include "Processes.hpp"
#include "ProtocolClient.hpp"
#include "support/Posted.hpp"

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::online_test {
namespace {

using processes::Posted;
using services::NetworkGameServices;

// Every callback a listener heard, in order.
struct Recording : platform::RoomListener {
    std::vector<std::string> calls;
    void onRoomSetupProgress(float) override { calls.push_back("progress"); }
    void onRoomConnected(bool success) override { calls.push_back(success ? "connected" : "failed"); }
    void onLeftRoom() override { calls.push_back("left"); }
    void onPeersConnected(const std::vector<std::string>&) override { calls.push_back("peersConnected"); }
    void onPeersDisconnected(const std::vector<std::string>&) override {
        calls.push_back("peersDisconnected");
    }
    void onParticipantLeft(const platform::Participant&) override { calls.push_back("participantLeft"); }
    void onRealTimeMessageReceived(bool, const std::string&, const std::vector<std::uint8_t>&) override {
        calls.push_back("message");
    }
    bool heard(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// The notes the client gave, as (what, detail).
struct Notes {
    std::vector<std::pair<std::string, json>> all;
    services::NetworkNote note() {
        return [this](const std::string& what, const json& detail) { all.emplace_back(what, detail); };
    }
    // Whether a note of that kind came whose detail has that field (when given) with that value.
    bool has(const std::string& what, const char* field = nullptr, const std::string& value = {}) const {
        for (const auto& [w, d] : all)
            if (w == what && (!field || d.value(field, "") == value)) return true;
        return false;
    }
};

class GameServicesClient : public ::testing::Test {
  protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override {
        if (ann) ann->stop();
    }
    void startAnn(const std::string& url) {
        ann = std::make_unique<NetworkGameServices>(services::NetworkOptions{url, "Ann", "", ""},
                                                    posted.poster(), notes.note());
        ann->initialise({});
    }
    void signInAnn() {
        bool signedIn = false;
        ann->authenticate([&](bool ok) { signedIn = ok; });
        ASSERT_TRUE(posted.runUntil([&] { return signedIn; }));
    }
    // Bob, a raw client, and Ann are matched on variant 100; Ann's request hands over `listener`.
    std::unique_ptr<ProtocolClient> matchWithBob(Recording& listener) {
        auto bob = std::make_unique<ProtocolClient>(server->port());
        bob->ask(R"({"type":"hello","version":1})");
        bob->ask(R"({"type":"signIn","name":"Bob"})");
        EXPECT_EQ(bob->ask(R"({"type":"quickMatch","variant":100})")["type"], "roomProgress");
        ann->createQuickGame(1, 1, 100, listener);
        EXPECT_TRUE(posted.runUntil([&] { return listener.heard("connected"); }));
        EXPECT_EQ(bob->next()["type"], "roomConnected");
        return bob;
    }

    Posted posted;
    Notes notes;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<NetworkGameServices> ann;
};

// The multiplayer controller makes a new listener for each challenge and destroys the one before: a failure
// posted for the first request must not reach its listener once the second has begun.
TEST_F(GameServicesClient, AFailurePostedForAnEarlierRoomRequestReachesNeitherItsListenerNorALaterOne) {
    startAnn("ws://127.0.0.1:9"); // never signed in: each request fails at once, without the network
    Recording first, second;
    ann->createWithInvitationScreen(1, 1, 201, first);
    ann->createWithInvitationScreen(1, 1, 201, second);
    posted.runPosted();
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls, std::vector<std::string>{"failed"});
}

// Signed in, then the server restarts: a room request waits for the renewed sign-in, and a second request
// made meanwhile takes its place; the first one's listener hears nothing from then on.
TEST_F(GameServicesClient, ALaterRoomRequestReplacesOneWaitingForTheRenewedSignIn) {
    startAnn(server->url());
    signInAnn();
    const int port = server->port();
    ASSERT_EQ(server->child().terminate(), 0);
    ASSERT_TRUE(posted.runUntil([&] { return notes.has("lost"); }));
    server = std::make_unique<ServerProcess>(port);
    Recording first, second;
    ann->createWithInvitationScreen(1, 1, 201, first);
    ann->createWithInvitationScreen(1, 1, 202, second);
    ASSERT_TRUE(posted.runUntil([&] { return ann->invitationScreenOpen(); }));
    int screens = 0;
    for (const auto& [what, detail] : notes.all)
        if (what == "invitationScreen") {
            ++screens;
            EXPECT_EQ(detail["variant"], 202);
        }
    EXPECT_EQ(screens, 1);
    ASSERT_TRUE(ann->cancelInvitationScreen());
    ASSERT_TRUE(posted.runUntil([&] { return !second.calls.empty(); }));
    EXPECT_EQ(second.calls, std::vector<std::string>{"failed"});
    EXPECT_TRUE(first.calls.empty());
}

// The connection ends while the invitation screen is open (a friend about to be picked, or a pick by name
// waiting for its search): the screen closes and the challenge fails, so that the game is not left waiting.
TEST_F(GameServicesClient, AConnectionLostWhileTheInvitationScreenIsOpenFailsTheChallenge) {
    startAnn(server->url());
    signInAnn();
    Recording listener;
    ann->createWithInvitationScreen(1, 1, 201, listener);
    ASSERT_TRUE(posted.runUntil([&] { return ann->invitationScreenOpen(); }));
    ASSERT_EQ(server->child().terminate(), 0);
    ASSERT_TRUE(posted.runUntil([&] { return listener.heard("failed"); }));
    EXPECT_FALSE(ann->invitationScreenOpen());
    EXPECT_EQ(listener.calls, std::vector<std::string>{"failed"});
}

// A pick by name whose search the server will not make now (too many lookups at once) fails the challenge
// as a name nobody has does, instead of leaving the invitation screen waiting for ever.
TEST_F(GameServicesClient, APickByNameWhoseSearchIsRefusedForItsRateFailsTheChallenge) {
    // Lookups at the lowest rate the server takes: none is ever allowed.
    server = std::make_unique<ServerProcess>(
        0, std::vector<std::string>{"--rate", "1000000", "--lookup-rate", "0.01"});
    startAnn(server->url());
    signInAnn();
    Recording listener;
    ann->createWithInvitationScreen(1, 1, 201, listener);
    ASSERT_TRUE(posted.runUntil([&] { return notes.has("error", "code", "lookup_rate_limited"); }));
    EXPECT_TRUE(ann->invitationScreenOpen()) << "a refused presence list leaves the screen open";
    ASSERT_TRUE(ann->pickFriend("Bob").empty());
    ASSERT_TRUE(posted.runUntil([&] { return listener.heard("failed"); }));
    EXPECT_FALSE(ann->invitationScreenOpen());
}

// Bob leaves while Ann's game, which has not heard it yet, leaves too and searches again: Bob's leave belongs
// to the room Ann left, not to her new search.
TEST_F(GameServicesClient, WhatTheServerSaysOfALeftRoomBeforeItAnswersTheLeaveReachesNoLaterRequest) {
    startAnn(server->url());
    signInAnn();
    Recording first, second;
    auto bob = matchWithBob(first);
    EXPECT_EQ(bob->ask(R"({"type":"leaveRoom"})")["type"], "leftRoom");
    ASSERT_TRUE(posted.waitForPost()); // Ann's connection has read that Bob left; her game has not heard it
    const auto before = first.calls;
    ann->leaveRoom();
    ann->createQuickGame(1, 1, 100, second);
    ASSERT_TRUE(posted.runUntil([&] { return notes.has("server", "type", "roomProgress"); }));
    EXPECT_EQ(second.calls, std::vector<std::string>{"progress"});
    EXPECT_EQ(first.calls, before);
}

// Bob's connection ends mid-match. Ann's connection reads it, but her game sends its roll before its callback
// step hears it (input, the controller's duties and delayed calls come first in a frame): the roll is not
// sent into the room that has ended.
TEST_F(GameServicesClient, AMessageMadeAfterTheConnectionHeardTheRoomEndIsNotSent) {
    startAnn(server->url());
    signInAnn();
    Recording listener;
    auto bob = matchWithBob(listener);
    std::string bobId;
    for (const auto& p : ann->connectedParticipants())
        if (p.participantId != ann->self()->participantId) bobId = p.participantId;
    ASSERT_FALSE(bobId.empty());
    bob.reset();
    ASSERT_TRUE(posted.waitForPost()); // the end of the room, read and not yet heard
    ann->sendMessage(true, bobId, {'R', 0});
    // The server answers requests in order: an answer to the roll would come before this one's.
    ann->declineInvitation("none");
    ASSERT_TRUE(posted.runUntil([&] { return notes.has("error", "code", "no_such_invitation"); }));
    EXPECT_FALSE(notes.has("error", "code", "not_in_room"));
    EXPECT_TRUE(notes.has("unsent", "type", "send"));
    EXPECT_TRUE(listener.heard("peersDisconnected"));
    EXPECT_FALSE(ann->isRoomConnected());
}

// A second sign-in asked before the first is answered joins it: one request goes to the server, and both
// callers hear its one answer, in the order they asked; the client is signed in after it.
TEST_F(GameServicesClient, ASignInAskedWhileOneIsUnderWayJoinsItAndBothCallersHearItsAnswerInOrder) {
    startAnn(server->url());
    std::vector<std::string> heard;
    ann->authenticate([&](bool ok) { heard.push_back(ok ? "first signed in" : "first failed"); });
    ann->authenticate([&](bool ok) { heard.push_back(ok ? "second signed in" : "second failed"); });
    ASSERT_TRUE(posted.runUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"first signed in", "second signed in"}));
    int signedIn = 0;
    for (const auto& [what, detail] : notes.all)
        signedIn += what == "server" && detail.value("type", "") == "signedIn";
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(ann->isAuthenticated());
    // Nothing more comes: no second answer, no sign-out.
    ann->declineInvitation("none");
    ASSERT_TRUE(posted.runUntil([&] { return notes.has("error", "code", "no_such_invitation"); }));
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_FALSE(notes.has("server", "type", "signedOut"));
    EXPECT_TRUE(ann->isAuthenticated());
}

// The waits between tries at signing in again: doubling from half a second, never beyond the most.
TEST(GameServicesRenewal, WaitsDoubleFromHalfASecondUpToTheirMost) {
    using std::chrono::milliseconds;
    const std::vector<milliseconds> expected{milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                             milliseconds(4000), milliseconds(8000), milliseconds(16000),
                                             milliseconds(16000)};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(NetworkGameServices::renewalWait(static_cast<int>(i)), expected[i]) << i;
    EXPECT_EQ(NetworkGameServices::renewalWait(1000000), NetworkGameServices::renewalWaitMost);
}

// A server that takes the connection and never answers: the sign-in is given up after its wait, as a lost
// connection, and fails; the client does not wait on it for ever.
TEST(GameServicesClientAlone, ASignInTheServerNeverAnswersFailsAfterItsWait) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    silent.listen(); // connections wait in its queue, never accepted nor answered
    Posted posted;
    Notes notes;
    services::NetworkOptions o{"ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), "Ann", "",
                               ""};
    o.signInAnswerWait = std::chrono::milliseconds(300);
    NetworkGameServices client(o, posted.poster(), notes.note());
    client.initialise({});
    std::optional<bool> answer;
    client.authenticate([&](bool ok) { answer = ok; });
    ASSERT_TRUE(posted.runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    bool told = false;
    for (const auto& [what, detail] : notes.all)
        told =
            told || (what == "lost" && detail.value("why", "").find("did not answer") != std::string::npos);
    EXPECT_TRUE(told);
    EXPECT_FALSE(client.isAuthenticated());
    client.stop();
}

} // namespace
} // namespace kestrune::online_test
