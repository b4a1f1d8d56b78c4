// The store in Redis, shared by every server process (node) that names the same Redis. Each call is one Lua
// script (server/redis/*.lua), so a change of state is made whole by one process or not at all.
//
// The calls go out from a thread of the store's own over one connection, in the order they were made and
// pipelined; each answer is posted back to the io context the store was given, whose thread runs the
// completions. Messages for players on other nodes are published on the same connection (so they keep
// their order with the changes that caused them), each node's on its channel, and a second connection
// subscribed to this node's channel hands what arrives to `onMessage` on the io context's thread.
//
// When Redis cannot be reached the store says so once, tries again after 0.1 s, then 0.2, 0.4 ... at most
// 2 s apart, and answers every call meanwhile with `unavailable`; it says so again when it is back.
#pragma once
#include "Metrics.hpp"
#include "Store.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::server {

struct RedisOptions {
    std::string host = "127.0.0.1";
    int port = 6379;
    // This process's name among the nodes; its channel is "kestrune:node:<node>".
    std::string node;
    // A node whose heartbeat is older than this is gone (its players with it).
    double heartbeatSeconds = 3;
};

// What the store counts, written by its threads and read by the server's.
struct RedisCounts {
    // Round trips: a batch of pipelined commands sent and every answer read, timed from the first sent to
    // the last read; the commands (scripts and publications) they carried.
    Histogram roundTrips;
    std::atomic<std::uint64_t> commands{0};
    // Connections made again after one was lost, of commands and of the subscription.
    std::atomic<std::uint64_t> reconnections{0}, resubscriptions{0};
};

class RedisStore : public Store {
  public:
    RedisStore(boost::asio::io_context& io, RedisOptions options);
    ~RedisStore() override;
    RedisStore(const RedisStore&) = delete;
    RedisStore& operator=(const RedisStore&) = delete;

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
    // Match records (server/redis/records.lua and the scripts that use it). Their times are calendar
    // seconds already: they are kept as given.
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

    // Renews this node's heartbeat and ends every node whose heartbeat ran out: their players leave their
    // rooms and searches and go offline (`ended`; the nodes that went are `playerIds`). The first call also
    // ends what an earlier process of the same node name left. Called every second or so.
    void reap(Done done);
    // The next `reap` ends what Redis holds of this node's players, as the first one does.
    void startAgain() { beaten_ = false; }
    // Publishes a text for a connection of another node.
    void publish(const std::string& node, std::string text);
    // What arrives on this node's channel; called on the io context's thread.
    void onMessage(std::function<void(std::string)> handler) { onMessage_ = std::move(handler); }
    // The subscription or the command connection was lost (and whatever was sent or published meanwhile
    // with it: false), or the subscription is back (true); on the io context's thread.
    void onSubscription(std::function<void(bool up)> handler) { onSubscription_ = std::move(handler); }
    // The command connection is back after it was lost: what Redis holds of this node's players may no
    // longer be what the node holds (Redis restarted empty, the node was taken for gone, connections closed
    // meanwhile were never told to it). On the io context's thread.
    void onReconnect(std::function<void()> handler) { onReconnect_ = std::move(handler); }
    // Whether the command connection is up at the moment.
    bool up() const { return up_; }
    const std::string& node() const { return options_.node; }
    const RedisCounts& counts() const { return counts_; }

  private:
    struct Job {
        int script = -1; // -1: a publication
        std::vector<std::string> args;
        Done done;
    };
    void run(int script, std::vector<std::string> args, Done done);
    void commands();
    void subscription();
    void answerLater(Done done, Reply r);
    void failWaiting();

    boost::asio::io_context& io_;
    RedisOptions options_;
    std::function<void(std::string)> onMessage_;
    std::function<void(bool)> onSubscription_;
    std::function<void()> onReconnect_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    // Until the first try to connect has ended, calls wait for it rather than fail.
    std::atomic<bool> stop_{false}, up_{false}, starting_{true};
    std::thread commands_, subscription_;
    bool beaten_ = false; // a heartbeat has been sent
    // The callers' times are of the steady clock, which each machine counts from its own start: Redis
    // keeps them as times of the calendar, which every machine shares.
    double clockOffset_ = 0;
    RedisCounts counts_;
};

} // namespace kestrune::server
