// The in-memory store.
#include "MemoryStore.hpp"

#include <algorithm>
#include <stdexcept>

namespace kestrune::server {

Account MemoryStore::createAccount(const std::string& name, const std::string& tokenHash) {
    Account a{nextId("p"), name, tokenHash};
    accounts_[a.playerId] = a;
    byTokenHash_[tokenHash] = a.playerId;
    return a;
}

std::vector<Account> MemoryStore::accountsNamed(const std::string& name, std::size_t limit) const {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    auto same = [&](const std::string& a) {
        if (a.size() != name.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    std::vector<Account> out;
    for (const auto& [id, a] : accounts_)
        if (same(a.name)) out.push_back(a);
    // Player identifiers are numbered in the order accounts were made.
    std::sort(out.begin(), out.end(), [](const Account& x, const Account& y) {
        return x.playerId.size() != y.playerId.size() ? x.playerId.size() < y.playerId.size()
                                                      : x.playerId < y.playerId;
    });
    if (out.size() > limit) out.resize(limit);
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
    return it->second;
}

void MemoryStore::setOnline(const std::string& playerId, SessionId session) {
    if (!online_.count(playerId)) onlineOrder_.push_back(playerId);
    online_[playerId] = session;
}

void MemoryStore::setOffline(const std::string& playerId) {
    online_.erase(playerId);
    onlineOrder_.erase(std::remove(onlineOrder_.begin(), onlineOrder_.end(), playerId), onlineOrder_.end());
}

std::optional<SessionId> MemoryStore::sessionOf(const std::string& playerId) const {
    auto it = online_.find(playerId);
    if (it == online_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> MemoryStore::onlinePlayers() const {
    return onlineOrder_;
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
    return inv;
}

std::optional<Invitation> MemoryStore::invitation(const std::string& invitationId) const {
    auto it = invitations_.find(invitationId);
    if (it == invitations_.end()) return std::nullopt;
    return it->second;
}

void MemoryStore::removeInvitation(const std::string& invitationId) {
    invitations_.erase(invitationId);
}

std::vector<Invitation> MemoryStore::invitationsFor(const std::string& playerId) const {
    std::vector<Invitation> out;
    for (const auto& [id, inv] : invitations_)
        if (inv.toPlayer == playerId) out.push_back(inv);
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
           online_ == other.online_ && onlineOrder_ == other.onlineOrder_ && queue_ == other.queue_ &&
           invitations_ == other.invitations_ && rooms_ == other.rooms_ &&
           roomOfPlayer_ == other.roomOfPlayer_;
}

} // namespace kestrune::server
