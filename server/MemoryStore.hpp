// The store of one server process, in memory.
#pragma once
#include "Store.hpp"

#include <deque>
#include <map>
#include <set>

namespace kestrune::server {

class MemoryStore : public Store {
  public:
    Account createAccount(const std::string& name, const std::string& tokenHash, double now) override;
    std::vector<Account> accountsNamed(const std::string& name, std::size_t limit) const override;
    std::optional<Account> accountByTokenHash(const std::string& tokenHash) const override;
    std::optional<Account> account(const std::string& playerId) const override;
    void touchAccount(const std::string& playerId, double now) override;
    std::size_t expireAccounts(double now, double unusedFor, std::size_t limit) override;
    void addAcquaintance(const std::string& playerId, const std::string& other) override;
    std::vector<std::string> acquaintances(const std::string& playerId) const override;

    void setOnline(const std::string& playerId, SessionId session) override;
    void setOffline(const std::string& playerId) override;
    std::optional<SessionId> sessionOf(const std::string& playerId) const override;
    std::vector<std::string> onlinePlayers(std::size_t limit) const override;
    std::size_t onlineCount() const override { return online_.size(); }

    std::optional<std::string> takeWaiting(int variant) override;
    void enqueue(int variant, const std::string& playerId) override;
    bool dequeue(const std::string& playerId) override;
    bool isQueued(const std::string& playerId) const override;

    Invitation addInvitation(const std::string& from, const std::string& to, int variant,
                             const std::string& roomId) override;
    std::optional<Invitation> invitation(const std::string& invitationId) const override;
    void removeInvitation(const std::string& invitationId) override;
    std::vector<Invitation> invitationsFor(const std::string& playerId) const override;

    Room createRoom(int variant, const std::string& firstPlayer) override;
    Room joinRoom(const std::string& roomId, const std::string& playerId) override;
    void setRoomInvitation(const std::string& roomId, const std::string& invitationId) override;
    std::optional<Room> room(const std::string& roomId) const override;
    std::optional<std::string> roomOf(const std::string& playerId) const override;
    void removeRoom(const std::string& roomId) override;

    std::size_t accountCount() const { return accounts_.size(); }

    // Whether two stores hold the same, down to the next identifier they would make (a store is compared
    // with a copy of itself taken earlier).
    bool operator==(const MemoryStore& other) const;

  private:
    struct Kept {
        Account account;
        std::uint64_t number = 0; // the order of making
        double lastUse = 0;
        bool operator==(const Kept&) const = default;
    };
    struct Presence {
        SessionId session = 0;
        std::uint64_t order = 0; // the order of coming online
        bool operator==(const Presence&) const = default;
    };
    bool inUse(const std::string& playerId) const;
    void forget(const std::string& playerId);

    std::uint64_t next_ = 1;
    std::string nextId(const char* prefix) { return prefix + std::to_string(next_++); }
    std::map<std::string, Kept> accounts_;
    std::map<std::string, std::string> byTokenHash_;
    // Display names with ASCII letters folded to lower case: the accounts of that name by number.
    std::map<std::string, std::map<std::uint64_t, std::string>> byName_;
    std::set<std::pair<double, std::string>> byLastUse_;
    std::map<std::string, std::deque<std::string>> acquaintances_;
    std::uint64_t nextOnline_ = 1;
    std::map<std::string, Presence> online_;
    std::map<std::uint64_t, std::string> onlineOrder_;
    std::deque<std::pair<int, std::string>> queue_;
    std::map<std::string, Invitation> invitations_; // ordered by id, which grows: oldest first
    std::map<std::string, std::set<std::string>> invitationsTo_;
    // Invitations to or from each player, for expiry.
    std::map<std::string, std::size_t> invitationsOf_;
    std::map<std::string, Room> rooms_;
    std::map<std::string, std::string> roomOfPlayer_;
};

} // namespace kestrune::server
