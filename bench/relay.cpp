// Relay latency and messages a second through kestrune-server on one thread, beside a bare WebSocket echo
// server on one thread (the floor), on loopback in the same run.
//
// Each room is two clients that speak the real protocol: hello, sign-in by name, a quick match on the same
// variant, the room's connected event. Then client A sends a roll as the game encodes it (UTF-16LE bytes of
// "RANDOM_NO:4,FORCE:0.5", base64 in a reliable "send"), client B answers with "ACKNOWLEDGEMENT:1", and A
// times the round trip from its send to the acknowledgement's arrival: two relayed messages, four frames.
// The echo rooms put the same two request texts on the wire: A sends the roll's request and reads it back,
// then B sends the acknowledgement's request and reads it back, and A's clock covers both.
//
// With Redis (a redis-server started on a free port, or --redis HOST:PORT) two more relays are measured:
// one server whose store is Redis, and two servers in this process, each on a thread and a Redis store of
// its own, with A on one and B on the other, so that every relayed message crosses Redis's publish and
// subscribe as between two server processes.
#include "RedisStore.hpp"
#include "Server.hpp"
#include "multiplayer/WireCodec.hpp"
#include "services/OnlineProtocol.hpp"
#include "support/Processes.hpp"

#include <CLI/CLI.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const rollText = "RANDOM_NO:4,FORCE:0.5";
const char* const acknowledgementText = "ACKNOWLEDGEMENT:1";
// The quick-match variant of the first board, as the game asks for it.
constexpr int quickMatchVariant = 100;
// A measurement that makes no round trip for this long has hung; it is reported and the run fails.
constexpr auto stallLimit = std::chrono::seconds(30);

enum class Mode { relay, redisOne, redisTwo, echo };
bool relayed(Mode m) {
    return m != Mode::echo;
}
// The Redis the Redis relays use.
std::string redisAddress;

// CPU seconds of the whole process, user and system.
double processCpuSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string payloadBase64(const char* text) {
    return kestrune::online::toBase64(kestrune::wire::GetBytes(text));
}

std::int64_t nanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// CPU seconds a running thread has used, user and system.
double cpuSeconds(std::thread& thread) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A minimal WebSocket echo server: every message goes back as it came, one read and one write at a time per
// connection. Its streams have the same settings as kestrune-server's, so the difference between the two is
// the server's own work.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
  public:
    explicit EchoConnection(tcp::socket socket) : ws_(std::move(socket)) {}
    void start() {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(64 * 1024);
        ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->read();
        });
    }

  private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->ws_.text(self->ws_.got_text());
            self->ws_.async_write(self->buffer_.data(), [self](beast::error_code e, std::size_t) {
                if (e) return;
                self->buffer_.consume(self->buffer_.size());
                self->read();
            });
        });
    }
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
};

class EchoServer {
  public:
    explicit EchoServer(asio::io_context& io)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    void close() {
        beast::error_code ignored;
        acceptor_.close(ignored);
    }

  private:
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<EchoConnection>(std::move(socket))->start();
            accept();
        });
    }
    tcp::acceptor acceptor_;
};

// One measured stretch of round trips in every room.
struct Phase {
    explicit Phase(std::size_t rooms) : left(rooms) {}
    std::atomic<std::size_t> left;
    std::atomic<bool> stop{false}; // rooms without a count of round trips end at this
    std::promise<void> done;
    Clock::time_point end;
    void roomDone() {
        if (left.fetch_sub(1) == 1) {
            end = Clock::now();
            done.set_value();
        }
    }
};

struct Endpoint {
    explicit Endpoint(asio::io_context& io) : ws(io) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::string_view text() const {
        const auto data = buffer.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }
};

// The request texts of a room's two clients.
struct Requests {
    std::string roll, acknowledgement;
};

// Two clients and their round trips; after set-up everything runs on the room's client thread.
class Room {
  public:
    Room(asio::io_context& io, Mode mode) : a(io), b(io), mode_(mode) {}

