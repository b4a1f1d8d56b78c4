// The store's calls, the same for the memory store and for Redis (a redis-server started here on a free
// port): quick match by variant, challenges and their answers, the exclusive sign-in, leaving only from the
// connection that holds the player, presence, search and expiry; and for Redis what only a shared store
// meets: two nodes racing for the same partners, and a node whose heartbeat stops.
#include "MemoryStore.hpp"
#include "RedisStore.hpp"
#include "support/Processes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

namespace kestrune::server {
namespace {

using St = Reply::Status;

// Drives a store through its callback calls and checks the replies, with the same tests for the
// memory store and for Redis. SetUp makes the store, and ask turns a callback call into a plain
// return value by running io_ until the answer is there; the helpers such as signIn, quickMatch
// and report all go through it. A player signs in first, and its later calls name the connection
// that holds it. Calls that need the time are given plain numbers, so nothing waits for a clock
// except the heartbeat test. Tests with several nodes build them with newNode on one Redis server
// and one io context.
enum class Kind { memory, redis };

class StoreTest : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::memory) {
            store_ = std::make_unique<MemoryStore>();
            return;
        }
        // GTEST_SKIP returns from SetUp and the test body is then not run, so the store_ left null
        // here is not dereferenced.
        if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
        redis_ = std::make_unique<processes::RedisProcess>();
        store_ = newNode("n1");
    }
    // Needs redis_, so it can be called only in the Redis runs. Nodes made here share one server
    // and differ by name, which is what makes them act as separate server processes.
    std::unique_ptr<Store> newNode(const std::string& node, double heartbeat = 3) {
        RedisOptions o;
        o.port = redis_->port();
        o.node = node;
        o.heartbeatSeconds = heartbeat;
        return std::make_unique<RedisStore>(io_, o);
    }
    // Runs a call of `store` to its answer (Redis: on this thread's io context; the store retries its
    // connection on its own until Redis answers).
    template <class Call> Reply ask(Store& store, Call call) {
        // The call is made afresh on each round, up to 101 times with 50 ms between, so a store
        // that stays unavailable costs about five seconds of pauses. The last unavailable reply is
        // then returned, and the test fails on its status rather than hanging.
        for (int tries = 0;; ++tries) {
            std::optional<Reply> got;
            call(store, [&](Reply r) { got = std::move(r); });
            // A store that answers inside the call has set got already, and the io context is not
            // run at all.
            while (!got) {
                // A context that has run out of work counts as stopped, and run_one_for would
                // return at once without doing anything; restart clears that state before each
                // run.
                io_.restart();
                io_.run_one_for(std::chrono::seconds(5));
            }
            if (got->status != St::unavailable || tries == 100) return *got;
            // Not connected yet: the store connects on a thread of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    template <class Call> Reply ask(Call call) { return ask(*store_, call); }

    // The node name must be the one SetUp gives the Redis store, since replies are compared with
    // this value. The memory store has no nodes, so its name is empty.
    Where at(ConnectionId s) const { return {GetParam() == Kind::memory ? "" : "n1", s}; }
    // Giving a name makes a new account under the token hash; a test that comes back later passes
    // nullopt with the same hash instead. A reply without an account gives an empty id, so a
    // failed sign-in shows up as a failed check and not as a bad dereference.
    std::string signIn(const std::string& name, ConnectionId s) {
        const Reply r = ask([&](Store& st, Store::Done d) { st.signIn(name, "hash-" + name, at(s), 0, d); });
        EXPECT_EQ(r.status, St::done);
        return r.account ? r.account->playerId : std::string();
    }
    Reply quickMatch(const std::string& p, ConnectionId s, int variant) {
        return ask([&](Store& st, Store::Done d) { st.quickMatch(p, at(s), variant, d); });
    }

    // Members are destroyed in reverse order, so the store goes first, then the Redis process it
    // talks to, and last the io context it was built on. Keep this order.
    boost::asio::io_context io_;
    std::unique_ptr<processes::RedisProcess> redis_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, AQuickMatchPairsTheLongestWaitingPlayerOfTheSameVariantOnly) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    EXPECT_EQ(quickMatch(ann, 1, 101).status, St::waiting);
    EXPECT_EQ(quickMatch(bea, 2, 102).status, St::waiting) << "another board";
    EXPECT_EQ(quickMatch(ann, 1, 101).status, St::busy) << "searching already";
    // Ann waits on 101 and Bea on 102, so Cid's request for 101 passes Bea over and is answered
    // with a room at once.
    const Reply r = quickMatch(cid, 3, 101);
    ASSERT_EQ(r.status, St::done);
    ASSERT_TRUE(r.room);
    EXPECT_TRUE(r.room->connected);
    ASSERT_EQ(r.room->members.size(), 2u);
    EXPECT_EQ(r.room->members[0].playerId, ann) << "the one who waited moves first";
    EXPECT_EQ(r.room->members[1].playerId, cid);
    EXPECT_NE(r.room->members[0].participantId, r.room->members[1].participantId);
    // Ann's own call was answered with waiting long before, so the pairing reaches her only
    // through the place given in Cid's reply.
    EXPECT_EQ(r.players.at(ann).at, at(1)) << "where to tell the waiting player";
    EXPECT_EQ(r.players.at(ann).name, "Ann");
    EXPECT_EQ(quickMatch(cid, 3, 101).status, St::busy) << "in a room";
    // Ann is in a room as well, so this also fixes the order of the checks: who holds the player
    // is looked at before whether the player is busy.
    EXPECT_EQ(quickMatch(ann, 9, 101).status, St::notHeld) << "not from a connection that does not hold Ann";
    // Leaving the room tells the other member, and both may search again.
    const Reply left = ask([&](Store& st, Store::Done d) { st.leave(ann, at(1), false, 1, d); });
    ASSERT_EQ(left.ended.size(), 1u);
    EXPECT_EQ(left.ended[0].leaver, ann);
    EXPECT_EQ(left.leftRoom, r.room->roomId);
    EXPECT_EQ(left.players.at(cid).at, at(3));
    // An answer of done needs two things: Cid's room ended when Ann left it, and Bea's search
    // outlasted the pairing of the other two.
    EXPECT_EQ(quickMatch(cid, 3, 102).status, St::done) << "Bea waits on 102";
}

