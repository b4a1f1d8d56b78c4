// The in-memory store: its comparison with a copy of itself, which the fuzz target of the server's requests
// relies on to see that a refused request changed nothing; accounts by name, expiry, presence in order.
#include "MemoryStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kestrune::server {
namespace {

// The store is filled with one piece of each kind of state the cases below touch, and each case
// then changes a fresh copy of it. Equality thus has to cover accounts, presence, queues,
// invitations, rooms and the identifier counter; a field left out of the comparison makes its case
// fail by name.
TEST(MemoryStore, EqualsACopyOfItselfUntilAnyChange) {
    MemoryStore base;
    const Account ann = base.createAccount("Ann", "hash-a", 0);
    const Account bea = base.createAccount("Bea", "hash-b", 0);
    base.setOnline(ann.playerId, 1);
    base.setOnline(bea.playerId, 2);
    base.enqueue(100, bea.playerId);
    const Room waiting = base.createRoom(203, ann.playerId);
    const Invitation inv = base.addInvitation(ann.playerId, bea.playerId, 203, waiting.roomId);
    // The room and the invitation refer to each other, and each gets its identifier only when it
    // is made. The room comes first, the invitation takes its identifier, and this third step
    // links back.
    base.setRoomInvitation(waiting.roomId, inv.invitationId);
    // A witness taken before the cases run: comparing it with base later shows whether a change to
    // one copy reached another through shared state.
    const MemoryStore copy = base;
    EXPECT_TRUE(copy == base);

    // The changes use identifiers made in base. They fit the copies too, since a copy carries the
    // same identifiers.
    const struct {
        const char* what;
        std::function<void(MemoryStore&)> change;
    } cases[] = {
        {"an account", [](MemoryStore& s) { s.createAccount("Cid", "hash-c", 0); }},
        {"an account used", [&](MemoryStore& s) { s.touchAccount(ann.playerId, 5); }},
        {"an acquaintance", [&](MemoryStore& s) { s.addAcquaintance(ann.playerId, bea.playerId); }},
        {"an account expired",
         [&](MemoryStore& s) {
             // Bea, last used at 0, is due at 100 with a time to live of 10, but being online,
             // queued or invited would keep her. These three steps release her first; Ann is still
             // online and stays. The account then made has the same name and hash but a new
             // identifier.
             s.setOffline(bea.playerId);
             s.dequeue(bea.playerId);
             s.removeInvitation(inv.invitationId);
             s.expireAccounts(100, 10, 10);
             s.createAccount("Bea", "hash-b", 0);
         }},
        {"a player online on another connection", [&](MemoryStore& s) { s.setOnline(ann.playerId, 3); }},
        {"a player offline", [&](MemoryStore& s) { s.setOffline(bea.playerId); }},
        {"a player searching", [&](MemoryStore& s) { s.enqueue(100, ann.playerId); }},
        {"a search ended", [&](MemoryStore& s) { s.dequeue(bea.playerId); }},
        {"a player waiting in another order",
         [&](MemoryStore& s) {
             // The same player still waits afterwards, but on variant 101 instead of 100, so
             // comparing only who is queued would miss it.
             s.dequeue(bea.playerId);
             s.enqueue(101, bea.playerId);
         }},
        {"an invitation", [&](MemoryStore& s) { s.addInvitation(bea.playerId, ann.playerId, 1, "r9"); }},
        {"an invitation removed", [&](MemoryStore& s) { s.removeInvitation(inv.invitationId); }},
        {"a room", [&](MemoryStore& s) { s.createRoom(100, bea.playerId); }},
        {"a member joined", [&](MemoryStore& s) { s.joinRoom(waiting.roomId, bea.playerId); }},
        {"a room's invitation", [&](MemoryStore& s) { s.setRoomInvitation(waiting.roomId, "i0"); }},
        {"a room removed", [&](MemoryStore& s) { s.removeRoom(waiting.roomId); }},
        {"a room made and removed again, which moves the next identifier",
         [&](MemoryStore& s) { s.removeRoom(s.createRoom(100, bea.playerId).roomId); }},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so that one change cannot hide another or undo it.
        MemoryStore changed = base;
        c.change(changed);
        EXPECT_FALSE(changed == base) << c.what;
        EXPECT_TRUE(copy == base) << c.what;
    }
    // Questions change nothing.
    MemoryStore asked = base;
    (void)asked.accountByTokenHash("hash-a");
    (void)asked.connectionOf(ann.playerId);
    (void)asked.invitationsFor(bea.playerId);
    (void)asked.roomOf(ann.playerId);
    (void)asked.isQueued(bea.playerId);
    (void)asked.accountsNamed("ann", 5);
    (void)asked.onlinePlayers(5);
    (void)asked.acquaintances(ann.playerId);
    // `asked` is not const, so a lookup that inserted an empty entry for a missing key would
    // compile, and would show here as a difference.
    EXPECT_TRUE(asked == base);
}

TEST(MemoryStore, AccountsOfANameComeOldestFirstInEitherCaseAndOnlyAsManyAsAsked) {
    MemoryStore store;
    std::vector<std::string> sams;
    // Odd and even accounts differ only in the case of the name, and a Samuel is made after each
    // one, so a search by prefix would pick up wrong accounts between the right ones.
    for (int i = 0; i < 30; ++i) {
        sams.push_back(store.createAccount(i % 2 ? "Sam" : "sAM", "hash-" + std::to_string(i), i).playerId);
        store.createAccount("Samuel", "other-" + std::to_string(i), i);
    }
    // Thirty accounts match and 21 are asked for, so the result is those made at 0 to 20, in the
    // order of `sams`.
    const auto found = store.accountsNamed("SAM", 21);
    ASSERT_EQ(found.size(), 21u);
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].playerId, sams[i]) << i;
    EXPECT_EQ(store.accountsNamed("sam", 3).size(), 3u);
    // Whole names are matched: a prefix of both Sam and Samuel finds neither.
    EXPECT_TRUE(store.accountsNamed("Sa", 21).empty());
}

