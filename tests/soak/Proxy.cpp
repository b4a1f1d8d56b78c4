/*
 * Forwards TCP connections on the loopback address through queues that hold each chunk until its
 * due time. One thread owns all connections and repeats the same pass: serve a requested cut,
 * build the poll set, sleep until a descriptor or a due time calls, accept, then read and write.
 * Other threads never touch a connection; they set stop_ or raise cutsAsked_, then write a byte to
 * a pipe to interrupt poll().
 */
#include "soak/Proxy.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::soak {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, waiting for their time to go to the other.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a connection: what is held back, in order.
struct Flow {
    std::deque<Chunk> held;
    // Lets a partly written chunk resume where the last send() stopped.
    std::size_t sent = 0; // bytes of the first chunk already written
    // Size of the chunks in held; a chunk counts in full until its last byte is written.
    std::size_t bytes = 0;
    // Due time of the newest chunk, which a later one may equal but not precede.
    Clock::time_point lastDue{};
    // Looking at the front is enough, because due times never decrease along the queue.
    bool ready(Clock::time_point now) const { return !held.empty() && held.front().due <= now; }
};

struct Connection {
    int client = -1, server = -1;
    bool connecting = true;
    int maxDelayMs = 0; // this connection's own share of the proxy's delay: some lag more than others
    Flow up, down;      // client to server, server to client
};

void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void closeBoth(Connection& c) {
    if (c.client >= 0) ::close(c.client);
    if (c.server >= 0) ::close(c.server);
    // -1 marks the connection as closed, which is what the loop's removal step looks for.
    c.client = c.server = -1;
}

// Reads what `from` has into `flow`, each chunk due after a random delay that keeps the order; false when
// the side has closed or failed.
template <class Rng> bool readInto(int from, Flow& flow, Rng& rng, int maxDelayMs, Clock::time_point now) {
    char buf[65536];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    // The end of one side ends the whole connection: the loop closes both sockets, and no
    // half-closed state is kept.
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    std::uniform_int_distribution<int> delay(0, maxDelayMs);
    // A chunk read at 0 ms with a delay of 40 is due at 40. One read at 10 ms with a delay of 5
    // would be due at 15 and overtake it, so it is raised to 40.
    const auto due = std::max(flow.lastDue, now + std::chrono::milliseconds(delay(rng)));
    flow.lastDue = due;
    flow.bytes += static_cast<std::size_t>(n);
    flow.held.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
    return true;
}

// Writes what is due of `flow` to `to`; false when that side has failed.
bool writeFrom(Flow& flow, int to, Clock::time_point now) {
    while (flow.ready(now)) {
        Chunk& c = flow.held.front();
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t n = ::send(to, c.bytes.data() + flow.sent, c.bytes.size() - flow.sent, MSG_NOSIGNAL);
        // A full socket buffer is no failure: the chunk stays at the front and is tried again in a
        // later pass.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        flow.sent += static_cast<std::size_t>(n);
        if (flow.sent < c.bytes.size()) return true;
        flow.bytes -= c.bytes.size();
        flow.held.pop_front();
        flow.sent = 0;
    }
    return true;
}

// A side whose held-back bytes are this many is not read until they drain.
constexpr std::size_t heldLimit = 4 << 20;

} // namespace

Proxy::Proxy(int targetPort, std::uint64_t seed, int maxDelayMs)
    : targetPort_(targetPort), maxDelayMs_(maxDelayMs), seed_(seed) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("proxy: no socket");
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one.
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0)
        throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The accept loop runs until accept4() fails, so a blocking listener would hold up the thread
    // there.
    nonBlocking(listen_);
    int p[2];
    // Both ends are non-blocking: draining stops when the pipe is empty, and wake() cannot block
    // when it is full.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("proxy: no pipe");
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
    // Started last, since loop() uses the descriptors set up above.
    thread_ = std::thread([this] { loop(); });
}