TEST_P(StoreTest, AChallengeIsAcceptedOnceOrDeclinedAndRefusalsChangeNothing) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    auto challenge = [&](const std::string& from, ConnectionId s, const std::string& to) {
        return ask([&](Store& st, Store::Done d) { st.challenge(from, at(s), to, 203, d); });
    };
    auto answer = [&](const std::string& p, ConnectionId s, const std::string& inv, bool accept) {
        return ask([&](Store& st, Store::Done d) { st.answer(p, at(s), inv, accept, d); });
    };
    EXPECT_EQ(challenge(ann, 1, ann).status, St::self);
    EXPECT_EQ(challenge(ann, 1, "p999").status, St::noSuchPlayer);
    // A challenge puts its maker in a waiting room at once, which is why the next one, to Cid, is
    // busy. That this one succeeds shows that the two refusals before it left no room behind.
    const Reply made = challenge(ann, 1, bea);
    ASSERT_EQ(made.status, St::done);
    ASSERT_TRUE(made.invitation && made.room);
    EXPECT_EQ(made.room->invitationId, made.invitation->invitationId);
    EXPECT_FALSE(made.room->connected);
    EXPECT_EQ(made.players.at(bea).at, at(2)) << "where to send the invitation";
    EXPECT_EQ(challenge(ann, 1, cid).status, St::busy);
    const std::string inv = made.invitation->invitationId;
    // Someone else's invitation is answered just like an unknown one, and the attempt does not use
    // it up: Bea accepts the same id below.
    EXPECT_EQ(answer(cid, 3, inv, true).status, St::noSuchInvitation) << "not Cid's";
    // Bea searches, then accepts: her search ends and the room connects with Ann first.
    EXPECT_EQ(quickMatch(bea, 2, 100).status, St::waiting);
    const Reply accepted = answer(bea, 2, inv, true);
    ASSERT_EQ(accepted.status, St::done);
    ASSERT_TRUE(accepted.room);
    EXPECT_TRUE(accepted.room->connected);
    EXPECT_EQ(accepted.room->members[0].playerId, ann);
    EXPECT_EQ(accepted.room->members[1].playerId, bea);
    EXPECT_EQ(answer(bea, 2, inv, true).status, St::noSuchInvitation) << "accepted once";
    EXPECT_EQ(quickMatch(cid, 3, 100).status, St::waiting) << "Bea no longer searches";
    // A decline ends the waiting room, which tells the inviter.
    ask([&](Store& st, Store::Done d) { st.leave(cid, at(3), false, 1, d); });
    // Ann still sits in her room with Bea here. Being in a room keeps a player from challenging,
    // but not from being challenged or from declining.
    const Reply second = challenge(cid, 3, ann);
    const Reply declined = answer(ann, 1, second.invitation->invitationId, false);
    EXPECT_EQ(declined.status, St::done);
    ASSERT_TRUE(declined.room);
    EXPECT_EQ(declined.room->roomId, second.room->roomId);
    EXPECT_EQ(declined.players.at(cid).at, at(3));
    EXPECT_EQ(quickMatch(cid, 3, 100).status, St::waiting) << "Cid's room ended";
}