// Six accounts are all made at time 0, and four of them are each held by a different use: a
// connection, either side of an invitation, a search. The fifth is merely used later, and the
// sixth has nothing to keep it.
TEST(MemoryStore, AnAccountUnusedForItsTimeExpiresUnlessItIsInUse) {
    MemoryStore store;
    const double day = 86400, ttl = 90 * day;
    const Account idle = store.createAccount("Idle", "hash-idle", 0);
    const Account online = store.createAccount("Online", "hash-online", 0);
    const Account invited = store.createAccount("Invited", "hash-invited", 0);
    const Account inviter = store.createAccount("Inviter", "hash-inviter", 0);
    const Account waiting = store.createAccount("Waiting", "hash-waiting", 0);
    const Account recent = store.createAccount("Recent", "hash-recent", 0);
    store.setOnline(online.playerId, 7);
    const Room room = store.createRoom(201, inviter.playerId);
    const Invitation inv = store.addInvitation(inviter.playerId, invited.playerId, 201, room.roomId);
    store.removeRoom(room.roomId); // the invitation alone keeps both
    store.enqueue(100, waiting.playerId);
    store.touchAccount(recent.playerId, 50 * day);
    // Being somebody's acquaintance is no use of the account: Idle expires all the same.
    store.addAcquaintance(online.playerId, idle.playerId);

    EXPECT_EQ(store.expireAccounts(ttl - 1, ttl, 100), 0u) << "not yet";
    // The limit is inclusive: an age of exactly ttl is enough. The count covers removed accounts,
    // not the four that were due but kept.
    EXPECT_EQ(store.expireAccounts(ttl, ttl, 100), 1u);
    // The account must be gone from each way of finding it: identifier, token hash and name.
    EXPECT_FALSE(store.account(idle.playerId));
    EXPECT_FALSE(store.accountByTokenHash("hash-idle"));
    EXPECT_TRUE(store.accountsNamed("idle", 5).empty());
    for (const Account* kept : {&online, &invited, &inviter, &waiting, &recent})
        EXPECT_TRUE(store.account(kept->playerId)) << kept->name;
    // Accounts in use count as used now: they are looked at again only a whole time later.
    store.setOffline(online.playerId);
    // With nothing holding them any more, only the time of last use keeps these accounts in the
    // next checks.
    store.removeInvitation(inv.invitationId);
    store.dequeue(waiting.playerId);
    // On day 91 the four count as used on day 90 and Recent on day 50, so none is 90 days old.
    EXPECT_EQ(store.expireAccounts(ttl + day, ttl, 100), 0u);
    EXPECT_EQ(store.expireAccounts(140 * day, ttl, 100), 1u); // Recent, used on day 50
    // Day 180 is 90 days after the four were renewed on day 90.
    EXPECT_EQ(store.expireAccounts(2 * ttl, ttl, 100), 4u);
    EXPECT_EQ(store.accountCount(), 0u);
    // Their identifiers are never made again.
    EXPECT_NE(store.createAccount("Idle", "hash-idle", 2 * ttl).playerId, idle.playerId);
}