Proxy::~Proxy() {
    // Set before the wake, so the pass it causes sees it. The join has to come before the closes,
    // as the loop uses these descriptors until it returns.
    stop_ = true;
    wake();
    thread_.join();
    ::close(listen_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void Proxy::wake() {
    const char c = 1;
    // The result can be ignored: a full pipe already holds bytes that will wake poll().
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &c, 1);
}

int Proxy::cutAll() {
    std::unique_lock lock(cutMutex_);
    // Each caller takes a number and waits until the loop has reached it. If calls 5 and 6 are
    // both pending, one pass moves cutsDone_ from 4 to 6, and both callers get the same lastCut_.
    const std::uint64_t mine = ++cutsAsked_;
    wake();
    cutDone_.wait(lock, [&] { return cutsDone_ >= mine; });
    return lastCut_;
}

void Proxy::loop() {
    std::mt19937_64 rng(seed_);
    // A list, because owners keeps pointers to its elements while newly accepted connections are
    // appended in the same pass.
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    std::vector<Connection*> owners; // the connection of each descriptor in fds past the first two
    for (;;) {
        auto now = Clock::now();
        {
            std::lock_guard lock(cutMutex_);
            // Served before the stop check, so that a caller already waiting gets its answer.
            // Connections still connecting are counted too.
            if (cutsDone_ < cutsAsked_) {
                lastCut_ = static_cast<int>(connections.size());
                for (Connection& c : connections)
                    closeBoth(c);
                connections.clear();
                cutsDone_ = cutsAsked_;
                cutDone_.notify_all();
            }
        }
        if (stop_) break;
        open_ = static_cast<int>(connections.size());

        fds.clear();
        owners.clear();
        // Places 0 and 1 are fixed; from 2 on, each connection takes two places, client then
        // server.
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listen_, POLLIN, 0});
        auto next = Clock::time_point::max();
        for (Connection& c : connections) {
            short clientEvents = 0, serverEvents = 0;
            if (c.connecting) {
                // poll() reports the end of a non-blocking connect as writability. The client is
                // not read until then.
                serverEvents = POLLOUT;
            } else {
                // A full flow stops only the reading of its own source, and TCP then slows that
                // sender; the other direction goes on.
                if (c.up.bytes < heldLimit) clientEvents |= POLLIN;
                if (c.down.bytes < heldLimit) serverEvents |= POLLIN;
                if (c.up.ready(now)) serverEvents |= POLLOUT;
                if (c.down.ready(now)) clientEvents |= POLLOUT;
                // Only chunks not yet due set the timeout. Those already due wait for POLLOUT
                // instead; counting them here would make the loop spin while the receiver is full.
                for (const Flow* f : {&c.up, &c.down})
                    if (!f->held.empty() && f->held.front().due > now)
                        next = std::min(next, f->held.front().due);
            }
            fds.push_back({c.client, clientEvents, 0});
            owners.push_back(&c);
            fds.push_back({c.server, serverEvents, 0});
            owners.push_back(&c);
        }
        int timeout = -1;
        // The cast rounds down, hence the added millisecond: with 2.7 ms to go, a timeout of 2
        // would wake too early, so it becomes 3.
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        // Taken again after the sleep, so that chunks which came due meanwhile count as ready.
        now = Clock::now();

        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0) break;
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
                const int r = ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
                if (r != 0 && errno != EINPROGRESS) {
                    ::close(client);
                    ::close(server);
                    continue;
                }
                Connection c;
                c.client = client;
                c.server = server;
                c.connecting = r != 0;
                // With maxDelayMs_ at 100 and a draw of 30, each chunk of this connection waits 0
                // to 30 ms.
                c.maxDelayMs = std::uniform_int_distribution<int>(0, maxDelayMs_)(rng);
                connections.push_back(std::move(c));
            }
        }
        // Covers the connections that were polled; those accepted just above have no entry in fds
        // and wait for the next pass.
        for (std::size_t i = 2; i < fds.size(); i += 2) {
            Connection& c = *owners[i - 2];
            if (c.client < 0) continue;
            const short ce = fds[i].revents, se = fds[i + 1].revents;
            bool alive = true;
            if (c.connecting) {
                if (se & (POLLOUT | POLLERR | POLLHUP)) {
                    // SO_ERROR tells how the connect ended, since POLLOUT alone does not mean
                    // success.
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(c.server, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) alive = false;
                    c.connecting = false;
                }
                // A client that has gone before the server answered.
                if (ce & (POLLERR | POLLHUP)) alive = false;
            } else {
                // Hang-ups and errors also lead to a read, as recv() is what tells remaining data
                // from the end of the stream.
                if (ce & (POLLIN | POLLHUP | POLLERR))
                    alive = alive && readInto(c.client, c.up, rng, c.maxDelayMs, now);
                if (se & (POLLIN | POLLHUP | POLLERR))
                    alive = alive && readInto(c.server, c.down, rng, c.maxDelayMs, now);
            }
            // Tried without looking at POLLOUT, so a chunk read just now with no delay leaves in
            // the same pass.
            if (alive && !c.connecting) {
                alive = writeFrom(c.up, c.server, now) && writeFrom(c.down, c.client, now);
            }
            if (!alive) closeBoth(c);
        }
        // Removed only after the walk, because owners points into the list.
        connections.remove_if([](const Connection& c) { return c.client < 0; });
    }
    for (Connection& c : connections)
        closeBoth(c);
    open_ = 0;
}

} // namespace kestrune::soak