    // Joins the relay: both clients sign in and quick-match; A waited first, so A and B share a room. A
    // connects to `port`, B to `portB`.
    void joinRelay(unsigned short port, unsigned short portB, int number) {
        open(a, port, kestrune::online::socketPath);
        ask(a, {{"type", "hello"}, {"version", kestrune::online::protocolVersion}}, "welcome");
        ask(a, {{"type", "signIn"}, {"name", "relay A " + std::to_string(number)}}, "signedIn");
        ask(a, {{"type", "quickMatch"}, {"variant", quickMatchVariant}}, "roomProgress");
        open(b, portB, kestrune::online::socketPath);
        ask(b, {{"type", "hello"}, {"version", kestrune::online::protocolVersion}}, "welcome");
        ask(b, {{"type", "signIn"}, {"name", "relay B " + std::to_string(number)}}, "signedIn");
        const json forB = ask(b, {{"type", "quickMatch"}, {"variant", quickMatchVariant}}, "roomConnected");
        const json forA = expect(a, "roomConnected");
        const std::string idA = forA.at("you"), idB = forB.at("you");
        if (idA == idB || forA.at("roomId") != forB.at("roomId"))
            throw std::runtime_error("the two clients of room " + std::to_string(number) +
                                     " were not paired with each other");
        const std::string roll = payloadBase64(rollText), ack = payloadBase64(acknowledgementText);
        requests_.roll = json{{"type", "send"}, {"to", idB}, {"reliable", true}, {"data", roll}}.dump();
        requests_.acknowledgement =
            json{{"type", "send"}, {"to", idA}, {"reliable", true}, {"data", ack}}.dump();
        rollNeedles_ = {R"("type":"message")", "\"from\":\"" + idA + "\"", "\"data\":\"" + roll + "\""};
        ackNeedles_ = {R"("type":"message")", "\"from\":\"" + idB + "\"", "\"data\":\"" + ack + "\""};
    }

    // Joins the echo server, with the request texts a relay room sent.
    void joinEcho(unsigned short port, Requests requests) {
        open(a, port, "/");
        open(b, port, "/");
        requests_ = std::move(requests);
    }

    const Requests& requests() const { return requests_; }

    // On the room's client thread: `rounds` round trips, or until the phase stops when `rounds` is 0.
    void begin(Phase& phase, long rounds, bool record) {
        phase_ = &phase;
        left_ = rounds;
        counted_ = rounds > 0;
        record_ = record;
        if (record && counted_) samples.reserve(samples.size() + static_cast<std::size_t>(rounds));
        next();
    }

    // Off the client threads, once they are done: the closing handshakes.
    void close() {
        for (Endpoint* e : {&a, &b}) {
            beast::error_code ignored;
            e->ws.close(websocket::close_code::normal, ignored);
        }
    }

    Endpoint a, b;
    std::vector<std::int64_t> samples; // round trips in nanoseconds
    std::string failure;
    std::atomic<long> progress{0};

  private:
    static void open(Endpoint& e, unsigned short port, const char* path) {
        auto& stream = beast::get_lowest_layer(e.ws);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream.socket().set_option(tcp::no_delay(true));
        e.ws.handshake("127.0.0.1:" + std::to_string(port), path);
    }
    static json expect(Endpoint& e, const char* type) {
        e.ws.read(e.buffer);
        const std::string text = beast::buffers_to_string(e.buffer.data());
        e.buffer.consume(e.buffer.size());
        json j = json::parse(text, nullptr, false);
        if (!j.is_object() || j.value("type", "") != type)
            throw std::runtime_error(std::string("expected \"") + type + "\" from the server, got " + text);
        return j;
    }
    static json ask(Endpoint& e, const json& request, const char* answer) {
        e.ws.text(true);
        e.ws.write(asio::buffer(request.dump()));
        return expect(e, answer);
    }
    static bool carries(const Endpoint& e, const std::vector<std::string>& needles) {
        const std::string_view text = e.text();
        return std::all_of(needles.begin(), needles.end(),
                           [&](const std::string& n) { return text.find(n) != std::string_view::npos; });
    }

