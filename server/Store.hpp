// Everything kestrune-server keeps about its player base, behind one interface: accounts, who is online on
// which connection, the quick-match queue, invitations and rooms. MemoryStore keeps it in one process; a
// store shared by several processes implements the same calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

// A connection of this server process.
using SessionId = std::uint64_t;

struct Account {
    std::string playerId;
    std::string name;
    std::string tokenHash; // SHA-256 of the token, in hex; the token itself is never kept
    bool operator==(const Account&) const = default;
};

struct Invitation {
    std::string invitationId;
    std::string roomId;
    std::string fromPlayer;
    std::string toPlayer;
    int variant = 0;
    bool operator==(const Invitation&) const = default;
};

struct RoomMember {
    std::string participantId;
    std::string playerId;
    bool operator==(const RoomMember&) const = default;
};

struct Room {
    std::string roomId;
    int variant = 0;
    // In the order the server decided; the first moves first. One member while a challenge waits.
    std::vector<RoomMember> members;
    bool connected = false;   // both members are in
    std::string invitationId; // the challenge that made it, while it waits
    bool operator==(const Room&) const = default;
};

class Store {
  public:
    virtual ~Store() = default;

    // Times are seconds of the caller's steady clock.
    virtual Account createAccount(const std::string& name, const std::string& tokenHash, double now) = 0;
    virtual std::optional<Account> accountByTokenHash(const std::string& tokenHash) const = 0;
    virtual std::optional<Account> account(const std::string& playerId) const = 0;
    // Accounts whose display name is `name` with ASCII letters of either case, oldest first, at most `limit`;
    // the cost is that of the answer, not of the accounts of that name.
    virtual std::vector<Account> accountsNamed(const std::string& name, std::size_t limit) const = 0;
    // The account was used at `now` (made, signed in or out).
    virtual void touchAccount(const std::string& playerId, double now) = 0;
    // Looks at up to `limit` accounts, least recently used first, and removes those unused for `unusedFor`
    // seconds that are in use in no way: nobody is signed in with them, they are in no room or queue, and
    // no invitation is to or from them. An account in use counts as used now. How many it removed.
    virtual std::size_t expireAccounts(double now, double unusedFor, std::size_t limit) = 0;

    // Players each player met lately (opponents, challengers, those it challenged), the latest first, at
    // most `maxAcquaintances`; an account that expires leaves the lists of others as it is.
    static constexpr std::size_t maxAcquaintances = 20;
    virtual void addAcquaintance(const std::string& playerId, const std::string& other) = 0;
    virtual std::vector<std::string> acquaintances(const std::string& playerId) const = 0;

    // Presence: a signed-in player is online on exactly one connection.
    virtual void setOnline(const std::string& playerId, SessionId session) = 0;
    virtual void setOffline(const std::string& playerId) = 0;
    virtual std::optional<SessionId> sessionOf(const std::string& playerId) const = 0;
    // The first `limit` online players in the order they came online, and how many are online.
    virtual std::vector<std::string> onlinePlayers(std::size_t limit) const = 0;
    virtual std::size_t onlineCount() const = 0;

    // Quick match: the longest-waiting player of that variant, taken off the queue; nothing when none waits.
    virtual std::optional<std::string> takeWaiting(int variant) = 0;
    virtual void enqueue(int variant, const std::string& playerId) = 0;
    // Takes the player off the queue; false when it was not on it.
    virtual bool dequeue(const std::string& playerId) = 0;
    virtual bool isQueued(const std::string& playerId) const = 0;

    virtual Invitation addInvitation(const std::string& from, const std::string& to, int variant,
                                     const std::string& roomId) = 0;
    virtual std::optional<Invitation> invitation(const std::string& invitationId) const = 0;
    virtual void removeInvitation(const std::string& invitationId) = 0;
    // Invitations addressed to the player, oldest first.
    virtual std::vector<Invitation> invitationsFor(const std::string& playerId) const = 0;

    // A new room with its first member; the member's participant identifier is made here.
    virtual Room createRoom(int variant, const std::string& firstPlayer) = 0;
    // Adds the second member and marks the room connected; the room as it now is.
    virtual Room joinRoom(const std::string& roomId, const std::string& playerId) = 0;
    virtual void setRoomInvitation(const std::string& roomId, const std::string& invitationId) = 0;
    virtual std::optional<Room> room(const std::string& roomId) const = 0;
    virtual std::optional<std::string> roomOf(const std::string& playerId) const = 0;
    virtual void removeRoom(const std::string& roomId) = 0;
};

} // namespace kestrune::server