TEST_P(StoreTest, ASignInElsewhereEndsTheRoomItHadAndOnlyTheHoldingConnectionSignsOff) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2);
    // Both search the same variant, so Ann is in a room with Bea by the time she signs in from
    // elsewhere.
    quickMatch(ann, 1, 100);
    quickMatch(bea, 2, 100);
    const Reply again =
        ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-Ann", at(7), 1, d); });
    ASSERT_EQ(again.status, St::done);
    EXPECT_EQ(again.account->playerId, ann);
    // The reply names the connection that Ann was taken from, so that the caller can deal with it.
    EXPECT_EQ(again.previous, at(1));
    ASSERT_EQ(again.ended.size(), 1u);
    EXPECT_EQ(again.players.at(bea).at, at(2)) << "who hears of the lost connection";
    // The old connection's sign-off changes nothing; the new one's does.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.leave(ann, at(1), true, 2, d); }).status, St::notHeld);
    const Reply page = ask([&](Store& st, Store::Done d) { st.presence(bea, 50, d); });
    // Ann is still listed, so the refused sign-off did not take her offline. Bea, who asks, is
    // left out of her own page.
    EXPECT_EQ(page.playerIds, std::vector<std::string>{ann});
    // With true, leave is a sign-off and the player goes offline. With false, as in the other
    // tests, it ends a room or a search and the player stays signed in on the same connection.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.leave(ann, at(7), true, 2, d); }).status, St::done);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.presence(bea, 50, d); }).count, 0u);
    // Without a name, an unknown hash is refused; no account is made for it.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-x", at(8), 3, d); }).status,
              St::unknownToken);
}

TEST_P(StoreTest, LeavingAWaitingChallengeWithdrawsItsInvitation) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2);
    const Reply made = ask([&](Store& st, Store::Done d) { st.challenge(ann, at(1), bea, 201, d); });
    const Reply left = ask([&](Store& st, Store::Done d) { st.leave(ann, at(1), false, 1, d); });
    ASSERT_EQ(left.ended.size(), 1u);
    // The withdrawn invitation travels with the ended room, and the reply holds Bea's place too,
    // so she can be told that it no longer stands.
    ASSERT_TRUE(left.ended[0].withdrawn);
    EXPECT_EQ(left.ended[0].withdrawn->invitationId, made.invitation->invitationId);
    EXPECT_EQ(left.players.at(bea).at, at(2));
    const Reply late =
        ask([&](Store& st, Store::Done d) { st.answer(bea, at(2), made.invitation->invitationId, true, d); });
    EXPECT_EQ(late.status, St::noSuchInvitation);
    // An invitation to a player who is offline waits for its next sign-in.
    ask([&](Store& st, Store::Done d) { st.leave(bea, at(2), true, 1, d); });
    const Reply waiting = ask([&](Store& st, Store::Done d) { st.challenge(ann, at(1), bea, 202, d); });
    // Bea has an entry without a place: that is how a player who is offline differs from one who
    // does not exist.
    EXPECT_FALSE(waiting.players.at(bea).at);
    const Reply back =
        ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-Bea", at(5), 2, d); });
    // One invitation, not two: the one Ann withdrew earlier is gone, and the one made while Bea
    // was away has waited for her.
    ASSERT_EQ(back.invitations.size(), 1u);
    EXPECT_EQ(back.invitations[0].fromPlayer, ann);
    EXPECT_EQ(back.players.at(ann).name, "Ann");
}

// An acquaintance who came online early is listed once, and the page is still filled from the players who
// came online after: the online order is read far enough to make up for those already listed.
TEST_P(StoreTest, APresencePageIsFullWhenAnAcquaintanceCameOnlineEarly) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(signIn("Player" + std::to_string(i), static_cast<ConnectionId>(i + 1)));
    quickMatch(ids[1], 2, 100);
    quickMatch(ids[0], 1, 100); // ids[0] met ids[1]
    const Reply page = ask([&](Store& st, Store::Done d) { st.presence(ids[0], 3, d); });
    // Three are wanted and ids[1] comes first as the acquaintance. The online order then runs
    // ids[0], the asker, ids[1], already listed, ids[2], ids[3]. Reading just three entries of it
    // would add ids[2] alone and leave the page one short.
    EXPECT_EQ(page.playerIds, (std::vector<std::string>{ids[1], ids[2], ids[3]}));
    // The count covers everyone online but the asker, six less one, whatever the size of the page.
    EXPECT_EQ(page.count, 5u);
}

TEST_P(StoreTest, PresenceListsAcquaintancesFirstThenTheOrderOfComingOnlineAndSearchFindsNames) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(signIn(i % 2 ? "Sam" : "sAM", static_cast<ConnectionId>(i + 1)));
    quickMatch(ids[4], 5, 100);
    quickMatch(ids[0], 1, 100); // ids[0] met ids[4]
    const Reply page = ask([&](Store& st, Store::Done d) { st.presence(ids[0], 3, d); });
    // ids[4] came online fifth but leads as the acquaintance. The two places left go by the online
    // order, with the asker ids[0] skipped.
    EXPECT_EQ(page.playerIds, (std::vector<std::string>{ids[4], ids[1], ids[2]}));
    EXPECT_EQ(page.count, 5u);
    const Reply found = ask([&](Store& st, Store::Done d) { st.search("SAM", 4, d); });
    // All six names match when case is ignored; the limit of 4 keeps those who signed in first.
    EXPECT_EQ(found.playerIds, (std::vector<std::string>{ids[0], ids[1], ids[2], ids[3]}));
    EXPECT_TRUE(found.players.at(ids[1]).at);
    // Sa begins every one of the names and still finds nobody, because a search compares whole
    // names.
    EXPECT_TRUE(ask([&](Store& st, Store::Done d) { st.search("Sa", 4, d); }).playerIds.empty());
    EXPECT_TRUE(ask([&](Store& st, Store::Done d) { st.findAccount(ids[3], d); }).account);
    EXPECT_FALSE(ask([&](Store& st, Store::Done d) { st.findAccount("p0", d); }).account);
}

