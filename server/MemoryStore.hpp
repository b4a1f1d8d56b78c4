// The store of one server process, in memory. Besides the store's calls (each answered at once) it has the
// small steps they are made of, for tests.
#pragma once
#include "Store.hpp"

#include <deque>
#include <map>
#include <set>

namespace kestrune::server {

class MemoryStore : public Store {
  public:
    void signIn(const std::optional<std::string>& newName, const std::string& tokenHash, const Where& at,
                double now, Done done) override;
    void leave(const std::string& playerId, const Where& at, bool signOff, double now, Done done) override;
    void quickMatch(const std::string& playerId, const Where& at, int variant, Done done) override;
    void challenge(const std::string& playerId, const Where& at, const std::string& invitee, int variant,
                   Done done) override;
    void answer(const std::string& playerId, const Where& at, const std::string& invitationId, bool accept,
                Done done) override;
    void presence(const std::string& playerId, std::size_t page, Done done) override;
    void search(const std::string& name, std::size_t limit, Done done) override;
    void findAccount(const std::string& playerId, Done done) override;
    void expire(double now, double unusedFor, std::size_t limit, Done done) override;
    void reportMatch(const MatchReport& report, double now, Done done) override;
    void settleReports(double before, double now, Done done) override;
    void records(const std::string& playerId, const std::optional<std::string>& opponent, Done done) override;
    void matchesOf(const std::string& tokenHash, const std::optional<std::string>& matchId, std::size_t limit,
                   Done done) override;
    void deleteAccount(const std::string& tokenHash, Done done) override;
    void makeInviteCode(const std::string& playerId, const std::string& codeHash, int variant, double now,
                        double expiresAt, std::size_t perHour, const std::optional<Where>& waitAt,
                        Done done) override;
    void redeemInviteCode(const std::string& codeHash, double now, const std::optional<std::string>& taker,
                          Done done) override;

    Account createAccount(const std::string& name, const std::string& tokenHash, double now);
    std::vector<Account> accountsNamed(const std::string& name, std::size_t limit) const;
    std::optional<Account> accountByTokenHash(const std::string& tokenHash) const;
    std::optional<Account> account(const std::string& playerId) const;
    void touchAccount(const std::string& playerId, double now);
    std::size_t expireAccounts(double now, double unusedFor, std::size_t limit);
    void addAcquaintance(const std::string& playerId, const std::string& other);
    std::vector<std::string> acquaintances(const std::string& playerId) const;

    // Online on a connection of the process whose node name is empty, or on `at`.
    void setOnline(const std::string& playerId, ConnectionId connection) {
        setOnline(playerId, Where{{}, connection});
    }
    void setOnline(const std::string& playerId, const Where& at);
    void setOffline(const std::string& playerId);
    std::optional<ConnectionId> connectionOf(const std::string& playerId) const;
    std::optional<Where> whereOf(const std::string& playerId) const;
    std::vector<std::string> onlinePlayers(std::size_t limit) const;
    std::size_t onlineCount() const { return online_.size(); }

    std::optional<std::string> takeWaiting(int variant);
    void enqueue(int variant, const std::string& playerId);
    bool dequeue(const std::string& playerId);
    bool isQueued(const std::string& playerId) const;

    Invitation addInvitation(const std::string& from, const std::string& to, int variant,
                             const std::string& roomId);
    std::optional<Invitation> invitation(const std::string& invitationId) const;
    void removeInvitation(const std::string& invitationId);
    std::vector<Invitation> invitationsFor(const std::string& playerId) const;

    Room createRoom(int variant, const std::string& firstPlayer);
    Room joinRoom(const std::string& roomId, const std::string& playerId);
    void setRoomInvitation(const std::string& roomId, const std::string& invitationId);
    std::optional<Room> room(const std::string& roomId) const;
    std::optional<std::string> roomOf(const std::string& playerId) const;
    void removeRoom(const std::string& roomId);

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
        Where at;
        std::uint64_t order = 0; // the order of coming online
        bool operator==(const Presence&) const = default;
    };
    bool inUse(const std::string& playerId) const;
    bool holds(const std::string& playerId, const Where& at) const;
    // The player leaves its search and room; the rooms that ended.
    std::vector<Ended> leaveEverything(const std::string& playerId);
    void describe(Reply& r, const std::string& playerId) const;
    void describeAll(Reply& r) const;
    void forget(const std::string& playerId);
    // Match records (MemoryStoreRecords.cpp).
    void settle(const MatchRecord& match);
    void keepMatch(const std::string& playerId, const std::string& matchId);
    void dropMatchUnlessKept(const std::string& matchId);
    void forgetRecords(const std::string& playerId);
    Records recordsOf(const std::string& playerId, const std::optional<std::string>& opponent) const;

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
    // Reports waiting for the other player's, by match and by the time they came.
    std::map<std::string, std::pair<MatchReport, double>> reports_;
    std::set<std::pair<double, std::string>> reportsByTime_;
    std::map<std::string, MatchRecord> matches_;
    std::map<std::string, std::deque<std::string>> recentMatches_; // the latest first
    std::map<std::string, Tally> tallies_;
    // Invitation links: the codes by hash (kept an hour past their time), and when each player made theirs.
    struct InviteCode {
        std::string playerId;
        int variant = 0;
        double expiresAt = 0;
        bool used = false;
        std::string roomId; // where its maker waits for its taker, if it does
    };
    std::map<std::string, InviteCode> inviteCodes_;
    std::map<std::string, std::deque<double>> codesMade_;
    std::deque<std::pair<double, std::string>> codesByTime_; // (expiry, hash), as made: in order of expiry
    std::map<std::string, std::map<std::string, Tally>> headToHead_;
};

} // namespace kestrune::server
