// The in-memory store.
#include "MemoryStore.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrune::server {

namespace {
// Only A to Z change, whatever the locale, so "Ann" and "ANN" share the key "ann" while the bytes
// of other UTF-8 letters stay as they are.
std::string folded(const std::string& name) {
    std::string f = name;
    for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
}
} // namespace

// Writes the account and its three indexes (token hash, folded name, last use) together; forget
// takes the same entries out again. The token hash must be unused, as byTokenHash_ holds one
// player for each.
Account MemoryStore::createAccount(const std::string& name, const std::string& tokenHash, double now) {
    // Read before nextId advances the counter, so the number matches the identifier: 7 goes with
    // "p7". Rooms and invitations draw from the same counter, so account numbers grow but have
    // gaps.
    const std::uint64_t number = next_;
    Account a{nextId("p"), name, tokenHash};
    accounts_[a.playerId] = {a, number, now};
    byTokenHash_[tokenHash] = a.playerId;
    byName_[folded(name)][number] = a.playerId;
    byLastUse_.insert({now, a.playerId});
    return a;
}

// The accounts come in the order they were made, since the inner map is keyed by number. A limit
// of 0 gives none.
std::vector<Account> MemoryStore::accountsNamed(const std::string& name, std::size_t limit) const {
    std::vector<Account> out;
    auto it = byName_.find(folded(name));
    if (it == byName_.end()) return out;
    for (const auto& [number, id] : it->second) {
        if (out.size() == limit) break;
        // at() would throw for an unknown player; it relies on forget clearing byName_ along with
        // accounts_.
        out.push_back(accounts_.at(id).account);
    }
    return out;
}

std::optional<Account> MemoryStore::accountByTokenHash(const std::string& tokenHash) const {
    auto it = byTokenHash_.find(tokenHash);
    if (it == byTokenHash_.end()) return std::nullopt;
    return account(it->second);
}

std::optional<Account> MemoryStore::account(const std::string& playerId) const {
    auto it = accounts_.find(playerId);
    if (it == accounts_.end()) return std::nullopt;
    return it->second.account;
}

void MemoryStore::touchAccount(const std::string& playerId, double now) {
    auto it = accounts_.find(playerId);
    if (it == accounts_.end() || it->second.lastUse == now) return;
    // The time is part of the set's key, so the old entry has to go while the old time is still
    // known. Overwriting lastUse first would leave a stale entry behind.
    byLastUse_.erase({it->second.lastUse, playerId});
    it->second.lastUse = now;
    byLastUse_.insert({now, playerId});
}

// An account counts as used while it is online, in a room, in the queue or at either end of an
// invitation. expireAccounts spares such accounts, so none of those tables is left naming a player
// who is gone.
bool MemoryStore::inUse(const std::string& playerId) const {
    return online_.count(playerId) || roomOfPlayer_.count(playerId) || invitationsOf_.count(playerId) ||
           isQueued(playerId);
}

// Removes the account, its indexes, its own acquaintance list and its records. It does not touch
// presence, rooms, the queue or invitations, so those must be cleared or found empty beforehand.
// Other players' lists may still name the player; presence passes over them because they are not
// online.
void MemoryStore::forget(const std::string& playerId) {
    auto it = accounts_.find(playerId);
    if (it == accounts_.end()) return;
    const Kept& k = it->second;
    byTokenHash_.erase(k.account.tokenHash);
    auto named = byName_.find(folded(k.account.name));
    if (named != byName_.end()) {
        named->second.erase(k.number);
        // A name without accounts is dropped, so the map does not grow with every name ever used.
        if (named->second.empty()) byName_.erase(named);
    }
    byLastUse_.erase({k.lastUse, playerId});
    acquaintances_.erase(playerId);
    forgetRecords(playerId);
    // Last, because k refers into this entry and the lines above read the hash, name and time
    // through it.
    accounts_.erase(it);
}

