// The in-memory store's comparison with a copy of itself, which the fuzz target of the server's requests
// relies on to see that a refused request changed nothing.
#include "MemoryStore.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrune::server {
namespace {

TEST(MemoryStore, EqualsACopyOfItselfUntilAnyChange) {
    MemoryStore base;
    const Account ann = base.createAccount("Ann", "hash-a");
    const Account bea = base.createAccount("Bea", "hash-b");
    base.setOnline(ann.playerId, 1);
    base.setOnline(bea.playerId, 2);
    base.enqueue(100, bea.playerId);
    const Room waiting = base.createRoom(203, ann.playerId);
    const Invitation inv = base.addInvitation(ann.playerId, bea.playerId, 203, waiting.roomId);
    base.setRoomInvitation(waiting.roomId, inv.invitationId);
    const MemoryStore copy = base;
    EXPECT_TRUE(copy == base);

    const struct {
        const char* what;
        std::function<void(MemoryStore&)> change;
    } cases[] = {
        {"an account", [](MemoryStore& s) { s.createAccount("Cid", "hash-c"); }},
        {"a player online on another connection", [&](MemoryStore& s) { s.setOnline(ann.playerId, 3); }},
        {"a player offline", [&](MemoryStore& s) { s.setOffline(bea.playerId); }},
        {"a player searching", [&](MemoryStore& s) { s.enqueue(100, ann.playerId); }},
        {"a search ended", [&](MemoryStore& s) { s.dequeue(bea.playerId); }},
        {"a player waiting in another order",
         [&](MemoryStore& s) {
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
        MemoryStore changed = base;
        c.change(changed);
        EXPECT_FALSE(changed == base) << c.what;
        EXPECT_TRUE(copy == base) << c.what;
    }
    // Questions change nothing.
    MemoryStore asked = base;
    (void)asked.accountByTokenHash("hash-a");
    (void)asked.sessionOf(ann.playerId);
    (void)asked.invitationsFor(bea.playerId);
    (void)asked.roomOf(ann.playerId);
    (void)asked.isQueued(bea.playerId);
    EXPECT_TRUE(asked == base);
}

} // namespace
} // namespace kestrune::server