    void next() {
        if (counted_ ? left_ == 0 : phase_->stop.load(std::memory_order_relaxed)) {
            phase_->roomDone();
            return;
        }
        --left_;
        sent_ = Clock::now();
        if (mode_ == Mode::echo)
            echoRound();
        else
            relayRound();
    }

    void relayRound() {
        pending_ = 2; // A hears the acknowledgement, and B's write of it has ended
        b.ws.async_read(b.buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) return fail("B's read: " + ec.message());
            if (!carries(b, rollNeedles_)) return fail("B heard " + std::string(b.text()) + ", not the roll");
            b.buffer.consume(b.buffer.size());
            b.ws.text(true);
            b.ws.async_write(asio::buffer(requests_.acknowledgement),
                             [this](beast::error_code e, std::size_t) {
                                 if (e) return fail("B's write: " + e.message());
                                 settle();
                             });
        });
        a.ws.text(true);
        a.ws.async_write(asio::buffer(requests_.roll), [this](beast::error_code ec, std::size_t) {
            if (ec) return fail("A's write: " + ec.message());
            a.ws.async_read(a.buffer, [this](beast::error_code e, std::size_t) {
                const auto now = Clock::now();
                if (e) return fail("A's read: " + e.message());
                if (!carries(a, ackNeedles_))
                    return fail("A heard " + std::string(a.text()) + ", not the acknowledgement");
                a.buffer.consume(a.buffer.size());
                if (record_) samples.push_back(nanoseconds(now - sent_));
                settle();
            });
        });
    }

    void echoRound() {
        a.ws.text(true);
        a.ws.async_write(asio::buffer(requests_.roll), [this](beast::error_code ec, std::size_t) {
            if (ec) return fail("A's write: " + ec.message());
            a.ws.async_read(a.buffer, [this](beast::error_code ec, std::size_t) {
                if (ec) return fail("A's read: " + ec.message());
                if (a.text() != requests_.roll) return fail("A's echo differs: " + std::string(a.text()));
                a.buffer.consume(a.buffer.size());
                b.ws.text(true);
                b.ws.async_write(asio::buffer(requests_.acknowledgement),
                                 [this](beast::error_code ec, std::size_t) {
                                     if (ec) return fail("B's write: " + ec.message());
                                     b.ws.async_read(b.buffer, [this](beast::error_code ec, std::size_t) {
                                         const auto now = Clock::now();
                                         if (ec) return fail("B's read: " + ec.message());
                                         if (b.text() != requests_.acknowledgement)
                                             return fail("B's echo differs: " + std::string(b.text()));
                                         b.buffer.consume(b.buffer.size());
                                         if (record_) samples.push_back(nanoseconds(now - sent_));
                                         pending_ = 1;
                                         settle();
                                     });
                                 });
            });
        });
    }

    void settle() {
        if (!failure.empty() || --pending_ > 0) return;
        progress.fetch_add(1, std::memory_order_relaxed);
        next();
    }

    void fail(std::string why) {
        if (!failure.empty()) return;
        failure = std::move(why);
        phase_->roomDone();
    }

    Mode mode_;
    Requests requests_;
    std::vector<std::string> rollNeedles_, ackNeedles_;
    Phase* phase_ = nullptr;
    long left_ = 0;
    bool counted_ = true, record_ = false;
    int pending_ = 0;
    Clock::time_point sent_;
};

struct Settings {
    long messages = 1000; // round trips per room
    double seconds = 0;   // when above 0, each measurement lasts this long instead
    long warmup = 50;
    int clientThreads = 4;
    int repeats = 3;
};

struct Figures {
    double medianUs = 0, p99Us = 0, messagesPerSecond = 0, serverBusy = 0, clientBusy = 0;
    // CPU time of the server thread per message carried (one request read and one message written).
    double serverCpuUs = 0;
    long roundTrips = 0;
    double seconds = 0;        // of the measurement
    bool clientsLimit = false; // a client thread was nearly always busy
};

