// Everything kestrune-server keeps about its player base, behind one interface: accounts, who is online on
// which connection of which server process, the quick-match queue, invitations and rooms. MemoryStore keeps
// it in one process; RedisStore keeps it in Redis for any number of processes.
//
// Every change of state is one call, made whole or not at all (in Redis one script), and every call answers
// through its completion with a Reply: at once for the memory store, later (on the caller's thread) for a
// store across the network. Calls are carried out in the order they are made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::server {

// A connection of one server process.
using ConnectionId = std::uint64_t;

// Where a player is connected: the server process (its node name) and the connection there.
struct Where {
    std::string node;
    ConnectionId connection = 0;
    bool operator==(const Where&) const = default;
};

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

// A room that a call ended because `leaver` left it, as it was, and the challenge that was withdrawn with it.
struct Ended {
    Room room;
    std::string leaver;
    std::optional<Invitation> withdrawn;
    bool operator==(const Ended&) const = default;
};

// What the caller needs to know of a player a reply names: its display name and where it is online.
struct PlayerInfo {
    std::string name;
    std::optional<Where> at;
    bool operator==(const PlayerInfo&) const = default;
};

// A match's end as one of its two players' games told it. `body` is the match as that game saw it (rolls,
// cells, how it ended) in one canonical text: the two reports agree when their bodies are equal.
struct MatchReport {
    std::string matchId; // the room it was played in
    std::string reporter, opponent;
    std::string body;
    std::string winner; // the player that game says won, or empty: nobody won
    double started = 0; // calendar seconds
    bool operator==(const MatchReport&) const = default;
};

// A match as it is kept: recorded when both reports agreed, disputed when they did not, unconfirmed when
// the second never came. Only a recorded match with a winner counts as a win and a loss; every other one
// counts as unfinished for both players.
struct MatchRecord {
    std::string matchId;
    std::vector<std::string> players; // the first report's player first
    std::string body;                 // the first report's
    std::string winner;               // a recorded match's winner, or empty
    std::string status;               // "recorded", "disputed" or "unconfirmed"
    double started = 0, ended = 0;    // calendar seconds
    bool operator==(const MatchRecord&) const = default;
};

struct Tally {
    std::uint64_t wins = 0, losses = 0, unfinished = 0;
    bool operator==(const Tally&) const = default;
};

// A player's counts, which are kept for ever, and those against one opponent (head-to-head).
struct Records {
    Tally overall;
    std::optional<Tally> against;
    bool operator==(const Records&) const = default;
};

// The answer of any call; each call says which fields it fills.
struct Reply {
    // What happened.
    enum class Status {
        done,
        unavailable,      // the store cannot be reached; nothing changed
        notHeld,          // the player is not (or no longer) signed in on the connection that asked
        busy,             // the player already searches or is in a room
        waiting,          // quick match: no partner yet, the player waits in the queue
        unknownToken,     // sign-in: no account has this token
        self,             // challenge: the player challenged itself
        noSuchPlayer,     // challenge: there is no such account
        noSuchInvitation, // answer: no such invitation waits for the player
        inviterLeft,      // accept: the invitation's room is gone; invitation link: its room waits no more
        rateLimited,      // invitation link: the player made as many codes as an hour allows
        noSuchCode,       // invitation link: no code is known by that hash
        codeUsed,         // invitation link: the code was taken already
        codeExpired,      // invitation link: the code's hour is over
    };
    Status status = Status::done;
    std::optional<Account> account;            // sign-in: the player
    std::optional<Where> previous;             // sign-in: where the player was signed in until now
    std::optional<Room> room;                  // the room made or joined (or the one a decline ended)
    std::optional<Invitation> invitation;      // a challenge's invitation, or the one answered
    std::vector<Ended> ended;                  // rooms ended by the call, whose other members are to hear
    std::vector<Invitation> invitations;       // sign-in: those waiting for the player, oldest first
    std::optional<std::string> leftRoom;       // leave: the room the player was in
    std::vector<std::string> playerIds;        // presence: the page; search: the accounts found
    std::size_t count = 0;                     // presence: players online besides the asker; expiry: removed
    std::map<std::string, PlayerInfo> players; // every player named above (and the asker)
    std::optional<MatchRecord> match;          // a report that settled a match; a match asked for
    std::vector<MatchRecord> matches;          // a player's recent matches, the latest first
    std::optional<Records> records;            // a player's counts
    // The counts of the players of a connected room (against each other), of a settled match's (the same),
    // and of a player signing in (overall only), so that every game hears its own with the news.
    std::map<std::string, Records> recordsOf;
    bool operator==(const Reply&) const = default;
};

class Store {
  public:
    using Done = std::function<void(Reply)>;
    virtual ~Store() = default;

    // Players each player met lately (opponents, challengers, those it challenged), the latest first, at
    // most `maxAcquaintances`; an account that expires leaves the lists of others as it is.
    static constexpr std::size_t maxAcquaintances = 20;

    // Times are seconds of a clock that every process of the player base shares closely enough (the
    // accounts' last use is counted in it).

