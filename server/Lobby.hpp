// The server's protocol: every request of a connection checked and answered, and the events it causes sent
// to the players concerned. It knows connections only by number and reaches them through an Outbox, so it
// runs the same under the network server and in tests. Each request makes at most one call of the store,
// and the requests of one connection are answered in order: while a call is under way, what the connection
// sends next waits. Messages to players go through one router: to a connection of this process at once,
// to one of another process (another node of a shared store) through the remote sender it is given.
#pragma once
#include "Store.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::server {

class Outbox {
  public:
    virtual ~Outbox() = default;
    // Queues a message for a connection. A droppable one may be dropped when the connection falls behind;
    // any other that does not fit ends the connection.
    virtual void deliver(ConnectionId connection, const nlohmann::json& message, bool droppable = false) = 0;
    // Queues a message already written as JSON text.
    virtual void deliverText(ConnectionId connection, std::string text, bool droppable) {
        deliver(connection, nlohmann::json::parse(text), droppable);
    }
    // Ends a connection after what is queued for it has gone.
    virtual void close(ConnectionId connection, const std::string& reason) = 0;
};

struct LobbyOptions {
    // The address under which avatars are served, without a trailing slash, e.g. http://127.0.0.1:8765.
    std::string publicUrl;
    // Requests per connection: a bucket of `burst` refilled at `perSecond`.
    double perSecond = 40;
    double burst = 80;
    // Presence and search, which cost the server more than other requests, per connection on their own.
    double lookupsPerSecond = 2;
    double lookupsBurst = 10;
    // Seconds a connection has for its hello after it opened, and for signing in after it opened or signed
    // out; then it is closed.
    double helloSeconds = 10;
    double signInSeconds = 30;
    // New accounts per remote address (IPv6: per /64) an hour, all of them at once at most.
    double accountsPerHour = 20;
    // Seconds after which an account that has not been used and is in use in no way is removed.
    double accountUnusedSeconds = 90.0 * 24 * 3600;
    // Players in a presence answer, at most.
    std::size_t presencePage = 50;
    // This process's name among those that share the store; empty for a store of its own.
    std::string node{};
    // Requests of one connection that may wait while one of its store calls is under way; beyond that
    // they are refused with `rate_limited`.
    std::size_t pendingRequests = 64;
    // Calendar seconds (which match records keep) are this process's times plus this.
    double calendarOffset = 0;
    // Seconds a match's first report waits for the other player's before the match is kept unconfirmed.
    double reportWaitSeconds = 60;
    // Invitation links: how long a code is good for, and how many a player may make an hour.
    double inviteLinkSeconds = 3600;
    std::size_t inviteLinksPerHour = 10;
};

// What a lobby has counted since it started, for the server's metrics.
struct LobbyCounts {
    // The request types a lobby answers, in its table's order (Lobby.cpp).
    static constexpr std::size_t requestTypes = 16;
    // Requests read whole, by type (the table's order, then any other type).
    std::array<std::uint64_t, requestTypes + 1> requests{};
    // Errors and failed rooms sent, by code.
    std::map<std::string, std::uint64_t> refused;
    // Payloads players here sent to their rooms, and their bytes (decoded).
    std::uint64_t relayed = 0, relayedBytes = 0;
};

class Lobby {
  public:
    // The name of request type `i` of the table (i < LobbyCounts::requestTypes).
    static const char* requestType(std::size_t i);
    Lobby(Store& store, Outbox& outbox, LobbyOptions options);

    // Times are seconds of one steady clock, the same for every call; `latest` is the latest time given to
    // any call so far.
    static constexpr double latest = -1;
    // A connection opened from `address` (the remote address, which new accounts are counted by).
    void opened(ConnectionId connection, const std::string& address = {}, double now = latest);
    // One text request, or a binary frame (refused). The seconds the connection's next request is not to
    // be read for: 0, or after a request refused for the rate, the time until the next one is allowed (so
    // that a client that floods costs no more than twice its rate).
    double received(ConnectionId connection, std::string_view text, double now);
    double receivedBinary(ConnectionId connection, double now);
    // The connection is gone (closed, failed or ended by the server).
    void closed(ConnectionId connection);
    // Time passes: connections past their deadline for hello or sign-in are closed, a share of the accounts
    // that have expired are removed. Called every second or so.
    void tick(double now);