TEST_P(StoreTest, AnUnusedAccountExpiresUnlessItIsInUse) {
    const std::string idle = signIn("Idle", 1), online = signIn("Online", 2);
    ask([&](Store& st, Store::Done d) { st.leave(idle, at(1), true, 0, d); });
    const double ttl = 100;
    // Idle was last active at time 0, so at 99 its age is below the limit of 100 and it stays; at
    // 100 the age equals the limit and it goes. Online is just as old but is kept, because a
    // connection holds it.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.expire(ttl - 1, ttl, 10, d); }).count, 0u);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.expire(ttl, ttl, 10, d); }).count, 1u);
    EXPECT_FALSE(ask([&](Store& st, Store::Done d) { st.findAccount(idle, d); }).account);
    EXPECT_TRUE(ask([&](Store& st, Store::Done d) { st.findAccount(online, d); }).account);
    EXPECT_EQ(
        ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-Idle", at(3), ttl, d); }).status,
        St::unknownToken);
}

// Match records: two reports settle a match, recorded when they agree and disputed otherwise; one alone is
// kept unconfirmed once it has waited; a player sees only its own matches.
class RecordsTest : public StoreTest {
  protected:
    Reply report(const std::string& match, const std::string& by, const std::string& other,
                 const std::string& body, const std::string& winner, double now = 10) {
        // The fixed 5 comes back unchanged as the next to last figure of the settled record. An
        // empty winner means that the report names none.
        const MatchReport rep{match, by, other, body, winner, 5};
        return ask([&](Store& st, Store::Done d) { st.reportMatch(rep, now, d); });
    }
    Records records(const std::string& p, const std::optional<std::string>& against = std::nullopt) {
        const Reply r = ask([&](Store& st, Store::Done d) { st.records(p, against, d); });
        EXPECT_TRUE(r.records);
        // If the reply holds no records, the check above has failed already; a default value lets
        // the test go on instead of throwing.
        return r.records.value_or(Records{});
    }
    Reply matches(const std::string& name, const std::optional<std::string>& match = std::nullopt,
                  std::size_t limit = 200) {
        // Matches are asked for by token hash and not by player id, so a caller can read only the
        // matches of the account whose token it has.
        return ask([&](Store& st, Store::Done d) { st.matchesOf("hash-" + name, match, limit, d); });
    }
};

TEST_P(RecordsTest, TwoReportsSettleAMatchAsRecordedOrDisputedAndALoneOneAsUnconfirmed) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    EXPECT_EQ(report("r1", ann, bea, "{won}", ann).status, St::waiting);
    EXPECT_EQ(report("r1", ann, bea, "{won}", ann).status, St::busy) << "Ann reported already";
    EXPECT_EQ(report("r1", cid, ann, "{won}", cid).status, St::busy) << "not Cid's match";
    const Reply settled = report("r1", bea, ann, "{won}", ann, 12);
    ASSERT_EQ(settled.status, St::done);
    ASSERT_TRUE(settled.match);
    // The players stand in the order of the first report, the reporter and then the other, and the
    // last figure is the time of the report that settled it: 12, not the 10 of Ann's.
    EXPECT_EQ(*settled.match, (MatchRecord{"r1", {ann, bea}, "{won}", ann, "recorded", 5, 12}));
    EXPECT_EQ(settled.players.at(ann).at, at(1)) << "both players hear it";
    EXPECT_EQ(settled.recordsOf.at(bea), (Records{{0, 1, 0}, Tally{0, 1, 0}})) << "with their counts";
    EXPECT_EQ(report("r1", bea, ann, "{won}", ann).status, St::busy) << "settled already";
    // A game that claims the win for its own player only disputes the match.
    report("r2", ann, bea, "{won}", ann);
    // Both games send the same body here and differ only in the winner.
    EXPECT_EQ(report("r2", bea, ann, "{won}", bea).match->status, "disputed");
    report("r3", bea, ann, "{left}", "");
    // Now it is the other way round: neither names a winner and the bodies differ. A difference in
    // either one is enough for a dispute.
    EXPECT_EQ(report("r3", ann, bea, "{other}", "").match->status, "disputed");
    // A report alone settles once it has waited.
    report("r4", bea, ann, "{lost}", "", 20);
    // The report came at time 20. The first argument is the latest report time to settle, so 19
    // passes it by and 20 takes it; the second, 30, becomes the time on the record.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.settleReports(19, 30, d); }).count, 0u);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.settleReports(20, 30, d); }).count, 1u);
    // r1 is a win for Ann. The disputed r2 and r3 and the unconfirmed r4 give neither player a win
    // or a loss and go to the third figure, so both players have 3 there.
    EXPECT_EQ(records(ann, bea), (Records{{1, 0, 3}, Tally{1, 0, 3}}));
    EXPECT_EQ(records(bea, ann), (Records{{0, 1, 3}, Tally{0, 1, 3}}));
    // Against an opponent never met, the head-to-head is present and all zero. When no opponent is
    // named it is absent, as in the sign-in's reply below.
    EXPECT_EQ(records(bea, cid), (Records{{0, 1, 3}, Tally{}}));
    EXPECT_EQ(records(cid), (Records{}));
    const Reply again =
        ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-Bea", at(2), 40, d); });
    EXPECT_EQ(again.recordsOf.at(bea), (Records{{0, 1, 3}, std::nullopt})) << "a sign-in brings the counts";
    // Each player reads its own matches, the latest first, and no one else's.
    const Reply mine = matches("Bea");
    ASSERT_EQ(mine.matches.size(), 4u);
    EXPECT_EQ(mine.matches[0], (MatchRecord{"r4", {bea, ann}, "{lost}", "", "unconfirmed", 5, 30}));
    EXPECT_EQ(mine.matches[3].matchId, "r1");
    EXPECT_EQ(matches("Bea", std::nullopt, 2).matches.size(), 2u);
    // Ann and Bea read one and the same record; the players in it are not turned round for the one
    // who asks.
    EXPECT_EQ(matches("Ann", "r1").match, settled.match);
    EXPECT_FALSE(matches("Cid", "r1").match);
    EXPECT_EQ(matches("Nobody").status, St::unknownToken);
}