TEST(MemoryStore, AnExpiryLooksAtNoMoreAccountsThanItsLimit) {
    MemoryStore store;
    for (int i = 0; i < 10; ++i)
        store.createAccount("Ann", "hash-" + std::to_string(i), i);
    // All ten are due, the youngest being 991 old against a time to live of 100, so the limit of 4
    // alone stops the work; the other six wait for a later call.
    EXPECT_EQ(store.expireAccounts(1000, 100, 4), 4u);
    EXPECT_EQ(store.accountCount(), 6u);
    EXPECT_EQ(store.accountsNamed("ann", 20).size(), 6u);
}

TEST(MemoryStore, OnlinePlayersKeepTheOrderTheyCameOnlineInAndAnyPlayerCanLeave) {
    MemoryStore store;
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(store.createAccount("P", "hash-" + std::to_string(i), 0).playerId);
        store.setOnline(ids.back(), static_cast<ConnectionId>(i + 1));
    }
    store.setOffline(ids[2]);
    store.setOnline(ids[0], 99); // a new connection keeps its place
    // With ids[2] gone from the middle the order is 0, 1, 3, 4, 5, and the first three are
    // returned.
    EXPECT_EQ(store.onlinePlayers(3), (std::vector<std::string>{ids[0], ids[1], ids[3]}));
    // The count is of the whole list, not of a page, and the second setOnline of ids[0] did not
    // add to it.
    EXPECT_EQ(store.onlineCount(), 5u);
    EXPECT_EQ(store.connectionOf(ids[0]), ConnectionId{99});
    store.setOnline(ids[2], 7); // back, at the end
    EXPECT_EQ(store.onlinePlayers(10).back(), ids[2]);
}

TEST(MemoryStore, AcquaintancesAreTheLatestFirstWithoutRepeatsAndBounded) {
    MemoryStore store;
    const std::string ann = store.createAccount("Ann", "hash-a", 0).playerId;
    for (int i = 0; i < 30; ++i)
        store.addAcquaintance(ann, "p" + std::to_string(100 + i));
    // p120 is already known, the tenth latest of p100 to p129. Meeting it again moves it to the
    // front, which leaves p129 second.
    store.addAcquaintance(ann, "p120");
    // A player is not its own acquaintance: this call leaves p120 in front.
    store.addAcquaintance(ann, ann);
    const auto known = store.acquaintances(ann);
    ASSERT_EQ(known.size(), Store::maxAcquaintances);
    EXPECT_EQ(known[0], "p120");
    EXPECT_EQ(known[1], "p129");
    EXPECT_EQ(std::count(known.begin(), known.end(), "p120"), 1);
}

} // namespace
} // namespace kestrune::server
