// kestrune-server past what one core carries: heavy rooms offer twice the messages a second the server can
// relay, while rooms at a player's pace time their round trips; with the server's shedding (heavy senders
// behind the others while it is overloaded) and without it, in one run.
//
// The server runs in this process on one thread, rate limit raised. Each room is two clients that sign in
// and meet by a quick match of a variant of their own. A heavy room's A sends the game's roll (reliably)
// at its share of the offered rate, whatever comes back, and its B reads and counts; a player room's A sends
// the roll every --player-interval ms, its B answers with the acknowledgement, and A times the round trip.
// First the heavy rooms send as fast as the server takes them (no shedding): what the Bs read a second is
// the saturation. Then, on a new server each, they offer twice that (paced every 5 ms) with shedding off and
// on, and the player rooms' median and 99th percentile round trips are printed for each, with the heavy
// rooms' offered and carried rates, as ratios in the same run.
#include "Server.hpp"
#include "multiplayer/WireCodec.hpp"
#include "services/OnlineProtocol.hpp"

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
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string payload(const char* text) {
    return kestrune::online::toBase64(kestrune::wire::GetBytes(text));
}

using Socket = websocket::stream<beast::tcp_stream>;

json ask(Socket& ws, const json& request, const char* answer) {
    ws.text(true);
    ws.write(asio::buffer(request.dump()));
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        json j = json::parse(beast::buffers_to_string(buffer.data()));
        if (j.value("type", "") == answer) return j;
        if (j.value("type", "") == "error") throw std::runtime_error("the server said " + j.dump());
    }
}

// Two clients in a room of their own; `sendTo` is each one's request text for a payload to the other.
struct Pair {
    Pair(asio::io_context& io, unsigned short port, int number) : a(io), b(io) {
        for (Socket* s : {&a, &b}) {
            beast::get_lowest_layer(*s).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            beast::get_lowest_layer(*s).socket().set_option(tcp::no_delay(true));
            s->handshake("127.0.0.1", kestrune::online::socketPath);
            ask(*s, {{"type", "hello"}, {"version", kestrune::online::protocolVersion}}, "welcome");
            ask(*s, {{"type", "signIn"}, {"name", "load " + std::to_string(number)}}, "signedIn");
        }
        const int variant = 1000 + number;
        ask(a, {{"type", "quickMatch"}, {"variant", variant}}, "roomProgress");
        const json forB = ask(b, {{"type", "quickMatch"}, {"variant", variant}}, "roomConnected");
        const json forA = [&] {
            beast::flat_buffer buffer;
            a.read(buffer);
            return json::parse(beast::buffers_to_string(buffer.data()));
        }();
        roll = json{{"type", "send"},
                    {"to", forB.at("you")},
                    {"reliable", true},
                    {"data", payload("RANDOM_NO:4,FORCE:0.5")}}
                   .dump();
        ack = json{{"type", "send"},
                   {"to", forA.at("you")},
                   {"reliable", true},
                   {"data", payload("ACKNOWLEDGEMENT:1")}}
                  .dump();
    }
    Socket a, b;
    std::string roll, ack;
};

// A heavy room: A writes rolls while it has budget (the rate times the time, or without a rate always), B
// reads and counts them.
class Heavy {
  public:
    Heavy(asio::io_context& io, unsigned short port, int number) : pair_(io, port, number), timer_(io) {}
    void start(double perSecond) {
        perSecond_ = perSecond;
        budget_ = 0;
        last_ = Clock::now();
        read();
        if (perSecond_ > 0) tick();
        write();
    }
    void stop() { stopped_ = true; }
    std::atomic<long> carried{0}, offered{0};

  private:
    void tick() {
        timer_.expires_after(std::chrono::milliseconds(5));
        timer_.async_wait([this](beast::error_code ec) {
            if (ec || stopped_) return;
            const auto now = Clock::now();
            // At most a tenth of a second's worth waits: a server that does not read is not flooded later.
            budget_ = std::min(perSecond_ * 0.1,
                               budget_ + perSecond_ * std::chrono::duration<double>(now - last_).count());
            last_ = now;
            write();
            tick();
        });
    }
    void write() {
        if (writing_ || stopped_ || (perSecond_ > 0 && budget_ < 1)) return;
        writing_ = true;
        budget_ -= 1;
        pair_.a.text(true);
        pair_.a.async_write(asio::buffer(pair_.roll), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            if (ec) return;
            offered.fetch_add(1, std::memory_order_relaxed);
            write();
        });
    }
    void read() {
        pair_.b.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            buffer_.consume(buffer_.size());
            carried.fetch_add(1, std::memory_order_relaxed);
            if (!stopped_) read();
        });
    }
    Pair pair_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    double perSecond_ = 0, budget_ = 0;
    Clock::time_point last_;
    bool writing_ = false, stopped_ = false;
};

struct Settings {
    int heavyRooms = 200, playerRooms = 20, clientThreads = 6;
    double seconds = 3, playerIntervalMs = 50;
};

// CPU seconds a running thread has used.
double cpuSeconds(std::thread& thread) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    double saturation = 0, offered = 0, carried = 0, p50 = 0, p99 = 0, serverBusy = 0;
    long roundTrips = 0;
};