    // Signs a player in on `at`, and nowhere else: with `newName`, a new account of that name and token
    // hash; without, the account of that token hash (else unknownToken). Wherever the player was online
    // before is `previous`, and the rooms and search it had there end as a lost connection (`ended`). Fills
    // account, previous, ended and the invitations waiting for the player.
    virtual void signIn(const std::optional<std::string>& newName, const std::string& tokenHash,
                        const Where& at, double now, Done done) = 0;
    // The player leaves its search and room (`leftRoom`, `ended`: a waiting challenge is withdrawn with its
    // room) and, with `signOff`, goes offline; only while it is online on `at` (else notHeld).
    virtual void leave(const std::string& playerId, const Where& at, bool signOff, double now, Done done) = 0;
    // Pairs the player with the one who waited longest for that variant (`room`, connected, the one who
    // waited first), or queues it (waiting). busy when it searches or is in a room already.
    virtual void quickMatch(const std::string& playerId, const Where& at, int variant, Done done) = 0;
    // A room with the player alone and an invitation of `invitee` to it (`room`, `invitation`; the invitee's
    // place in `players`). busy, self or noSuchPlayer change nothing.
    virtual void challenge(const std::string& playerId, const Where& at, const std::string& invitee,
                           int variant, Done done) = 0;
    // Accepts or declines an invitation to the player, which is removed either way. Accepting leaves the
    // player's own search or room first (`ended`) and joins the inviter's room (`room`, connected);
    // declining ends that room (`room` as it was). noSuchInvitation changes nothing.
    virtual void answer(const std::string& playerId, const Where& at, const std::string& invitationId,
                        bool accept, Done done) = 0;

    // A page of at most `page` other online players, those the player met lately first, then in the order
    // they came online (`playerIds`), and how many others are online (`count`).
    virtual void presence(const std::string& playerId, std::size_t page, Done done) = 0;
    // The accounts of that display name (ASCII letters of either case), oldest first, at most `limit`.
    virtual void search(const std::string& name, std::size_t limit, Done done) = 0;
    // Whether there is such an account: `account` filled or not.
    virtual void findAccount(const std::string& playerId, Done done) = 0;
    // Looks at up to `limit` accounts, least recently used first, and removes those unused for `unusedFor`
    // seconds that are in use in no way: nobody is signed in with them, they are in no room or queue, and
    // no invitation is to or from them. An account in use counts as used now. How many it removed: `count`.
    virtual void expire(double now, double unusedFor, std::size_t limit, Done done) = 0;

    // Match records. A player keeps its last `keptMatches` matches whole and its counts for ever; an
    // account that expires or is deleted takes its own with it.
    static constexpr std::size_t keptMatches = 100;
    // One player's report of a match's end: the first of the two waits (waiting); the second settles the
    // match (`match`: recorded when the bodies and winners agree, else disputed). A match that is settled
    // already, or a second report of the same player, is busy and changes nothing.
    virtual void reportMatch(const MatchReport& report, double now, Done done) = 0;
    // Reports that waited since `before` or earlier for the other one settle as unconfirmed (`count`).
    virtual void settleReports(double before, double now, Done done) = 0;
    // The player's counts, and against `opponent` when it is given (`records`).
    virtual void records(const std::string& playerId, const std::optional<std::string>& opponent,
                         Done done) = 0;
    // The account of that token hash (`account`) and its last `limit` matches, the latest first
    // (`matches`); with `matchId`, that one match only (`match`), if it is one of the player's kept
    // matches. unknownToken: no such account.
    virtual void matchesOf(const std::string& tokenHash, const std::optional<std::string>& matchId,
                           std::size_t limit, Done done) = 0;
    // Deletes the account of that token hash with everything of it: it leaves its search and room (`ended`,
    // a waiting challenge withdrawn), the invitations to it are declined (`invitations`, their rooms
    // ended), it goes offline from wherever it was (`previous`), and its records go. `account`: the one
    // deleted; unknownToken: no such account.
    virtual void deleteAccount(const std::string& tokenHash, Done done) = 0;

    // Invitation links. A player's one-time code (kept as its hash, as tokens are) for a board, valid until
    // `expiresAt`; at most `perHour` of a player's codes are made an hour (else rateLimited). With `waitAt`
    // (the player's connection) the player also waits for the code's taker in a room of its own (`room`),
    // as a challenge waits for its invitee: busy and notHeld as for a challenge, and no code is made then.
    virtual void makeInviteCode(const std::string& playerId, const std::string& codeHash, int variant,
                                double now, double expiresAt, std::size_t perHour,
                                const std::optional<Where>& waitAt, Done done) = 0;
    // Takes a code once. Without a `taker`: `invitation` names its player (`fromPlayer`) and board. With
    // one: the code's room must still wait for its taker, and the taker is then invited to it as a
    // challenge invites (`invitation`, `room`); when it does not (the maker left it, or made the code
    // without waiting) the code stays untaken and the reply is inviterLeft, with `invitation` naming the
    // maker; the maker's own code is self. A code taken already is codeUsed, one past its time codeExpired
    // (both for an hour after it expired), any other noSuchCode.
    virtual void redeemInviteCode(const std::string& codeHash, double now,
                                  const std::optional<std::string>& taker, Done done) = 0;
};

} // namespace kestrune::server