// Looks at the longest unused accounts first and stops at the first that is recent enough. With
// now 1000 and unusedFor 300, a last use of 700 expires and one of 701 ends the loop. The limit
// counts accounts looked at, not removed, which bounds the work of one call.
std::size_t MemoryStore::expireAccounts(double now, double unusedFor, std::size_t limit) {
    std::size_t removed = 0;
    for (std::size_t looked = 0; looked < limit && !byLastUse_.empty(); ++looked) {
        // Copied out of the set, because both branches below erase this very entry.
        const auto [lastUse, playerId] = *byLastUse_.begin();
        if (now - lastUse < unusedFor) break;
        if (inUse(playerId)) {
            // Moves the account to the recent end; otherwise it would stay at the front and be
            // looked at again on each turn.
            touchAccount(playerId, now);
        } else {
            forget(playerId);
            ++removed;
        }
    }
    return removed;
}

// Works in one direction, so callers that want both players to know each other call it twice.
// Naming oneself or an unknown player changes nothing.
void MemoryStore::addAcquaintance(const std::string& playerId, const std::string& other) {
    if (playerId == other || !accounts_.count(playerId)) return;
    auto& known = acquaintances_[playerId];
    // Taking the old entry out first avoids duplicates and moves the other player to the front: c
    // added to [b, c, d] gives [c, b, d]. Beyond maxAcquaintances the one met longest ago drops
    // off.
    known.erase(std::remove(known.begin(), known.end(), other), known.end());
    known.push_front(other);
    if (known.size() > maxAcquaintances) known.pop_back();
}

std::vector<std::string> MemoryStore::acquaintances(const std::string& playerId) const {
    auto it = acquaintances_.find(playerId);
    if (it == acquaintances_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

void MemoryStore::setOnline(const std::string& playerId, const Where& at) {
    auto it = online_.find(playerId);
    if (it != online_.end()) {
        // A player who is already online keeps their position in onlineOrder_ and only changes
        // connection.
        it->second.at = at;
        return;
    }
    const std::uint64_t order = nextOnline_++;
    online_[playerId] = {at, order};
    onlineOrder_[order] = playerId;
}

void MemoryStore::setOffline(const std::string& playerId) {
    auto it = online_.find(playerId);
    if (it == online_.end()) return;
    // The order number is read from the entry in online_, so this has to come before that entry is
    // erased.
    onlineOrder_.erase(it->second.order);
    online_.erase(it);
}

// Gives the connection's number without its node; whereOf gives the whole place.
std::optional<ConnectionId> MemoryStore::connectionOf(const std::string& playerId) const {
    auto it = online_.find(playerId);
    if (it == online_.end()) return std::nullopt;
    return it->second.at.connection;
}

std::optional<Where> MemoryStore::whereOf(const std::string& playerId) const {
    auto it = online_.find(playerId);
    if (it == online_.end()) return std::nullopt;
    return it->second.at;
}

// Whoever has been online longest comes first, as the order numbers only grow.
std::vector<std::string> MemoryStore::onlinePlayers(std::size_t limit) const {
    std::vector<std::string> out;
    for (auto it = onlineOrder_.begin(); it != onlineOrder_.end() && out.size() < limit; ++it)
        out.push_back(it->second);
    return out;
}

std::optional<std::string> MemoryStore::takeWaiting(int variant) {
    // New entries join at the back, so the first match from the front is the one who has waited
    // longest for this variant. Returning right after the erase matters, since the iterator is no
    // longer valid.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->first == variant) {
            std::string p = it->second;
            queue_.erase(it);
            return p;
        }
    return std::nullopt;
}

// Does not look for an earlier entry: quickMatch tests isQueued first, and dequeue takes out a
// single entry.
void MemoryStore::enqueue(int variant, const std::string& playerId) {
    queue_.emplace_back(variant, playerId);
}

bool MemoryStore::dequeue(const std::string& playerId) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->second == playerId) {
            queue_.erase(it);
            return true;
        }
    return false;
}

bool MemoryStore::isQueued(const std::string& playerId) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& e) { return e.second == playerId; });
}