[[noreturn]] void abandon(const std::string& why) {
    std::fflush(stdout);
    std::cerr << "kestrune_bench_relay: " << why << '\n';
    std::cerr.flush();
    // Client operations are still outstanding, so nothing is torn down in order.
    std::_Exit(1);
}

// Runs one phase in every room and waits for it; a hang or a room's failure ends the program.
Clock::duration runPhase(std::vector<std::unique_ptr<Room>>& rooms,
                         std::vector<std::unique_ptr<asio::io_context>>& ios, long rounds, double seconds,
                         bool record) {
    Phase phase(rooms.size());
    auto done = phase.done.get_future();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < rooms.size(); ++i)
        asio::post(*ios[i % ios.size()],
                   [&phase, room = rooms[i].get(), rounds, record] { room->begin(phase, rounds, record); });
    if (rounds == 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        phase.stop = true;
    }
    long seen = -1;
    auto lastProgress = Clock::now();
    while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        long sum = 0;
        for (const auto& r : rooms)
            sum += r->progress.load(std::memory_order_relaxed);
        if (sum != seen) {
            seen = sum;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > stallLimit) {
            abandon("no round trip for " + std::to_string(stallLimit.count()) + " s; " + std::to_string(sum) +
                    " made in all");
        }
    }
    for (std::size_t i = 0; i < rooms.size(); ++i)
        if (!rooms[i]->failure.empty()) abandon("room " + std::to_string(i) + ": " + rooms[i]->failure);
    return phase.end - start;
}

// Stops an io context, on its own thread, once `finished` says so or after two seconds.
class Stopper : public std::enable_shared_from_this<Stopper> {
  public:
    Stopper(asio::io_context& io, std::function<bool()> finished)
        : io_(io), timer_(io), finished_(std::move(finished)),
          until_(Clock::now() + std::chrono::seconds(2)) {}
    void check() {
        if (finished_() || Clock::now() >= until_) {
            io_.stop();
            return;
        }
        timer_.expires_after(std::chrono::milliseconds(5));
        timer_.async_wait([self = shared_from_this()](const beast::error_code&) { self->check(); });
    }

  private:
    asio::io_context& io_;
    asio::steady_timer timer_;
    std::function<bool()> finished_;
    Clock::time_point until_;
};