TEST_P(RecordsTest, TheLastHundredMatchesAreKeptWholeAndTheCountsForEver) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2);
    // Two more than the store keeps, so that exactly the oldest two, r0 and r1, have to drop out.
    const std::size_t played = Store::keptMatches + 2;
    for (std::size_t i = 0; i < played; ++i) {
        const std::string id = "r" + std::to_string(i);
        report(id, ann, bea, "{}", bea);
        report(id, bea, ann, "{}", bea);
    }
    // The counts are kept apart from the records: the wins of the two dropped matches are still in
    // this figure.
    EXPECT_EQ(records(bea, ann).overall.wins, played);
    const Reply kept = matches("Ann");
    ASSERT_EQ(kept.matches.size(), Store::keptMatches);
    // Every match here settles at time 10, so the latest first has to follow the order of settling
    // and not the time on the record.
    EXPECT_EQ(kept.matches.front().matchId, "r" + std::to_string(played - 1));
    EXPECT_EQ(kept.matches.back().matchId, "r2");
    EXPECT_FALSE(matches("Ann", "r1").match);
}

TEST_P(RecordsTest, AnExpiredAccountTakesItsRecordsWithIt) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    report("r1", ann, bea, "{}", ann);
    report("r1", bea, ann, "{}", ann);
    report("r2", ann, cid, "{}", "");
    report("r3", bea, cid, "{}", bea);
    report("r3", cid, bea, "{}", bea);
    ask([&](Store& st, Store::Done d) { st.leave(ann, at(1), true, 0, d); });
    // Ann signed off at time 0 and is far past the limit of 100. Bea and Cid are as old but still
    // connected, so the count is 1.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.expire(1000, 100, 1, d); }).count, 1u);
    EXPECT_EQ(records(ann, bea), (Records{{}, Tally{}}));
    // The win is r3 and the loss is r1, against Ann. The overall figures outlive her account,
    // while the head-to-head with her starts from zero.
    EXPECT_EQ(records(bea, ann), (Records{{1, 1, 0}, Tally{}})) << "Bea keeps her own counts";
    // r1 stays in Bea's list although Ann is gone: each player's matches are kept for that player.
    EXPECT_EQ(matches("Bea").matches.size(), 2u);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.settleReports(1000, 1000, d); }).count, 0u)
        << "Ann's report waits no more";
    // Had Ann's report of r2 still been there, Cid's would have been the second one and settled
    // the match with done.
    EXPECT_EQ(report("r2", cid, ann, "{}", "").status, St::waiting) << "nor is it kept for Cid";
}