    std::string avatarUrl(const std::string& playerId) const;

    // GET /matches and /matches/ID, with `authorization` the request's "Authorization" header ("Bearer"
    // and the player's token): the status and JSON body of the answer.
    using HttpAnswer = std::function<void(int status, std::string body)>;
    void matchesRequest(const std::string& target, const std::string& authorization, HttpAnswer answer);
    // A match record as the HTTP side gives it.
    static nlohmann::json matchJson(const MatchRecord& m, bool withRolls);
    std::size_t connections() const { return connections_.size(); }
    const LobbyCounts& counts() const { return counts_; }
    // Players signed in here; rooms with a player here (a room across two servers counts on both); players
    // here whose quick match or challenge waits for its room.
    std::size_t signedIn() const;
    std::size_t rooms() const;
    std::size_t searching() const;

    // Messages for connections of other nodes: the node and connection, and the text of what is to reach
    // it there through that node's `arrived`. Without one they are dropped.
    using Remote = std::function<void(const Where& at, std::string text)>;
    void setRemote(Remote remote) { remote_ = std::move(remote); }
    // A text another node's Remote sent to this one (anything else is ignored).
    void arrived(std::string_view text);
    // Rooms the store ended without a request (players of a node that is gone): the others hear that
    // those players' connections were lost.
    void storeEnded(const Reply& r) { endRooms(r, "peersDisconnected"); }
    // What other nodes send no longer arrives: each room with a player of another node ends as a lost
    // connection for the player here, and is left in the store.
    void remoteLost();

  private:
    struct Bucket {
        double tokens = 0;
        double last = 0;
        bool seen = false;
        // Takes one token if there is one, after refilling at `perSecond` up to `burst`.
        bool take(double now, double perSecond, double burst);
    };
    struct Conn {
        bool greeted = false;
        int version = 0;      // of the protocol, as its hello said
        std::string playerId; // empty while signed out
        std::string address;
        Bucket requests, lookups;
        double openedAt = 0;
        double deadline = 0; // of hello or sign-in; 0: none
        // A store call is under way; the requests read meanwhile wait (text, or nothing for a binary frame).
        bool busy = false;
        // (A vector: an empty one, as nearly always, holds no memory.)
        std::vector<std::optional<std::string>> pending;
        // The connected room the player is in, as the room told it: relaying needs no store.
        struct Peer {
            std::string roomId, self, participant, playerId;
            Where at;
        };
        std::optional<Peer> room;
        // A quick match or a challenge of this player's waits for its room.
        bool searching = false;
        // The last room that connected, until the player reports how its match ended.
        struct Played {
            std::string roomId;
            int variant = 0;
            std::vector<std::pair<std::string, std::string>> players; // id and name, in the room's order
            std::size_t self = 0;
            double started = 0;
        };
        std::optional<Played> played;
    };
    struct Refusal {
        std::string code, message;
    };