Figures measure(Mode mode, int roomCount, const Settings& settings, std::vector<Requests>& requests) {
    const int serverCount = mode == Mode::redisTwo ? 2 : 1;
    std::vector<std::unique_ptr<asio::io_context>> serverIos;
    std::vector<std::optional<kestrune::server::Server>> servers(static_cast<std::size_t>(serverCount));
    std::optional<EchoServer> echo;
    unsigned short ports[2] = {0, 0};
    for (int i = 0; i < serverCount; ++i) {
        serverIos.push_back(std::make_unique<asio::io_context>());
        if (mode == Mode::echo) {
            echo.emplace(*serverIos[0]);
            ports[0] = echo->port();
            continue;
        }
        kestrune::server::ServerOptions options;
        options.port = 0;
        // The default limit (40 requests a second per connection) is for phones; this measures the relay.
        options.ratePerSecond = 1e9;
        options.rateBurst = 2e9;
        // Every room signs two new accounts in from loopback.
        options.accountsPerHour = 1e12;
        if (mode != Mode::relay) {
            options.redis = redisAddress;
            options.node = "bench" + std::to_string(i);
        }
        servers[static_cast<std::size_t>(i)].emplace(*serverIos[static_cast<std::size_t>(i)], options);
        ports[i] = servers[static_cast<std::size_t>(i)]->port();
    }
    const unsigned short port = ports[0], portB = serverCount == 2 ? ports[1] : ports[0];
    std::vector<std::thread> serverThreads;
    for (auto& io : serverIos)
        serverThreads.emplace_back([&io = *io] { io.run(); });

    const int threads = std::min(settings.clientThreads, roomCount);
    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (int t = 0; t < threads; ++t)
        ios.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::unique_ptr<Room>> rooms;
    try {
        for (int i = 0; i < roomCount; ++i) {
            rooms.push_back(std::make_unique<Room>(*ios[i % threads], mode));
            if (relayed(mode)) {
                rooms.back()->joinRelay(port, portB, i);
            } else {
                rooms.back()->joinEcho(port, requests.at(i));
            }
        }
    } catch (const std::exception& e) {
        abandon(std::string(relayed(mode) ? "joining the relay: " : "joining the echo server: ") + e.what());
    }
    if (mode == Mode::relay) {
        requests.clear();
        for (const auto& r : rooms)
            requests.push_back(r->requests());
    }

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> clientThreads;
    for (auto& io : ios) {
        guards.push_back(asio::make_work_guard(*io));
        clientThreads.emplace_back([&io = *io] { io.run(); });
    }

    if (settings.warmup > 0) runPhase(rooms, ios, settings.warmup, 0, false);
    // The servers' time is the process's but for the clients': their threads and those of their stores.
    const double process0 = processCpuSeconds();
    std::vector<double> client0;
    for (auto& t : clientThreads)
        client0.push_back(cpuSeconds(t));
    const double wall =
        std::chrono::duration<double>(
            runPhase(rooms, ios, settings.seconds > 0 ? 0 : settings.messages, settings.seconds, true))
            .count();
    Figures f;
    double clientCpu = 0;
    f.seconds = wall;
    for (std::size_t t = 0; t < clientThreads.size(); ++t) {
        const double used = cpuSeconds(clientThreads[t]) - client0[t];
        clientCpu += used;
        f.clientBusy = std::max(f.clientBusy, used / wall);
    }
    const double serverCpu = std::max(0.0, processCpuSeconds() - process0 - clientCpu);
    f.serverBusy = serverCpu / wall;

    std::vector<std::int64_t> all;
    for (const auto& r : rooms)
        all.insert(all.end(), r->samples.begin(), r->samples.end());
    f.roundTrips = static_cast<long>(all.size());
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        auto rank = [&](double q) {
            const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(all.size())));
            return static_cast<double>(all[std::max<std::size_t>(k, 1) - 1]) / 1000.0;
        };
        f.medianUs = rank(0.5);
        f.p99Us = rank(0.99);
    }
    // Each round trip carries two messages: the roll and its acknowledgement.
    f.messagesPerSecond = 2.0 * static_cast<double>(f.roundTrips) / wall;
    if (f.roundTrips > 0) f.serverCpuUs = serverCpu * 1e6 / (2.0 * static_cast<double>(f.roundTrips));

    guards.clear();
    for (auto& t : clientThreads)
        t.join();
    for (auto& r : rooms)
        r->close();
    for (std::size_t i = 0; i < serverIos.size(); ++i) {
        asio::io_context& io = *serverIos[i];
        if (auto& server = servers[i]) {
            // As the program does on SIGTERM: stop accepting, let the connections end, then stop.
            asio::post(io, [&] {
                server->shutdown();
                std::make_shared<Stopper>(io, [&] { return server->openConnections() == 0; })->check();
            });
        } else {
            asio::post(io, [&] {
                echo->close();
                io.stop();
            });
        }
    }
    for (auto& t : serverThreads)
        t.join();
    servers.clear();
    return f;
}