TEST_P(RecordsTest, ADeletedAccountLeavesItsRoomDeclinesItsInvitationsAndTakesItsRecords) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    report("r1", ann, bea, "{}", ann);
    report("r1", bea, ann, "{}", ann);
    // Ann is to have both things that a deletion must clear up: a room with Bea, made here, and
    // below it an open invitation from Cid.
    quickMatch(ann, 1, 101);
    const Reply room = quickMatch(bea, 2, 101);
    EXPECT_EQ(room.recordsOf.at(bea), (Records{{0, 1, 0}, Tally{0, 1, 0}}))
        << "a room brings the head-to-head";
    const Reply challenged = ask([&](Store& st, Store::Done d) { st.challenge(cid, at(3), ann, 201, d); });
    ASSERT_EQ(challenged.status, St::done);
    // Only the token hash is given, with no connection. The one reply therefore has to bring
    // everything the caller must pass on: the connection that held Ann, the room that ended and
    // the invitations that count as declined.
    const Reply gone = ask([&](Store& st, Store::Done d) { st.deleteAccount("hash-Ann", d); });
    ASSERT_EQ(gone.status, St::done);
    EXPECT_EQ(gone.account->playerId, ann);
    EXPECT_EQ(gone.previous, at(1));
    ASSERT_EQ(gone.ended.size(), 1u);
    EXPECT_EQ(gone.ended[0].room.roomId, room.room->roomId);
    EXPECT_EQ(gone.players.at(bea).at, at(2)) << "Bea hears that Ann left";
    ASSERT_EQ(gone.invitations.size(), 1u);
    EXPECT_EQ(gone.invitations[0], *challenged.invitation);
    EXPECT_EQ(gone.players.at(cid).at, at(3)) << "Cid hears that Ann declined";
    EXPECT_FALSE(ask([&](Store& st, Store::Done d) { st.findAccount(ann, d); }).account);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.signIn(std::nullopt, "hash-Ann", at(1), 1, d); }).status,
              St::unknownToken);
    EXPECT_EQ(matches("Ann").status, St::unknownToken);
    // As with expiry, Bea's overall loss stays and her head-to-head with the deleted player is
    // back to zero.
    EXPECT_EQ(records(bea, ann), (Records{{0, 1, 0}, Tally{}}));
    // Both look for 102, where nobody waits yet. Bea waiting and Cid then meeting her shows in one
    // go that neither is held by an old room.
    EXPECT_EQ(quickMatch(bea, 2, 102).status, St::waiting) << "Bea is in no room";
    EXPECT_EQ(quickMatch(cid, 3, 102).status, St::done) << "nor is Cid";
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.deleteAccount("hash-Ann", d); }).status,
              St::unknownToken);
}

// An invitation link's code: taken once, within its hour; a player makes only so many an hour.
TEST_P(RecordsTest, AnInvitationCodeIsTakenOnceWithinItsHourAndMadeOnlySoOften) {
    const std::string ann = signIn("Ann", 1);
    auto make = [&](const std::string& hash, double now) {
        // The code expires 3600 after now, and the 2 is how many codes the player may make in an
        // hour. The nullopt says that the maker does not wait in a room for the taker.
        return ask([&](Store& st, Store::Done d) {
                   st.makeInviteCode(ann, hash, 203, now, now + 3600, 2, std::nullopt, d);
               })
            .status;
    };
    auto take = [&](const std::string& hash, double now) {
        return ask([&](Store& st, Store::Done d) { st.redeemInviteCode(hash, now, std::nullopt, d); });
    };
    EXPECT_EQ(make("c1", 1000), St::done);
    EXPECT_EQ(make("c2", 1100), St::done);
    EXPECT_EQ(make("c3", 1200), St::rateLimited) << "two an hour";
    const Reply taken = take("c1", 1300);
    ASSERT_EQ(taken.status, St::done);
    ASSERT_TRUE(taken.invitation);
    EXPECT_EQ(taken.invitation->fromPlayer, ann);
    EXPECT_EQ(taken.invitation->variant, 203);
    EXPECT_EQ(take("c1", 1301).status, St::codeUsed) << "once only";
    // The refused c3 was not stored, so it is unknown rather than used or expired.
    EXPECT_EQ(take("c3", 1301).status, St::noSuchCode) << "never made";
    // c2 was made at 1100 and ends at 4700. Taken at exactly 4700 it is already too late.
    EXPECT_EQ(take("c2", 1100 + 3600).status, St::codeExpired) << "its hour is over";
    // At 4601 the code made at 1000 is 3601 old and no longer counts towards the limit of two, so
    // there is room for one more.
    EXPECT_EQ(make("c4", 1000 + 3601), St::done) << "the first one's hour is over";
    EXPECT_EQ(take("c4", 1000 + 3602).invitation->fromPlayer, ann);
}