    void handleText(ConnectionId s, Conn& c, std::string_view text);
    bool relayed(Conn& c, std::string_view text);
    bool arrivedMessage(std::string_view text);
    void handleNext(ConnectionId s, Conn& c, const std::optional<std::string>& text);
    // The connection's store call has been answered: what waited is handled.
    void finish(ConnectionId s);
    Conn* conn(ConnectionId s);
    Where here(ConnectionId s) const { return {options_.node, s}; }
    void handle(ConnectionId s, Conn& c, const nlohmann::json& req);
    // A request type, what it needs before it is read, and what answers it: the one table of them.
    struct RequestKind {
        const char* type;
        enum class Needs { nothing, hello, signIn } needs;
        void (Lobby::*answer)(ConnectionId, Conn&, const nlohmann::json&);
    };
    static const RequestKind requestKinds[LobbyCounts::requestTypes];
    void accept(ConnectionId s, Conn& c, const nlohmann::json& req) { answer(s, c, req, true); }
    void decline(ConnectionId s, Conn& c, const nlohmann::json& req) { answer(s, c, req, false); }
    void hello(ConnectionId s, Conn& c, const nlohmann::json& req);
    void signIn(ConnectionId s, Conn& c, const nlohmann::json& req);
    void signOut(ConnectionId s, Conn& c, const nlohmann::json& req);
    void presence(ConnectionId s, Conn& c, const nlohmann::json& req);
    void search(ConnectionId s, Conn& c, const nlohmann::json& req);
    bool allowLookup(ConnectionId s, Conn& c, const nlohmann::json& req);
    // Nothing when the request may be read, else the seconds until the next one may (it was refused).
    std::optional<double> refuseOverRate(ConnectionId s, Conn& c, double now);
    void setDeadline(ConnectionId s, Conn& c, double at);
    static constexpr std::size_t maxSearchResults = 20;
    void quickMatch(ConnectionId s, Conn& c, const nlohmann::json& req);
    void challenge(ConnectionId s, Conn& c, const nlohmann::json& req);
    void answer(ConnectionId s, Conn& c, const nlohmann::json& req, bool accept);
    void leaveRoom(ConnectionId s, Conn& c, const nlohmann::json& req);
    void send(ConnectionId s, Conn& c, const nlohmann::json& req);
    // Match records (LobbyRecords.cpp).
    void matchEnd(ConnectionId s, Conn& c, const nlohmann::json& req);
    void records(ConnectionId s, Conn& c, const nlohmann::json& req);
    void deleteAccount(ConnectionId s, Conn& c, const nlohmann::json& req);
    // A challenge of `invitee` by the player of `c`; `link`: made by taking the invitee's invitation link.
    void challengeOf(ConnectionId s, Conn& c, const nlohmann::json& req, const std::string& invitee,
                     int variant, bool link);
    void inviteLink(ConnectionId s, Conn& c, const nlohmann::json& req);
    void redeemInvite(ConnectionId s, Conn& c, const nlohmann::json& req);
    void keepPlayed(Conn& c, const nlohmann::json& roomConnected);
    // A player's counts as the reply has them (against `opponent` when given), or null.
    static nlohmann::json recordsJson(const Reply& r, const std::string& player, const std::string& opponent);
    double calendar() const { return now_ + options_.calendarOffset; }

    // The others in rooms the store ended hear `why` ("participantLeft" or "peersDisconnected"), and the
    // invitee of a withdrawn challenge that it was withdrawn.
    void endRooms(const Reply& r, const char* why);
    void unavailable(ConnectionId s, const nlohmann::json& req);
    // Delivery to a player where the reply says it is online, through the router; `extra` goes beside the
    // message to the connection's own lobby.
    void deliverToPlayer(const Reply& r, const std::string& playerId, nlohmann::json message,
                         bool droppable = false, nlohmann::json extra = nullptr);
    void route(const Where& at, nlohmann::json envelope);
    void arrive(ConnectionId s, const nlohmann::json& envelope);
    // What a message of a room's life does to the connection it arrives for, before it is delivered
    // (false: it is not); a message of any other type is delivered as it is.
    struct Arrival {
        const char* type;
        bool (Lobby::*take)(Conn& c, const nlohmann::json& envelope, const nlohmann::json& m);
    };
    static const Arrival arrivals[];
    bool arriveInRoom(Conn& c, const nlohmann::json& envelope, const nlohmann::json& m);
    bool arriveConnected(Conn& c, const nlohmann::json& envelope, const nlohmann::json& m);
    bool arriveRoomEnded(Conn& c, const nlohmann::json& envelope, const nlohmann::json& m);
    nlohmann::json invitationJson(const Reply& r, const Invitation& inv) const;
    void connectRoom(const Reply& r);
    nlohmann::json playerJson(const Reply& r, const std::string& playerId) const;
    nlohmann::json participantJson(const Reply& r, const RoomMember& m) const;
    void error(ConnectionId s, const nlohmann::json& req, const std::string& code,
               const std::string& message);
    void roomFailed(ConnectionId s, const std::string& code, const std::string& message);

    Store& store_;
    Outbox& out_;
    LobbyOptions options_;
    Remote remote_;
    std::map<ConnectionId, Conn> connections_;
    double now_ = 0;
    // Deadlines of hello and sign-in, the earliest first.
    std::set<std::pair<double, ConnectionId>> deadlines_;
    // New accounts by remote address; a bucket that has filled up again is forgotten.
    std::map<std::string, Bucket> signUps_;
    double lastSignUpPrune_ = 0;
    LobbyCounts counts_;
};

} // namespace kestrune::server
