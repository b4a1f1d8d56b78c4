// kestrune-server's network side: one port for HTTP (health, avatars, the browser version's files) and the
// WebSocket protocol, one object per connection, all on one thread (so no two handlers ever run at
// once), one write in flight per connection through a capped queue, the heaviest senders behind the others
// while the server cannot keep up.
#pragma once
#include "Lobby.hpp"
#include "MemoryStore.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::server {

struct ServerOptions {
    std::string listen = "127.0.0.1";
    unsigned short port = 8765; // the one the games look for; 0: any free port
    std::string publicUrl;      // empty: http(s)://<listen>:<bound port>
    // Messages, and bytes, waiting to go out on one connection before droppable ones are dropped and others
    // end it.
    std::size_t writeQueueCap = 256;
    std::size_t writeQueueBytes = 1024 * 1024;
    // Requests a second per connection, and the burst allowed above it.
    double ratePerSecond = 40;
    double rateBurst = 80;
    // Presence and search a second per connection, and their burst.
    double lookupsPerSecond = 2;
    double lookupsBurst = 10;
    // Seconds for a connection's hello, and for its sign-in (after it opened or signed out).
    double helloSeconds = 10;
    double signInSeconds = 30;
    // New accounts an hour per remote address.
    double accountsPerHour = 20;
    double inviteLinkSeconds = 3600; // how long an invitation link can be taken
    // Seconds an account may go unused before it is removed.
    double accountUnusedSeconds = 90.0 * 24 * 3600;
    // How long after an accept failed (out of descriptors, say) accepting starts again.
    double acceptRetrySeconds = 0.1;
    // The Redis whose player base this server shares with others, HOST:PORT; empty: a store of its own.
    std::string redis;
    // This process's name among those on the same Redis; empty: made from the host name, process id and
    // a random number.
    std::string node;
    // The browser version's folder, served over HTTP beside the game services; empty: none.
    std::filesystem::path webRoot;
    // PEM files of the server's certificate (with the chain to its authority after it) and its private key:
    // with both, the port speaks https and wss only; empty: plain http and ws.
    std::filesystem::path tlsCert, tlsKey;
    // Whether an overloaded server stops reading the connections that send most (else it reads all alike).
    bool shed = true;
    // The networks (CIDR) whose clients may read /metrics; others get 404 there.
    std::vector<std::string> metricsFrom{"127.0.0.0/8", "::1/128"};
};

// What the connections count, on the server's thread.
struct ServerCounts {
    std::uint64_t accepted = 0, acceptFailures = 0, tlsFailures = 0;
    // WebSocket messages and their bytes (the frames' payloads), in and out.
    std::uint64_t messagesIn = 0, bytesIn = 0, messagesOut = 0, bytesOut = 0;
    // Unreliable messages dropped for a connection that fell behind, and connections let go for it.
    std::uint64_t dropped = 0, slowReaders = 0;
    std::uint64_t httpRequests = 0;
    // Pauses of the heaviest senders while overloaded.
    std::uint64_t shed = 0;
};

// An open WebSocket connection, as the server hands it messages.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual void send(std::shared_ptr<const std::string> text, bool droppable) = 0;
    virtual void closeAfterQueue(const std::string& reason) = 0;
    // What waits to be written to it.
    virtual std::size_t queuedBytes() const = 0;
    // Reads on after the server deferred it.
    virtual void resume() = 0;
    // Called every second or so: idle connections are pinged, then cut; idle memory goes back.
    virtual void sweep(double now) = 0;
    ConnectionId id = 0;
};
class RedisStore;

class Server : public Outbox {
  public:
    Server(boost::asio::io_context& io, ServerOptions options);
    ~Server() override;
    unsigned short port() const { return port_; }
    // "node NAME on Redis HOST:PORT" for a server on Redis, else empty.
    const std::string& redisNode() const { return redisNode_; }
    // Stops accepting, closes every connection politely and lets the io context run out.
    void shutdown();

    void deliver(ConnectionId connection, const nlohmann::json& message, bool droppable) override;
    void deliverText(ConnectionId connection, std::string text, bool droppable) override;
    void close(ConnectionId connection, const std::string& reason) override;

    // Used by the connections.
    Lobby& lobby() { return *lobby_; }
    ConnectionId add(std::shared_ptr<Connection> s);
    void remove(ConnectionId id);
    const ServerOptions& options() const { return options_; }
    bool stopping() const { return stopping_; }
    // Whether there is such a player, answered through `done` (later, for a shared store).
    void findPlayer(const std::string& playerId, std::function<void(bool)> done);
    std::size_t openConnections() const { return connections_.size(); }
    Store& store() { return *store_; }
    ServerCounts& counts() { return counts_; }
    // The buffer plain connections read into, one at a time (all run on the server's thread).
    std::vector<std::uint8_t>& readBuffer() { return readBuffer_; }
    // Before a connection's next message is handled, with its window and what it sent in it: whether it is
    // to wait behind the others (the server is overloaded and it is among those that send most); then it
    // hands itself to `defer`, which resumes it once what was ready before has run.
    bool shed(std::uint32_t& window, std::uint32_t& sent);
    void defer(std::shared_ptr<Connection> c);
    // Whether a client at this address may read the metrics, and their text.
    bool mayReadMetrics(const boost::asio::ip::address& client) const;
    std::string metrics() const;

  private:
    void accept();
    void acceptFailed(const boost::system::error_code& ec);
    void tick();
    void beat();
    void sweep();
    void watchLoad();
    void drain();
    boost::asio::io_context& io_;
    ServerOptions options_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_, ticker_, heartbeat_, sweeper_, loadWatch_;
    std::size_t acceptFailures_ = 0;
    std::string redisNode_;
    unsigned short port_ = 0;
    std::unique_ptr<Store> store_;
    RedisStore* redis_ = nullptr; // the store, when it is Redis
    std::unique_ptr<Lobby> lobby_;
    std::map<ConnectionId, std::weak_ptr<Connection>> connections_;
    std::unique_ptr<boost::asio::ssl::context> tls_; // with a certificate: every connection is TLS
    ConnectionId next_ = 1;
    bool stopping_ = false;
    ServerCounts counts_;
    static constexpr double noShedding = 1e18, minShedAbove = 2;
    double loadCheckAt_ = 0, lag_ = 0, lastLag_ = 0, windowEnds_ = 0, heaviest_ = 0, shedAbove_ = noShedding;
    std::uint32_t window_ = 1;
    std::deque<std::shared_ptr<Connection>> deferred_; // held: nothing else waits for them meanwhile
    bool draining_ = false;
    std::vector<std::uint8_t> readBuffer_ = std::vector<std::uint8_t>(16 * 1024);
    std::vector<boost::asio::ip::network_v6> metricsFrom_; // IPv4 networks as mapped ones
    double startedAt_ = 0;                                 // seconds of the calendar
};

} // namespace kestrune::server
