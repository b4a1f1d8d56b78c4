// The in-memory store.
#include "MemoryStore.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrune::server {

namespace {
std::string folded(const std::string& name) {
    std::string f = name;
    for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
}
} // namespace

Account MemoryStore::createAccount(const std::string& name, const std::string& tokenHash, double now) {
    const std::uint64_t number = next_;
    Account a{nextId("p"), name, tokenHash};
    accounts_[a.playerId] = {a, number, now};
    byTokenHash_[tokenHash] = a.playerId;
    byName_[folded(name)][number] = a.playerId;
    byLastUse_.insert({now, a.playerId});
    return a;
}

std::vector<Account> MemoryStore::accountsNamed(const std::string& name, std::size_t limit) const {
    std::vector<Account> out;
    auto it = byName_.find(folded(name));
    if (it == byName_.end()) return out;
    for (const auto& [number, id] : it->second) {
        if (out.size() == limit) break;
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
    byLastUse_.erase({it->second.lastUse, playerId});
    it->second.lastUse = now;
    byLastUse_.insert({now, playerId});
}

bool MemoryStore::inUse(const std::string& playerId) const {
    return online_.count(playerId) || roomOfPlayer_.count(playerId) || invitationsOf_.count(playerId) ||
           isQueued(playerId);
}

void MemoryStore::forget(const std::string& playerId) {
    auto it = accounts_.find(playerId);
    if (it == accounts_.end()) return;
    const Kept& k = it->second;
    byTokenHash_.erase(k.account.tokenHash);
    auto named = byName_.find(folded(k.account.name));
    if (named != byName_.end()) {
        named->second.erase(k.number);
        if (named->second.empty()) byName_.erase(named);
    }
    byLastUse_.erase({k.lastUse, playerId});
    acquaintances_.erase(playerId);
    accounts_.erase(it);
}

std::size_t MemoryStore::expireAccounts(double now, double unusedFor, std::size_t limit) {
    std::size_t removed = 0;
    for (std::size_t looked = 0; looked < limit && !byLastUse_.empty(); ++looked) {
        const auto [lastUse, playerId] = *byLastUse_.begin();
        if (now - lastUse < unusedFor) break;
        if (inUse(playerId)) {
            touchAccount(playerId, now);
        } else {
            forget(playerId);
            ++removed;
        }
    }
    return removed;
}

void MemoryStore::addAcquaintance(const std::string& playerId, const std::string& other) {
    if (playerId == other || !accounts_.count(playerId)) return;
    auto& known = acquaintances_[playerId];
    known.erase(std::remove(known.begin(), known.end(), other), known.end());
    known.push_front(other);
    if (known.size() > maxAcquaintances) known.pop_back();
}

std::vector<std::string> MemoryStore::acquaintances(const std::string& playerId) const {
    auto it = acquaintances_.find(playerId);
    if (it == acquaintances_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

void MemoryStore::setOnline(const std::string& playerId, SessionId session) {
    auto it = online_.find(playerId);
    if (it != online_.end()) {
        it->second.session = session;
        return;
    }
    const std::uint64_t order = nextOnline_++;
    online_[playerId] = {session, order};
    onlineOrder_[order] = playerId;
}

void MemoryStore::setOffline(const std::string& playerId) {
    auto it = online_.find(playerId);
    if (it == online_.end()) return;
    onlineOrder_.erase(it->second.order);
    online_.erase(it);
}

std::optional<SessionId> MemoryStore::sessionOf(const std::string& playerId) const {
    auto it = online_.find(playerId);
    if (it == online_.end()) return std::nullopt;
    return it->second.session;
}

std::vector<std::string> MemoryStore::onlinePlayers(std::size_t limit) const {
    std::vector<std::string> out;
    for (auto it = onlineOrder_.begin(); it != onlineOrder_.end() && out.size() < limit; ++it)
        out.push_back(it->second);
    return out;
}

std::optional<std::string> MemoryStore::takeWaiting(int variant) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->first == variant) {
            std::string p = it->second;
            queue_.erase(it);
            return p;
        }
    return std::nullopt;
}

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

Invitation MemoryStore::addInvitation(const std::string& from, const std::string& to, int variant,
                                      const std::string& roomId) {
    // Zero-padded so that the map's order is the order of making.
    std::string id = std::to_string(next_++);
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
    const Invitation& inv = it->second;
    auto to = invitationsTo_.find(inv.toPlayer);
    if (to != invitationsTo_.end()) {
        to->second.erase(invitationId);
        if (to->second.empty()) invitationsTo_.erase(to);
    }
    for (const std::string* p : {&inv.fromPlayer, &inv.toPlayer}) {
        auto n = invitationsOf_.find(*p);
        if (n != invitationsOf_.end() && --n->second == 0) invitationsOf_.erase(n);
    }
    invitations_.erase(it);
}

std::vector<Invitation> MemoryStore::invitationsFor(const std::string& playerId) const {
    std::vector<Invitation> out;
    auto to = invitationsTo_.find(playerId);
    if (to == invitationsTo_.end()) return out;
    for (const std::string& id : to->second)
        out.push_back(invitations_.at(id));
    return out;
}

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
    if (it == rooms_.end() || it->second.members.size() != 1)
        throw std::logic_error("room " + roomId + " cannot take a member");
    it->second.members.push_back({roomId + "-b", playerId});
    it->second.connected = true;
    it->second.invitationId.clear();
    roomOfPlayer_[playerId] = roomId;
    return it->second;
}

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
        if (p != roomOfPlayer_.end() && p->second == roomId) roomOfPlayer_.erase(p);
    }
    rooms_.erase(it);
}

bool MemoryStore::operator==(const MemoryStore& other) const {
    return next_ == other.next_ && accounts_ == other.accounts_ && byTokenHash_ == other.byTokenHash_ &&
           byName_ == other.byName_ && byLastUse_ == other.byLastUse_ &&
           acquaintances_ == other.acquaintances_ && nextOnline_ == other.nextOnline_ &&
           online_ == other.online_ && onlineOrder_ == other.onlineOrder_ && queue_ == other.queue_ &&
           invitations_ == other.invitations_ && invitationsTo_ == other.invitationsTo_ &&
           invitationsOf_ == other.invitationsOf_ && rooms_ == other.rooms_ &&
           roomOfPlayer_ == other.roomOfPlayer_;
}

} // namespace kestrune::server