// A code whose maker waits for its taker: the taker is invited to the maker's room and accepts as any
// invitee; once the maker has left that room the code says so and stays untaken.
TEST_P(RecordsTest, AWaitingMakersCodeInvitesItsTakerToTheMakersRoomUntilTheMakerLeavesIt) {
    const std::string ann = signIn("Ann", 1), bea = signIn("Bea", 2), cid = signIn("Cid", 3);
    auto make = [&](const std::string& p, ConnectionId s, const std::string& hash) {
        // Passing the maker's connection instead of nullopt is what opens a room for the maker to
        // wait in, so these calls can also be refused as busy or notHeld.
        return ask([&](Store& st, Store::Done d) { st.makeInviteCode(p, hash, 204, 0, 3600, 10, at(s), d); });
    };
    auto take = [&](const std::string& hash, const std::string& taker) {
        return ask([&](Store& st, Store::Done d) { st.redeemInviteCode(hash, 10, taker, d); });
    };
    const Reply made = make(ann, 1, "w1");
    ASSERT_EQ(made.status, St::done);
    ASSERT_TRUE(made.room);
    EXPECT_EQ(make(ann, 1, "w2").status, St::busy) << "Ann waits in her room already";
    EXPECT_EQ(make(bea, 9, "w2").status, St::notHeld) << "not from a connection that does not hold Bea";
    // The refusal must leave the code as it was, since Bea takes the same one next.
    EXPECT_EQ(take("w1", ann).status, St::self);

    const Reply taken = take("w1", bea);
    ASSERT_EQ(taken.status, St::done);
    ASSERT_TRUE(taken.invitation);
    EXPECT_EQ(taken.invitation->fromPlayer, ann);
    EXPECT_EQ(taken.invitation->toPlayer, bea);
    EXPECT_EQ(taken.invitation->roomId, made.room->roomId);
    EXPECT_EQ(taken.players.at(ann).at, at(1));
    // The code is spent as soon as Bea has taken it; she has not accepted yet, and Cid is already
    // too late.
    EXPECT_EQ(take("w1", cid).status, St::codeUsed);
    const Reply joined = ask(
        [&](Store& st, Store::Done d) { st.answer(bea, at(2), taken.invitation->invitationId, true, d); });
    ASSERT_EQ(joined.status, St::done);
    ASSERT_TRUE(joined.room && joined.room->connected);
    EXPECT_EQ(joined.room->members[0].playerId, ann) << "the maker moves first, as an inviter";
    EXPECT_EQ(joined.room->variant, 204);

    // Cid's room ends before anyone takes his code: the code tells so, with who made it, and stays good.
    ASSERT_EQ(make(cid, 3, "w3").status, St::done);
    ask([&](Store& st, Store::Done d) { st.leave(cid, at(3), true, 11, d); });
    // Cid signed off, which ended the room his code leads to. The reply still carries an
    // invitation, so that Bea can be told whose code it was.
    const Reply away = take("w3", bea);
    EXPECT_EQ(away.status, St::inviterLeft);
    ASSERT_TRUE(away.invitation);
    EXPECT_EQ(away.invitation->fromPlayer, cid);
    EXPECT_EQ(away.players.at(cid).name, "Cid");
    EXPECT_FALSE(away.players.at(cid).at) << "offline";
    // A second try gives the same answer; codeUsed here would mean that the failed one had spent
    // the code.
    EXPECT_EQ(take("w3", bea).status, St::inviterLeft) << "not taken";
}

// GoogleTest runs a TEST_P only for the fixture class it names, so a derived fixture needs an
// instantiation of its own and does not repeat the tests of StoreTest.
INSTANTIATE_TEST_SUITE_P(Stores, RecordsTest, ::testing::Values(Kind::memory, Kind::redis),
                         [](const auto& info) { return info.param == Kind::memory ? "Memory" : "Redis"; });

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Kind::memory, Kind::redis),
                         [](const auto& info) { return info.param == Kind::memory ? "Memory" : "Redis"; });

// A fixture class of its own lets these tests be instantiated for Redis alone; they call newNode,
// which has no server to connect to in the memory runs.
class SharedStoreTest : public StoreTest {};

TEST_P(SharedStoreTest, PlayersOfTwoNodesQuickMatchingAtOnceMakeExactlyHalfAsManyRooms) {
    auto other = newNode("n2");
    Store* nodes[] = {store_.get(), other.get()};
    std::vector<std::pair<std::string, Where>> players;
    for (int i = 0; i < 40; ++i) {
        // Even players belong to n1 and odd ones to n2, matching the store that each signs in
        // through, and every player has a connection number of its own.
        const Where w{i % 2 ? "n2" : "n1", static_cast<ConnectionId>(i + 1)};
        const Reply r = ask(*nodes[i % 2], [&](Store& st, Store::Done d) {
            st.signIn("P" + std::to_string(i), "h" + std::to_string(i), w, 0, d);
        });
        players.emplace_back(r.account->playerId, w);
    }
    // Every request made before any answer is read.
    std::vector<Reply> replies(players.size());
    std::size_t answered = 0;
    // ask would wait for each answer before the next request and take the race away, so the calls
    // go out directly. The index is captured by value, because the callbacks run after the loop
    // has moved on.
    for (std::size_t i = 0; i < players.size(); ++i)
        nodes[i % 2]->quickMatch(players[i].first, players[i].second, 100, [&, i](Reply r) {
            replies[i] = std::move(r);
            ++answered;
        });
    // Both stores answer through io_, which this thread alone runs, so one loop serves both nodes
    // and the plain counter needs no lock.
    while (answered < players.size()) {
        io_.restart();
        io_.run_one_for(std::chrono::seconds(5));
    }
    std::set<std::string> rooms, seated;
    for (const Reply& r : replies) {
        ASSERT_TRUE(r.status == St::done || r.status == St::waiting);
        // A waiting player's reply has no room; that player is counted through the reply of the
        // partner who came later.
        if (r.status != St::done) continue;
        rooms.insert(r.room->roomId);
        for (const RoomMember& m : r.room->members)
            EXPECT_TRUE(seated.insert(m.playerId).second) << m.playerId << " is in two rooms";
    }
    // Forty players in pairs make 20 rooms, and 40 different seats mean that nobody was left over.
    // Two nodes taking the same partner would have failed the insert above.
    EXPECT_EQ(rooms.size(), 20u);
    EXPECT_EQ(seated.size(), 40u);
}