// Records the invitation in three places: by id, in the invited player's set and in the counts of
// both players. removeInvitation undoes all three.
Invitation MemoryStore::addInvitation(const std::string& from, const std::string& to, int variant,
                                      const std::string& roomId) {
    // Zero-padded so that the map's order is the order of making.
    std::string id = std::to_string(next_++);
    // Number 42 becomes "i000000000042": ten zeros and two digits. Unpadded, "i10" would sort
    // before "i9". The min keeps the subtraction from wrapping once a number has more than 12
    // digits.
    id = "i" + std::string(12 - std::min<std::size_t>(12, id.size()), '0') + id;
    Invitation inv{id, roomId, from, to, variant};
    invitations_[id] = inv;
    invitationsTo_[to].insert(id);
    ++invitationsOf_[from];
    ++invitationsOf_[to];
    return inv;
}

std::optional<Invitation> MemoryStore::invitation(const std::string& invitationId) const {
    auto it = invitations_.find(invitationId);
    if (it == invitations_.end()) return std::nullopt;
    return it->second;
}

void MemoryStore::removeInvitation(const std::string& invitationId) {
    auto it = invitations_.find(invitationId);
    if (it == invitations_.end()) return;
    // A reference into the map, so the entry itself is erased only at the end, after both players
    // have been read from it.
    const Invitation& inv = it->second;
    auto to = invitationsTo_.find(inv.toPlayer);
    if (to != invitationsTo_.end()) {
        to->second.erase(invitationId);
        if (to->second.empty()) invitationsTo_.erase(to);
    }
    for (const std::string* p : {&inv.fromPlayer, &inv.toPlayer}) {
        auto n = invitationsOf_.find(*p);
        // A count that reaches zero is erased, because inUse asks only whether an entry exists.
        if (n != invitationsOf_.end() && --n->second == 0) invitationsOf_.erase(n);
    }
    invitations_.erase(it);
}

// Invitations made to the player, not by them, oldest first, because the set sorts the padded ids.
std::vector<Invitation> MemoryStore::invitationsFor(const std::string& playerId) const {
    std::vector<Invitation> out;
    auto to = invitationsTo_.find(playerId);
    if (to == invitationsTo_.end()) return out;
    for (const std::string& id : to->second)
        out.push_back(invitations_.at(id));
    return out;
}

// The room starts with one member, whose participant id is the room's id with "-a"; joinRoom adds
// the second with "-b". The returned room is a copy and does not follow later changes.
Room MemoryStore::createRoom(int variant, const std::string& firstPlayer) {
    Room r;
    r.roomId = nextId("r");
    r.variant = variant;
    r.members.push_back({r.roomId + "-a", firstPlayer});
    rooms_[r.roomId] = r;
    roomOfPlayer_[firstPlayer] = r.roomId;
    return r;
}

Room MemoryStore::joinRoom(const std::string& roomId, const std::string& playerId) {
    auto it = rooms_.find(roomId);
    // Callers must have made sure that the room exists and has one member waiting; anything else
    // is an error in the program and throws.
    if (it == rooms_.end() || it->second.members.size() != 1)
        throw std::logic_error("room " + roomId + " cannot take a member");
    it->second.members.push_back({roomId + "-b", playerId});
    it->second.connected = true;
    // The invitation is settled once both are in. With the id cleared, leaveEverything does not
    // try to withdraw it when one of them leaves later.
    it->second.invitationId.clear();
    roomOfPlayer_[playerId] = roomId;
    return it->second;
}

// A step of its own because each needs the other's id: the room is made first, the invitation
// names it, and then the room learns the invitation.
void MemoryStore::setRoomInvitation(const std::string& roomId, const std::string& invitationId) {
    auto it = rooms_.find(roomId);
    if (it != rooms_.end()) it->second.invitationId = invitationId;
}