// One server, the heavy rooms at `perSecond` in all (0: as fast as they can), the player rooms timing.
Result run(const Settings& s, bool shed, double perSecond) {
    asio::io_context serverIo;
    kestrune::server::ServerOptions options;
    options.port = 0;
    options.ratePerSecond = 1e9;
    options.rateBurst = 2e9;
    options.lookupsPerSecond = 1e9;
    options.accountsPerHour = 1e12;
    options.shed = shed;
    kestrune::server::Server server(serverIo, options);
    std::thread serverThread([&] { serverIo.run(); });

    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (int t = 0; t < s.clientThreads; ++t)
        ios.push_back(std::make_unique<asio::io_context>());
    std::vector<std::unique_ptr<Heavy>> heavy;
    for (int i = 0; i < s.heavyRooms; ++i)
        heavy.push_back(
            std::make_unique<Heavy>(*ios[static_cast<std::size_t>(i % s.clientThreads)], server.port(), i));
    asio::io_context playerIo;
    std::vector<std::unique_ptr<Pair>> players;
    for (int i = 0; i < s.playerRooms; ++i)
        players.push_back(std::make_unique<Pair>(playerIo, server.port(), s.heavyRooms + i));

    for (std::size_t i = 0; i < heavy.size(); ++i)
        asio::post(*ios[i % ios.size()],
                   [h = heavy[i].get(), rate = perSecond / s.heavyRooms] { h->start(rate); });
    std::vector<std::thread> clientThreads;
    for (auto& io : ios)
        clientThreads.emplace_back([&io] {
            auto guard = asio::make_work_guard(*io);
            io->run();
        });
    // The heavy rooms get going before anything is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long carried0 = 0, offered0 = 0;
    const double cpu0 = cpuSeconds(serverThread);
    for (auto& h : heavy)
        carried0 += h->carried, offered0 += h->offered;

    // Each player room on a thread of its own, a round trip every interval.
    const auto start = Clock::now();
    const auto until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    std::vector<std::vector<double>> samples(players.size());
    std::vector<std::thread> playerThreads;
    for (std::size_t i = 0; i < players.size(); ++i)
        playerThreads.emplace_back([&, i] {
            Pair& p = *players[i];
            auto next = Clock::now();
            while (Clock::now() < until) {
                const auto sent = Clock::now();
                beast::flat_buffer buffer;
                p.a.text(true);
                p.a.write(asio::buffer(p.roll));
                p.b.read(buffer);
                buffer.consume(buffer.size());
                p.b.text(true);
                p.b.write(asio::buffer(p.ack));
                p.a.read(buffer);
                samples[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                next += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>(s.playerIntervalMs));
                std::this_thread::sleep_until(next);
            }
        });
    for (auto& t : playerThreads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(serverThread) - cpu0;
    long carried = 0, offered = 0;
    for (auto& h : heavy)
        carried += h->carried, offered += h->offered;
    Result r;
    r.carried = static_cast<double>(carried - carried0) / seconds;
    r.serverBusy = cpu / seconds;
    r.offered = perSecond > 0 ? perSecond : r.carried;
    std::vector<double> all;
    for (auto& v : samples)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    r.roundTrips = static_cast<long>(all.size());
    if (!all.empty()) {
        r.p50 = all[all.size() / 2];
        r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    (void)offered;
    (void)offered0;
    // Torn down without goodbyes: the process ends after the last run.
    for (auto& h : heavy)
        asio::post(*ios[0], [h = h.get()] { h->stop(); });
    for (auto& io : ios)
        io->stop();
    for (auto& t : clientThreads)
        t.join();
    asio::post(serverIo, [&] {
        server.shutdown();
        serverIo.stop();
    });
    serverThread.join();
    heavy.clear();
    players.clear();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "kestrune-server past one core: heavy rooms offering twice the saturation, player-paced rooms "
        "timing their round trips, with and without shedding. Figures only."};
    Settings s;
    app.add_option("--heavy-rooms", s.heavyRooms, "rooms whose A sends as fast as it is let (default 200)")
        ->check(CLI::Range(1, 2000));
    app.add_option("--player-rooms", s.playerRooms, "rooms at a player's pace, timed (default 20)")
        ->check(CLI::Range(1, 200));
    app.add_option("--player-interval", s.playerIntervalMs,
                   "milliseconds between a player room's round trips (default 50)")
        ->check(CLI::Range(1.0, 10000.0));
    app.add_option("--seconds", s.seconds, "seconds each measurement lasts (default 3)")
        ->check(CLI::Range(0.5, 600.0));
    app.add_option("--client-threads", s.clientThreads, "threads of the heavy rooms' clients (default 6)")
        ->check(CLI::Range(1, 64));
    CLI11_PARSE(app, argc, argv);

    const Result saturated = run(s, false, 0);
    std::printf("kestrune overload: %d heavy rooms, %d player rooms (a round trip every %g ms), %g s each, "
                "one server thread\n",
                s.heavyRooms, s.playerRooms, s.playerIntervalMs, s.seconds);
    std::printf(
        "saturation: the heavy rooms unpaced carry %.0f msgs/s, the server thread %.0f%% busy; player "
        "rooms p50 %.2f ms, p99 %.2f ms\n",
        saturated.carried, 100 * saturated.serverBusy, saturated.p50, saturated.p99);
    const double offered = 2 * saturated.carried;
    std::printf("%-22s | %12s %12s %7s | %10s %10s %8s\n", "at 2x saturation", "offered/s", "carried/s",
                "busy %", "p50 ms", "p99 ms", "trips");
    Result with, without;
    for (bool shed : {false, true}) {
        const Result r = run(s, shed, offered);
        (shed ? with : without) = r;
        std::printf("%-22s | %12.0f %12.0f %7.0f | %10.2f %10.2f %8ld\n",
                    shed ? "shedding (default)" : "no shedding", r.offered, r.carried, 100 * r.serverBusy,
                    r.p50, r.p99, r.roundTrips);
    }
    std::printf("player p99 shedding / no shedding: %.3f; heavy carried shedding / saturation: %.2f\n",
                without.p99 > 0 ? with.p99 / without.p99 : 0,
                saturated.carried > 0 ? with.carried / saturated.carried : 0);
    std::fflush(stdout);
    std::_Exit(0);
}