TEST_P(SharedStoreTest, ANodeWhoseHeartbeatStopsIsGoneWithItsPlayersRoomsAndSearches) {
    // A heartbeat of 0.3 seconds instead of 3 lets the node's time run out within the loop below,
    // which pauses for about five seconds at most.
    auto doomed = newNode("n2", 0.3);
    // Each node's first heartbeat comes before its first player, as a server's does.
    auto beat = [&](Store& node) {
        // The cast holds because this suite runs with Redis alone. One call of reap both gives the
        // node's sign of life and ends what nodes without one have left.
        return ask(node, [&](Store& st, Store::Done d) { static_cast<RedisStore&>(st).reap(d); });
    };
    beat(*store_);
    beat(*doomed);
    const std::string ann = signIn("Ann", 1);
    const Reply bea = ask(*doomed, [&](Store& st, Store::Done d) {
        st.signIn("Bea", "hash-Bea", {"n2", 1}, 0, d);
    });
    const Reply cid = ask(*doomed, [&](Store& st, Store::Done d) {
        st.signIn("Cid", "hash-Cid", {"n2", 2}, 0, d);
    });
    // Ann on n1 and Bea on n2 meet on 100, so the room spans both nodes; Cid searches 101 and is
    // left waiting. The lost node thus leaves behind a room, a search and two players online.
    quickMatch(ann, 1, 100);
    ask(*doomed, [&](Store& st, Store::Done d) { st.quickMatch(bea.account->playerId, {"n2", 1}, 100, d); });
    ask(*doomed, [&](Store& st, Store::Done d) { st.quickMatch(cid.account->playerId, {"n2", 2}, 101, d); });
    doomed.reset(); // as a process that was killed: no more heartbeats
    Reply reaped;
    // The heartbeat's time to live runs out in real time.
    for (int i = 0; i < 100 && reaped.ended.empty(); ++i) {
        reaped = beat(*store_);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(reaped.ended.size(), 1u);
    EXPECT_EQ(reaped.ended[0].leaver, bea.account->playerId);
    EXPECT_EQ(reaped.players.at(ann).at, at(1)) << "who hears of the lost connection";
    // In a reply to reap this list holds the names of the nodes that were ended, not ids of
    // players.
    EXPECT_EQ(reaped.playerIds, std::vector<std::string>{"n2"});
    // Ann is not counted in her own page, so zero means that Bea and Cid have both gone offline
    // with their node.
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.presence(ann, 50, d); }).count, 0u);
    // Cid's search is gone too: Dee waits on 101 rather than meeting him.
    const std::string dee = signIn("Dee", 4);
    EXPECT_EQ(quickMatch(dee, 4, 101).status, St::waiting);
    // A process that starts under a name an earlier one had ends what that one left.
    auto again = newNode("n2");
    ask(*again, [&](Store& st, Store::Done d) { st.signIn("Eve", "hash-Eve", {"n2", 1}, 0, d); });
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.presence(ann, 50, d); }).count, 2u) << "Dee and Eve";
    again = newNode("n2");
    // The first beat of the new n2 clears what the name had left, with no time to live to wait
    // for. Eve goes with it; Dee belongs to n1 and stays.
    beat(*again);
    EXPECT_EQ(ask([&](Store& st, Store::Done d) { st.presence(ann, 50, d); }).count, 1u) << "Dee alone";
}

TEST_P(SharedStoreTest, ScriptsThatRedisForgotAreLoadedAgain) {
    // A call that succeeds before the flush shows that the store is connected, so a failure after
    // it comes from the missing scripts and not from a first connection.
    const std::string ann = signIn("Ann", 1);
    const std::string flush = "redis-cli -p " + std::to_string(redis_->port()) + " SCRIPT FLUSH > /dev/null";
    // This needs redis-cli on the path as well as the server; where it is missing, the test fails
    // here instead of being skipped.
    ASSERT_EQ(std::system(flush.c_str()), 0);
    // The first call after it fails (`ask` tries again while the store answers unavailable).
    EXPECT_EQ(quickMatch(ann, 1, 100).status, St::waiting);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStoreTest, ::testing::Values(Kind::redis),
                         [](const auto&) { return "Redis"; });

} // namespace
} // namespace kestrune::server