// Each figure's median over repeated measurements; the busiest client thread's share is the largest seen.
Figures middle(const std::vector<Figures>& runs) {
    auto median = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : runs)
            v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    Figures m;
    m.medianUs = median(&Figures::medianUs);
    m.p99Us = median(&Figures::p99Us);
    m.messagesPerSecond = median(&Figures::messagesPerSecond);
    m.serverBusy = median(&Figures::serverBusy);
    m.serverCpuUs = median(&Figures::serverCpuUs);
    for (const Figures& f : runs) {
        m.clientBusy = std::max(m.clientBusy, f.clientBusy);
        // Too short a measurement says nothing about whether the clients held it back.
        if (f.seconds >= 0.1 && f.clientBusy > 0.8) m.clientsLimit = true;
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Relay latency and messages a second through kestrune-server on one thread, rooms of two "
        "clients on loopback exchanging a roll and its acknowledgement, beside a bare WebSocket echo "
        "server on one thread carrying the same frames. Figures only; it fails only when a "
        "measurement cannot complete its exchanges."};
    std::vector<int> roomCounts{1, 16, 64};
    Settings settings;
    app.add_option("--rooms", roomCounts, "rooms of two clients, one measurement each (default 1 16 64)")
        ->check(CLI::Range(1, 2000));
    auto* messages = app.add_option("--messages", settings.messages,
                                    "rolls per room, each answered by an acknowledgement (default 1000)")
                         ->check(CLI::Range(1L, 100000000L));
    app.add_option("--seconds", settings.seconds,
                   "run each measurement this long instead of a number of rolls")
        ->check(CLI::Range(0.1, 3600.0))
        ->excludes(messages);
    app.add_option("--warmup", settings.warmup, "round trips per room before each measurement (default 50)")
        ->check(CLI::Range(0L, 1000000L));
    app.add_option("--client-threads", settings.clientThreads,
                   "threads the clients run on, each with its share of the rooms (default 4)")
        ->check(CLI::Range(1, 64));
    app.add_option(
           "--repeat", settings.repeats,
           "measurements of each, relay and echo taking turns; each figure is their median (default 3)")
        ->check(CLI::Range(1, 1000));
    std::string redis;
    bool noRedis = false;
    app.add_option("--redis", redis,
                   "HOST:PORT of a Redis for the relays on Redis (default: a redis-server started on a free "
                   "port of 127.0.0.1, when there is one)");
    app.add_flag("--no-redis", noRedis, "measure no relay on Redis");
    CLI11_PARSE(app, argc, argv);
    std::unique_ptr<kestrune::processes::RedisProcess> ownRedis;
    if (!noRedis && redis.empty() && kestrune::processes::RedisProcess::available()) {
        ownRedis = std::make_unique<kestrune::processes::RedisProcess>();
        redis = ownRedis->address();
    }
    redisAddress = redis;

    std::printf("Relay: kestrune-server's Server (the kestrune-server program's code) in this process on one "
                "thread, rate limit raised.\n");
    std::printf("Echo: a bare Beast WebSocket echo server on one thread. Loopback; up to %d client "
                "threads, both clients of a room on one.\n",
                settings.clientThreads);
    std::printf("A round trip: A sends \"%s\" (UTF-16LE, base64) reliably to B, B answers \"%s\": two "
                "messages.\n",
                rollText, acknowledgementText);
    std::printf("The echo carries the same two request texts, each sent and read back: the same four "
                "frames.\n");
    if (settings.seconds > 0)
        std::printf("%.1f s per measurement", settings.seconds);
    else
        std::printf("%ld round trips per room", settings.messages);
    std::printf(" after %ld warm-up round trips, %d times taking turns; each figure is the median of the "
                "%d.\n",
                settings.warmup, settings.repeats, settings.repeats);
    std::printf("Latency is A's round trip in microseconds; msgs/s counts both messages.\n");
    std::printf("cpu %%: busy share of the server (the process's CPU time but its client threads') / of the "
                "busiest client thread while measuring.\n");
    std::printf("us/msg: the server's CPU time per message carried.\n\n");

    std::printf("%5s | %-46s | %-46s | %s\n", "", "relay through kestrune-server", "bare echo (the floor)",
                "relay / echo");
    std::printf("%5s | %8s %8s %9s %8s %8s | %8s %8s %9s %8s %8s | %7s %7s %7s %7s\n", "rooms", "median",
                "p99", "msgs/s", "cpu %", "us/msg", "median", "p99", "msgs/s", "cpu %", "us/msg", "median",
                "p99", "msgs/s", "us/msg");
    bool clientsBusy = false;
    struct Row {
        int rooms;
        Figures relay, one, two, echo;
    };
    std::vector<Row> rows;
    for (const int rooms : roomCounts) {
        std::vector<Figures> relayRuns, echoRuns, oneRuns, twoRuns;
        for (int r = 0; r < settings.repeats; ++r) {
            std::vector<Requests> requests;
            relayRuns.push_back(measure(Mode::relay, rooms, settings, requests));
            echoRuns.push_back(measure(Mode::echo, rooms, settings, requests));
            if (!redisAddress.empty()) {
                std::vector<Requests> unused;
                oneRuns.push_back(measure(Mode::redisOne, rooms, settings, unused));
                twoRuns.push_back(measure(Mode::redisTwo, rooms, settings, unused));
            }
        }
        const Figures relay = middle(relayRuns), echo = middle(echoRuns);
        if (!redisAddress.empty()) {
            rows.push_back({rooms, relay, middle(oneRuns), middle(twoRuns), echo});
            if (rows.back().one.clientsLimit || rows.back().two.clientsLimit) clientsBusy = true;
        }
        auto cpu = [](const Figures& f) {
            return std::to_string(static_cast<int>(f.serverBusy * 100 + 0.5)) + "/" +
                   std::to_string(static_cast<int>(f.clientBusy * 100 + 0.5));
        };
        auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        std::printf(
            "%5d | %8.1f %8.1f %9.0f %8s %8.1f | %8.1f %8.1f %9.0f %8s %8.1f | %7.2f %7.2f %7.2f %7.2f\n",
            rooms, relay.medianUs, relay.p99Us, relay.messagesPerSecond, cpu(relay).c_str(),
            relay.serverCpuUs, echo.medianUs, echo.p99Us, echo.messagesPerSecond, cpu(echo).c_str(),
            echo.serverCpuUs, ratio(relay.medianUs, echo.medianUs), ratio(relay.p99Us, echo.p99Us),
            ratio(relay.messagesPerSecond, echo.messagesPerSecond),
            ratio(relay.serverCpuUs, echo.serverCpuUs));
        std::fflush(stdout);
        if (relay.clientsLimit || echo.clientsLimit) clientsBusy = true;
    }
    if (!rows.empty()) {
        std::printf(
            "\nOn Redis (%s): one server whose store is Redis, and two servers in this process on a "
            "thread and a Redis store each, A on one and B on the other (every message crosses Redis's "
            "publish and subscribe). cpu %% and us/msg: the whole process but the client threads "
            "(the servers' threads and their stores').\n",
            redisAddress.c_str());
        std::printf("%5s | %-37s | %-37s | %-23s | %s\n", "", "one server on Redis", "two servers on Redis",
                    "two / memory store", "two / echo");
        std::printf("%5s | %8s %8s %9s %8s | %8s %8s %9s %8s | %7s %7s %7s | %7s %7s %7s\n", "rooms",
                    "median", "p99", "msgs/s", "us/msg", "median", "p99", "msgs/s", "us/msg", "median", "p99",
                    "msgs/s", "median", "msgs/s", "us/msg");
        auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        for (const Row& r : rows)
            std::printf("%5d | %8.1f %8.1f %9.0f %8.1f | %8.1f %8.1f %9.0f %8.1f | %7.2f %7.2f %7.2f | %7.2f "
                        "%7.2f %7.2f\n",
                        r.rooms, r.one.medianUs, r.one.p99Us, r.one.messagesPerSecond, r.one.serverCpuUs,
                        r.two.medianUs, r.two.p99Us, r.two.messagesPerSecond, r.two.serverCpuUs,
                        ratio(r.two.medianUs, r.relay.medianUs), ratio(r.two.p99Us, r.relay.p99Us),
                        ratio(r.two.messagesPerSecond, r.relay.messagesPerSecond),
                        ratio(r.two.medianUs, r.echo.medianUs),
                        ratio(r.two.messagesPerSecond, r.echo.messagesPerSecond),
                        ratio(r.two.serverCpuUs, r.echo.serverCpuUs));
    }
    if (clientsBusy)
        std::printf("\nA client thread was busy over 80%% of a measurement: there the clients may limit the "
                    "figures (try more --client-threads).\n");
    return 0;
}