std::optional<Room> MemoryStore::room(const std::string& roomId) const {
    auto it = rooms_.find(roomId);
    if (it == rooms_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> MemoryStore::roomOf(const std::string& playerId) const {
    auto it = roomOfPlayer_.find(playerId);
    if (it == roomOfPlayer_.end()) return std::nullopt;
    return it->second;
}

void MemoryStore::removeRoom(const std::string& roomId) {
    auto it = rooms_.find(roomId);
    if (it == rooms_.end()) return;
    for (const RoomMember& m : it->second.members) {
        auto p = roomOfPlayer_.find(m.playerId);
        // The player is released only if this is still their room; an entry that already points to
        // another room stays.
        if (p != roomOfPlayer_.end() && p->second == roomId) roomOfPlayer_.erase(p);
    }
    rooms_.erase(it);
}

// A request counts only from the connection the player is online on now. After a sign-in
// elsewhere, the old connection's calls end in notHeld and change nothing.
bool MemoryStore::holds(const std::string& playerId, const Where& at) const {
    auto it = online_.find(playerId);
    return it != online_.end() && it->second.at == at;
}

// Adds a player's name and place once; a second mention costs nothing. An account that no longer
// exists gets an empty name, and a player who is offline has no place.
void MemoryStore::describe(Reply& r, const std::string& playerId) const {
    if (playerId.empty() || r.players.count(playerId)) return;
    auto a = accounts_.find(playerId);
    r.players[playerId] = {a == accounts_.end() ? std::string() : a->second.account.name, whereOf(playerId)};
}

// Every player the reply names.
void MemoryStore::describeAll(Reply& r) const {
    if (r.account) describe(r, r.account->playerId);
    if (r.room)
        for (const RoomMember& m : r.room->members)
            describe(r, m.playerId);
    // A loop over a single pointer, null when the reply has no invitation.
    for (const Invitation* inv : {r.invitation ? &*r.invitation : nullptr})
        if (inv) {
            describe(r, inv->fromPlayer);
            describe(r, inv->toPlayer);
        }
    for (const Ended& e : r.ended)
        for (const RoomMember& m : e.room.members)
            describe(r, m.playerId);
    // The invited player of a withdrawn invitation is in no room of the reply, so they have to be
    // added separately to be reachable.
    for (const Ended& e : r.ended)
        if (e.withdrawn) describe(r, e.withdrawn->toPlayer);
    for (const Invitation& inv : r.invitations)
        describe(r, inv.fromPlayer);
    for (const std::string& p : r.playerIds)
        describe(r, p);
    // The players of a connected room or a settled match hear their counts against each other.
    std::vector<std::string> pair;
    if (r.room && r.room->connected && r.room->members.size() == 2)
        pair = {r.room->members[0].playerId, r.room->members[1].playerId};
    // A settled match takes precedence over the room's pair. In both cases there are exactly two
    // players, which the 1 - i below depends on.
    if (r.match && r.match->players.size() == 2) pair = r.match->players;
    for (std::size_t i = 0; i < pair.size(); ++i)
        r.recordsOf[pair[i]] = recordsOf(pair[i], pair[1 - i]);
}

// Ends the player's search and their room, if any, along with the invitation that room was waiting
// on. Invitations from others to this player stay open. The result has at most one entry.
std::vector<Ended> MemoryStore::leaveEverything(const std::string& playerId) {
    std::vector<Ended> ended;
    dequeue(playerId);
    auto roomId = roomOf(playerId);
    if (!roomId) return ended;
    auto r = room(*roomId);
    if (!r) return ended;
    // Taken before anything is removed, so that callers can still tell the members who was in the
    // room and who left.
    Ended e{*r, playerId, std::nullopt};
    if (!r->invitationId.empty())
        if (auto inv = invitation(r->invitationId)) {
            e.withdrawn = *inv;
            removeInvitation(inv->invitationId);
        }
    removeRoom(r->roomId);
    ended.push_back(std::move(e));
    return ended;
}

// A new name makes an account; otherwise the token's hash must lead to one, and an unknown hash
// changes nothing.
void MemoryStore::signIn(const std::optional<std::string>& newName, const std::string& tokenHash,
                         const Where& at, double now, Done done) {
    Reply r;
    if (newName) {
        r.account = createAccount(*newName, tokenHash, now);
    } else {
        r.account = accountByTokenHash(tokenHash);
        if (!r.account) {
            r.status = Reply::Status::unknownToken;
            return done(std::move(r));
        }
    }
    const std::string& player = r.account->playerId;
    // Has to be read before setOnline overwrites it. Signing in again on the same connection keeps
    // the room, while signing in from another place ends the room and search held there and
    // reports that place as previous.
    if (auto was = whereOf(player); was && !(*was == at)) {
        r.previous = was;
        r.ended = leaveEverything(player);
    }
    setOnline(player, at);
    touchAccount(player, now);
    r.invitations = invitationsFor(player);
    r.recordsOf[player] = recordsOf(player, std::nullopt);
    describeAll(r);
    done(std::move(r));
}

void MemoryStore::leave(const std::string& playerId, const Where& at, bool signOff, double now, Done done) {
    Reply r;
    if (!holds(playerId, at)) {
        r.status = Reply::Status::notHeld;
        return done(std::move(r));
    }
    // Noted before leaveEverything, after which roomOf finds nothing.
    r.leftRoom = roomOf(playerId);
    r.ended = leaveEverything(playerId);
    if (signOff) {
        // Without signOff the player stays online and only leaves the room or queue. With it they
        // are offline before describeAll runs, so the reply gives no place for them.
        setOffline(playerId);
        touchAccount(playerId, now);
    }
    describeAll(r);
    done(std::move(r));
}

// The tests run from the cheapest refusal to the pairing. Turning away a player who is already
// queued also keeps takeWaiting from pairing them with themselves.
void MemoryStore::quickMatch(const std::string& playerId, const Where& at, int variant, Done done) {
    Reply r;
    if (!holds(playerId, at))
        r.status = Reply::Status::notHeld;
    else if (roomOf(playerId) || isQueued(playerId))
        r.status = Reply::Status::busy;
    else if (auto waiting = takeWaiting(variant)) {
        // First come, first served: the one who waited is first in the room and moves first.
        const Room made = createRoom(variant, *waiting);
        // If p1 waited and p2 asks, p1 gets the "-a" place and p2 the "-b" place, and the room is
        // connected at once.
        r.room = joinRoom(made.roomId, playerId);
        addAcquaintance(*waiting, playerId);
        addAcquaintance(playerId, *waiting);
    } else {
        enqueue(variant, playerId);
        r.status = Reply::Status::waiting;
    }
    describeAll(r);
    done(std::move(r));
}

// The invited player only needs an account; if they are offline, the invitation waits and signIn
// lists it. Refusing oneself also keeps the two players of an invitation distinct.
void MemoryStore::challenge(const std::string& playerId, const Where& at, const std::string& invitee,
                            int variant, Done done) {
    Reply r;
    if (!holds(playerId, at))
        r.status = Reply::Status::notHeld;
    else if (roomOf(playerId) || isQueued(playerId))
        r.status = Reply::Status::busy;
    else if (invitee == playerId)
        r.status = Reply::Status::self;
    else if (!account(invitee))
        r.status = Reply::Status::noSuchPlayer;
    else {
        addAcquaintance(playerId, invitee);
        addAcquaintance(invitee, playerId);
        Room made = createRoom(variant, playerId);
        r.invitation = addInvitation(playerId, invitee, variant, made.roomId);
        setRoomInvitation(made.roomId, r.invitation->invitationId);
        // Read again, because the copy in made was taken before the room had its invitation id.
        r.room = room(made.roomId);
    }
    describeAll(r);
    done(std::move(r));
}

void MemoryStore::answer(const std::string& playerId, const Where& at, const std::string& invitationId,
                         bool accept, Done done) {
    Reply r;
    // A copy, so it can still be read after removeInvitation has erased the stored one.
    const auto inv = invitation(invitationId);
    if (!holds(playerId, at)) {
        r.status = Reply::Status::notHeld;
        return done(std::move(r));
    }
    // An invitation to somebody else is answered just like one that does not exist.
    if (!inv || inv->toPlayer != playerId) {
        r.status = Reply::Status::noSuchInvitation;
        return done(std::move(r));
    }
    r.invitation = inv;
    // Any answer uses the invitation up, even an acceptance that comes after the inviter has gone.
    removeInvitation(invitationId);
    const auto invited = room(inv->roomId);
    if (!accept) {
        if (invited) {
            // A decline closes the room in which the inviter was waiting; the reply keeps a copy
            // so that its member can be told.
            r.room = invited;
            removeRoom(invited->roomId);
        }
    } else if (!invited || invited->connected) {
        r.status = Reply::Status::inviterLeft;
    } else {
        // Accepting ends any search or room of the invited player first.
        r.ended = leaveEverything(playerId);
        // Must follow leaveEverything: joinRoom points the player at the new room, and leaving
        // afterwards would end that one instead.
        r.room = joinRoom(invited->roomId, playerId);
        addAcquaintance(inv->fromPlayer, playerId);
        addAcquaintance(playerId, inv->fromPlayer);
    }
    describeAll(r);
    done(std::move(r));
}

// Fills a page with online acquaintances first, the latest met leading, and then with other
// players in the order they came online.
void MemoryStore::presence(const std::string& playerId, std::size_t page, Done done) {
    Reply r;
    // Starting with the asker keeps them out of their own list. The insert in add succeeds only
    // once for each player, so an acquaintance is not repeated among the others.
    std::set<std::string> listed{playerId};
    auto add = [&](const std::string& p) {
        if (r.playerIds.size() < page && online_.count(p) && listed.insert(p).second)
            r.playerIds.push_back(p);
    };
    for (const std::string& p : acquaintances(playerId))
        add(p);
    // Asks for as many extra as are already listed, so duplicates cannot leave the page short.
    // With a page of 3 and two acquaintances found, listed has 3 entries and 6 players are
    // fetched; at most 3 are repeats, and one more is enough.
    for (const std::string& p : onlinePlayers(page + listed.size()))
        add(p);
    // Counts everybody else online, including those who did not fit on the page.
    r.count = online_.size() - (online_.count(playerId) ? 1 : 0);
    describeAll(r);
    done(std::move(r));
}

void MemoryStore::search(const std::string& name, std::size_t limit, Done done) {
    Reply r;
    // Only identifiers go into the list; describeAll adds the names and places.
    for (const Account& a : accountsNamed(name, limit))
        r.playerIds.push_back(a.playerId);
    describeAll(r);
    done(std::move(r));
}

void MemoryStore::findAccount(const std::string& playerId, Done done) {
    Reply r;
    // An unknown player leaves the account empty and the status unchanged, so callers test the
    // account.
    r.account = account(playerId);
    done(std::move(r));
}

void MemoryStore::expire(double now, double unusedFor, std::size_t limit, Done done) {
    Reply r;
    // The count is of accounts removed; those looked at but still in use are not in it.
    r.count = expireAccounts(now, unusedFor, limit);
    done(std::move(r));
}

bool MemoryStore::operator==(const MemoryStore& other) const {
    return next_ == other.next_ && accounts_ == other.accounts_ && byTokenHash_ == other.byTokenHash_ &&
           byName_ == other.byName_ && byLastUse_ == other.byLastUse_ &&
           acquaintances_ == other.acquaintances_ && nextOnline_ == other.nextOnline_ &&
           online_ == other.online_ && onlineOrder_ == other.onlineOrder_ && queue_ == other.queue_ &&
           invitations_ == other.invitations_ && invitationsTo_ == other.invitationsTo_ &&
           invitationsOf_ == other.invitationsOf_ && rooms_ == other.rooms_ &&
           roomOfPlayer_ == other.roomOfPlayer_ && reports_ == other.reports_ &&
           reportsByTime_ == other.reportsByTime_ && matches_ == other.matches_ &&
           recentMatches_ == other.recentMatches_ && tallies_ == other.tallies_ &&
           headToHead_ == other.headToHead_;
}

} // namespace kestrune::server
