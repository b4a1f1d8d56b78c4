// kestrune-server under load, as a process of its own on loopback: many players signed in and idle, a few
// hostile clients, and one healthy pair of players in a room timing a relayed message there and back.
//
// The players connect, say hello and sign in by name (half of them with the same name, which searches look
// up), then only read (answering the server's pings). The hostile clients, each on a thread of its own:
// - never reading: signs in, then sends presence and search requests as fast as its socket takes them and
//   reads nothing; when the server lets it go it signs in again with its token and goes on;
// - flooding: signs in and asks presence and search again and again, reading each answer;
// - half-open: holds TCP connections that never finish an HTTP request, opening another when the server
//   closes one.
// The pair times round trips at a healthy player's pace, first with the players alone ("before"), then while
// the hostile clients run ("during"). Afterwards the bench checks that the server still answers /healthz and
// signs a new player in.
//
// It prints the server's memory (resident set) per connection, the pair's median and 99th percentile round
// trip in each phase, what the hostile clients met, and whether the server still accepts. Figures only: it
// fails only when the players cannot all sign in or the server no longer accepts at the end.
#include "services/OnlineProtocol.hpp"

#include <CLI/CLI.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string server = KESTRUNE_SERVER;
    int players = 20000;
    int hostile = 20;
    int halfOpenEach = 50;
    int roundTrips = 500;
    double intervalMs = 30;
    double hostileWarmupSeconds = 2;
    int threads = 4;
    double signInSeconds = 300; // at most, for all the players
};

[[noreturn]] void abandon(const std::string& why) {
    std::fprintf(stderr, "kestrune_bench_load: %s\n", why.c_str());
    std::exit(2);
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Descriptors: the soft limit raised to what is needed, the hard one too when this process may (root).
rlim_t raiseDescriptors(rlim_t wanted, rlim_t& hardBefore) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    hardBefore = r.rlim_max;
    if (r.rlim_max < wanted) {
        rlimit raised{wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    }
    r.rlim_cur = std::min(std::max(r.rlim_cur, wanted), r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::getrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur;
}

// kestrune-server as a child process, with this process's descriptor limit.
class ServerChild {
  public:
    explicit ServerChild(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) abandon("no pipe");
        pid_ = ::fork();
        if (pid_ < 0) abandon("no fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) abandon("the server said nothing in 10 s");
            char c = 0;
            if (::read(out[0], &c, 1) != 1) abandon("the server ended: " + line);
            if (c == '\n') break;
            line += c;
        }
        out_ = out[0];
        const auto colon = line.rfind(':');
        if (line.find("listening") == std::string::npos || colon == std::string::npos)
            abandon("the server said: " + line);
        port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    }
    ~ServerChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    unsigned short port() const { return port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then its exit status (-1: killed after `seconds`).
    int terminate(double seconds) {
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
};

// Resident and peak memory of a process, in bytes.
struct Memory {
    double rss = 0, peak = 0;
};
Memory memoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    std::string key;
    while (status >> key) {
        double kb = 0;
        if (key == "VmRSS:" && status >> kb) m.rss = kb * 1024;
        if (key == "VmHWM:" && status >> kb) m.peak = kb * 1024;
    }
    return m;
}

std::string mib(double bytes) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return s;
}

bool hasType(const std::string& text, const char* type) {
    return text.find(std::string("\"type\":\"") + type + "\"") != std::string::npos;
}

std::string field(const std::string& text, const char* key) {
    const std::string k = std::string("\"") + key + "\":\"";
    const auto at = text.find(k);
    if (at == std::string::npos) return {};
    const auto end = text.find('"', at + k.size());
    return text.substr(at + k.size(), end - at - k.size());
}

// --- players -------------------------------------------------------------------------------------------

struct Crowd {
    std::atomic<int> signedIn{0}, failed{0}, lost{0};
};

// One player: connects, says hello, signs in, then reads until the connection ends.
class Player : public std::enable_shared_from_this<Player> {
  public:
    Player(asio::io_context& io, Crowd& crowd, std::string name, std::function<void()> settled)
        : ws_(io), crowd_(crowd), name_(std::move(name)), settled_(std::move(settled)) {}
    void start(const tcp::endpoint& server) {
        beast::get_lowest_layer(ws_).async_connect(server, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail();
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
            self->ws_.async_handshake("127.0.0.1", kestrune::online::socketPath, [self](beast::error_code e) {
                if (e) return self->fail();
                self->ws_.text(true);
                self->send(R"({"type":"hello","version":1})", [self] {
                    self->send(R"({"type":"signIn","name":")" + self->name_ + "\"}",
                               [self] { self->read(); });
                });
            });
        });
    }
    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    void send(std::string text, std::function<void()> then) {
        out_ = std::move(text);
        ws_.async_write(asio::buffer(out_),
                        [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                            if (ec) return self->fail();
                            then();
                        });
    }
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->fail();
            if (!self->signedIn_ && hasType(beast::buffers_to_string(self->buffer_.data()), "signedIn")) {
                self->signedIn_ = true;
                ++self->crowd_.signedIn;
                self->settle();
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }
    void fail() {
        if (signedIn_) {
            ++crowd_.lost;
        } else if (!failed_) {
            failed_ = true;
            ++crowd_.failed;
            settle();
        }
    }
    void settle() {
        if (settled_) std::exchange(settled_, {})();
    }
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::string out_;
    Crowd& crowd_;
    std::string name_;
    std::function<void()> settled_;
    bool signedIn_ = false, failed_ = false;
};

// The players in processes of their own, each with a share, so that no process holds more descriptors than
// its limit. A share's process writes "signedIn failed lost" lines to its status pipe as the counts change,
// and ends when its control pipe closes.
[[noreturn]] void runShare(const tcp::endpoint& server, const std::vector<int>& indices, int threadCount,
                           int status, int control) {
    Crowd crowd;
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (int t = 0; t < threadCount; ++t) {
        ios.push_back(std::make_unique<asio::io_context>(1));
        guards.push_back(asio::make_work_guard(*ios.back()));
    }
    std::vector<std::vector<std::shared_ptr<Player>>> players(threadCount);
    std::vector<std::size_t> next(threadCount);
    // Each thread signs in a window of players at a time: the next starts when one has settled.
    std::function<void(int)> startNext = [&](int t) {
        const std::size_t k = next[t]++ * static_cast<std::size_t>(threadCount) + static_cast<std::size_t>(t);
        if (k >= indices.size()) return;
        const int i = indices[k];
        // Half of them share one name, which the flooders search for.
        auto p = std::make_shared<Player>(*ios[t], crowd, i % 2 ? "Same" : "Player" + std::to_string(i),
                                          [&startNext, t] { startNext(t); });
        players[t].push_back(p);
        p->start(server);
    };
    constexpr int window = 64;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        asio::post(*ios[t], [&startNext, t] {
            for (int w = 0; w < window; ++w)
                startNext(t);
        });
        threads.emplace_back([&io = *ios[t]] { io.run(); });
    }
    std::string said;
    for (;;) {
        const std::string now = std::to_string(crowd.signedIn.load()) + " " +
                                std::to_string(crowd.failed.load()) + " " +
                                std::to_string(crowd.lost.load()) + "\n";
        if (now != said && ::write(status, now.data(), now.size()) < 0) break;
        said = now;
        pollfd p{control, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) break; // closed
    }
    // The sockets close with the process.
    ::_exit(0);
}

class Share {
  public:
    Share(const tcp::endpoint& server, const std::vector<int>& indices, int threads,
          const std::vector<int>& inherited) {
        int status[2], control[2];
        if (::pipe(status) != 0 || ::pipe(control) != 0) abandon("no pipe");
        pid_ = ::fork();
        if (pid_ < 0) abandon("no fork");
        if (pid_ == 0) {
            for (int fd : inherited)
                ::close(fd);
            ::close(status[0]);
            ::close(control[1]);
            runShare(server, indices, threads, status[1], control[0]);
        }
        ::close(status[1]);
        ::close(control[0]);
        status_ = status[0];
        control_ = control[1];
        ::fcntl(status_, F_SETFL, O_NONBLOCK);
    }
    ~Share() {
        end();
        if (status_ >= 0) ::close(status_);
    }
    // Reads what the share said since.
    void refresh() {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(status_, chunk, sizeof chunk)) > 0)
            pending_.append(chunk, static_cast<std::size_t>(n));
        const auto last = pending_.rfind('\n');
        if (last == std::string::npos) return;
        const auto start = pending_.rfind('\n', last == 0 ? 0 : last - 1);
        const std::size_t from = start == std::string::npos || start == last ? 0 : start + 1;
        std::sscanf(pending_.substr(from, last - from).c_str(), "%d %d %d", &signedIn, &failed, &lost);
        pending_.erase(0, last + 1);
    }
    // Closes the share's players and waits for its process.
    void end() {
        if (control_ >= 0) ::close(control_);
        control_ = -1;
        if (pid_ > 0) {
            for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                ::usleep(10000);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::vector<int> fds() const { return {status_, control_}; }
    int signedIn = 0, failed = 0, lost = 0;

  private:
    pid_t pid_ = -1;
    int status_ = -1, control_ = -1;
    std::string pending_;
};

// --- blocking clients: the pair and the hostile ones ------------------------------------------------------

class SyncClient {
  public:
    explicit SyncClient(const tcp::endpoint& server) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(server);
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        ws_.handshake("127.0.0.1", kestrune::online::socketPath);
        ws_.text(true);
    }
    void write(const std::string& text) { ws_.write(asio::buffer(text)); }
    void write(const std::string& text, beast::error_code& ec) { ws_.write(asio::buffer(text), ec); }
    std::string read() {
        beast::flat_buffer b;
        ws_.read(b);
        return beast::buffers_to_string(b.data());
    }
    std::string ask(const std::string& text) {
        write(text);
        return read();
    }
    // Until a message of that type; the ones before it are skipped.
    std::string until(const char* type) {
        for (;;) {
            std::string m = read();
            if (hasType(m, type)) return m;
        }
    }
    int fd() { return beast::get_lowest_layer(ws_).socket().native_handle(); }
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

Figures figures(std::vector<double> ms) {
    Figures f;
    f.count = ms.size();
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    auto rank = [&](double q) {
        const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
        return ms[std::max<std::size_t>(k, 1) - 1];
    };
    f.p50 = rank(0.5);
    f.p99 = rank(0.99);
    f.max = ms.back();
    return f;
}

// Two players in a room: A sends a reliable payload, B sends it back, A times it.
class Pair {
  public:
    explicit Pair(const tcp::endpoint& server) : a_(server), b_(server) {
        for (SyncClient* c : {&a_, &b_}) {
            c->ask(R"({"type":"hello","version":1})");
            if (!hasType(c->ask(std::string(R"({"type":"signIn","name":")") + (c == &a_ ? "PairA" : "PairB") +
                                "\"}"),
                         "signedIn"))
                abandon("the pair could not sign in");
        }
        a_.write(R"({"type":"quickMatch","variant":777})");
        b_.write(R"({"type":"quickMatch","variant":777})");
        const std::string roomA = a_.until("roomConnected"), roomB = b_.until("roomConnected");
        aId_ = field(roomA, "you");
        bId_ = field(roomB, "you");
        echo_ = std::thread([this] {
            try {
                for (;;) {
                    const std::string m = b_.until("message");
                    const std::string data = field(m, "data");
                    if (data == stopData()) return;
                    b_.write(R"({"type":"send","to":")" + aId_ + R"(","reliable":true,"data":")" + data +
                             "\"}");
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~Pair() {
        try {
            a_.write(R"({"type":"send","to":")" + bId_ + R"(","reliable":true,"data":")" + stopData() +
                     "\"}");
        } catch (const std::exception&) {
        }
        if (echo_.joinable()) echo_.join();
    }
    // Round trips in milliseconds, one every `intervalMs`.
    std::vector<double> measure(int count, double intervalMs) {
        std::vector<double> ms;
        const std::string data = kestrune::online::toBase64({'P', 0, 'I', 0, 'N', 0, 'G', 0});
        const std::string request =
            R"({"type":"send","to":")" + bId_ + R"(","reliable":true,"data":")" + data + "\"}";
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(intervalMs));
            const auto t0 = Clock::now();
            a_.write(request);
            a_.until("message");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        return ms;
    }

  private:
    static std::string stopData() { return kestrune::online::toBase64({'E', 0, 'N', 0, 'D', 0}); }
    SyncClient a_, b_;
    std::string aId_, bId_;
    std::thread echo_;
};

struct HostileCounts {
    std::atomic<long> neverReadSent{0}, neverReadCut{0}, floodAnswers{0}, floodRateLimited{0},
        floodLookupLimited{0}, halfOpenHeld{0}, halfOpenReopened{0}, errors{0};
};

const char* const lookups[] = {R"({"type":"presence"})", R"({"type":"search","name":"Same"})"};

// The current socket of a blocking client, for the main thread to shut down at the end.
struct Stoppable {
    std::atomic<int> fd{-1};
    void stop() {
        const int f = fd.load();
        if (f >= 0) ::shutdown(f, SHUT_RDWR);
    }
};

void neverReads(const tcp::endpoint& server, int index, std::atomic<bool>& stop, Stoppable& socket,
                HostileCounts& counts) {
    std::string token;
    while (!stop) {
        try {
            SyncClient c(server);
            socket.fd = c.fd();
            c.ask(R"({"type":"hello","version":1})");
            const std::string in =
                token.empty() ? c.ask(R"({"type":"signIn","name":"Rude)" + std::to_string(index) + "\"}")
                              : c.ask(R"({"type":"signIn","token":")" + token + "\"}");
            if (token.empty()) token = field(in, "token");
            beast::error_code ec;
            for (long i = 0; !stop && !ec; ++i) {
                c.write(lookups[i % 2], ec);
                if (!ec) ++counts.neverReadSent;
            }
            socket.fd = -1;
            if (!stop) ++counts.neverReadCut;
        } catch (const std::exception&) {
            socket.fd = -1;
            if (!stop) ++counts.errors;
        }
    }
}

void floods(const tcp::endpoint& server, int index, std::atomic<bool>& stop, Stoppable& socket,
            HostileCounts& counts) {
    while (!stop) {
        try {
            SyncClient c(server);
            socket.fd = c.fd();
            c.ask(R"({"type":"hello","version":1})");
            c.ask(R"({"type":"signIn","name":"Flood)" + std::to_string(index) + "\"}");
            for (long i = 0; !stop; ++i) {
                const std::string a = c.ask(lookups[i % 2]);
                if (a.find("\"lookup_rate_limited\"") != std::string::npos)
                    ++counts.floodLookupLimited;
                else if (a.find("\"rate_limited\"") != std::string::npos)
                    ++counts.floodRateLimited;
                else
                    ++counts.floodAnswers;
            }
        } catch (const std::exception&) {
            socket.fd = -1;
            if (!stop) ++counts.errors;
        }
    }
}

int openHalfway(const sockaddr_in& server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    const char partial[] = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void halfOpen(const sockaddr_in& server, int each, std::atomic<bool>& stop, HostileCounts& counts) {
    std::vector<int> fds;
    for (int i = 0; i < each; ++i)
        if (const int fd = openHalfway(server); fd >= 0) fds.push_back(fd);
    counts.halfOpenHeld += static_cast<long>(fds.size());
    while (!stop) {
        std::vector<pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLRDHUP, 0});
        ::poll(p.data(), p.size(), 200);
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i].revents) {
                ::close(fds[i]);
                fds[i] = openHalfway(server);
                ++counts.halfOpenReopened;
            }
        fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
    }
    for (int fd : fds)
        ::close(fd);
}

// Whether the server answers /healthz and signs a new player in, each within `seconds`.
bool stillAccepts(const tcp::endpoint& server, double seconds) {
    // Shared with the check, which may outlive this call when the server does not answer.
    auto ok = std::make_shared<std::atomic<bool>>(false);
    std::thread check([ok, server] {
        try {
            asio::io_context io;
            tcp::socket s(io);
            s.connect(server);
            asio::write(s, asio::buffer(std::string("GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")));
            std::string raw;
            beast::error_code ec;
            char chunk[512];
            while (!ec)
                raw.append(chunk, s.read_some(asio::buffer(chunk), ec));
            if (raw.rfind("HTTP/1.0 200", 0) != 0) return;
            SyncClient c(server);
            c.ask(R"({"type":"hello","version":1})");
            *ok = hasType(c.ask(R"({"type":"signIn","name":"Latecomer"})"), "signedIn");
        } catch (const std::exception&) {
        }
    });
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!*ok && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*ok) {
        check.join();
        return true;
    }
    check.detach(); // still waiting on a server that does not answer; the process ends soon
    return false;
}

void printFigures(const char* phase, const Figures& f) {
    std::printf("pair round trip %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu round trips)\n", phase, f.p50,
                f.p99, f.max, f.count);
}

} // namespace

int run(Settings s) {
    const int neverReading = (s.hostile + 2) / 3, flooding = (s.hostile + 1) / 3,
              halfOpenClients = s.hostile / 3;
    // The server holds every connection: the players, the hostile ones, the pair, and a few of its own.
    const rlim_t others =
        static_cast<rlim_t>(halfOpenClients * s.halfOpenEach + neverReading + flooding) + 64;
    rlim_t hardBefore = 0;
    const rlim_t limit = raiseDescriptors(static_cast<rlim_t>(s.players) + others, hardBefore);
    std::printf("descriptor limit: %llu for the server (the hard limit was %llu)\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(hardBefore));
    if (static_cast<rlim_t>(s.players) + others > limit) {
        const int fit = limit > others ? static_cast<int>(limit - others) : 0;
        std::printf("the server's descriptor limit holds %d players beside the other connections: %d asked\n",
                    fit, s.players);
        s.players = fit;
    }
    std::printf("kestrune load: %d players, %d hostile (%d never reading, %d flooding, %d half-open x %d), "
                "%d round trips a phase every %.0f ms\n",
                s.players, s.hostile, neverReading, flooding, halfOpenClients, s.halfOpenEach, s.roundTrips,
                s.intervalMs);
    std::fflush(stdout);

    // Every player signs in from loopback: the bound on new accounts per address is lifted, no other.
    ServerChild server({s.server, "--listen", "127.0.0.1", "--port", "0", "--accounts-per-hour", "1e12"});
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(server.port());
    raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Memory atStart = memoryOf(server.pid());

    // The players' processes, made before this one starts any thread.
    constexpr int perShare = 8000;
    const int shareCount = std::max(1, (s.players + perShare - 1) / perShare);
    std::vector<std::unique_ptr<Share>> shares;
    std::vector<int> inherited;
    const auto signInStart = Clock::now();
    for (int w = 0; w < shareCount; ++w) {
        std::vector<int> indices;
        for (int i = w; i < s.players; i += shareCount)
            indices.push_back(i);
        shares.push_back(std::make_unique<Share>(endpoint, indices, s.threads, inherited));
        for (int fd : shares.back()->fds())
            inherited.push_back(fd);
    }
    auto total = [&](int Share::*count) {
        int n = 0;
        for (auto& share : shares) {
            share->refresh();
            n += (*share).*count;
        }
        return n;
    };
    while (total(&Share::signedIn) + total(&Share::failed) < s.players &&
           since(signInStart) < s.signInSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double signInTime = since(signInStart);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the server settles
    const int signedIn = total(&Share::signedIn);
    const Memory withPlayers = memoryOf(server.pid());
    std::printf("signed in: %d of %d players in %.1f s (%d failed), in %d processes\n", signedIn, s.players,
                signInTime, total(&Share::failed), shareCount);
    const double perConnection = signedIn > 0 ? (withPlayers.rss - atStart.rss) / signedIn : 0;
    std::printf("server memory: %s at start, %s with the players: %.1f KiB per signed-in connection\n",
                mib(atStart.rss).c_str(), mib(withPlayers.rss).c_str(), perConnection / 1024);
    std::fflush(stdout);

    Figures before, during;
    HostileCounts counts;
    {
        Pair pair(endpoint);
        before = figures(pair.measure(s.roundTrips, s.intervalMs));
        printFigures("before", before);
        std::fflush(stdout);

        std::atomic<bool> stop{false};
        std::vector<std::thread> hostile;
        std::vector<std::unique_ptr<Stoppable>> sockets;
        for (int i = 0; i < neverReading; ++i) {
            sockets.push_back(std::make_unique<Stoppable>());
            hostile.emplace_back(neverReads, endpoint, i, std::ref(stop), std::ref(*sockets.back()),
                                 std::ref(counts));
        }
        for (int i = 0; i < flooding; ++i) {
            sockets.push_back(std::make_unique<Stoppable>());
            hostile.emplace_back(floods, endpoint, i, std::ref(stop), std::ref(*sockets.back()),
                                 std::ref(counts));
        }
        for (int i = 0; i < halfOpenClients; ++i)
            hostile.emplace_back(halfOpen, raw, s.halfOpenEach, std::ref(stop), std::ref(counts));
        std::this_thread::sleep_for(std::chrono::duration<double>(s.hostileWarmupSeconds));
        during = figures(pair.measure(s.roundTrips, s.intervalMs));
        printFigures("during", during);
        stop = true;
        for (auto& socket : sockets)
            socket->stop();
        for (auto& t : hostile)
            t.join();
    }
    const Memory afterAttack = memoryOf(server.pid());
    std::printf(
        "hostile: never-reading clients sent %ld requests and were let go %ld times; flooders got %ld "
        "answers, %ld rate_limited, %ld lookup_rate_limited; %ld half-open connections held, %ld "
        "reopened after the server closed them; %ld other ends\n",
        counts.neverReadSent.load(), counts.neverReadCut.load(), counts.floodAnswers.load(),
        counts.floodRateLimited.load(), counts.floodLookupLimited.load(), counts.halfOpenHeld.load(),
        counts.halfOpenReopened.load(), counts.errors.load());
    std::printf("server memory after the attack: %s (peak %s); players lost meanwhile: %d\n",
                mib(afterAttack.rss).c_str(), mib(afterAttack.peak).c_str(), total(&Share::lost));
    const bool accepts = stillAccepts(endpoint, 30);
    std::printf("server still accepts: %s\n", accepts ? "yes" : "no");
    std::printf("p99 during / before: %.2f\n", before.p99 > 0 ? during.p99 / before.p99 : 0.0);
    std::fflush(stdout);

    // The players stay while the server closes them.
    const int status = server.terminate(10);
    std::printf("server exit status after SIGTERM: %d\n", status);
    shares.clear();
    return accepts && signedIn == s.players ? 0 : 1;
}

int main(int argc, char** argv) {
    CLI::App app{"kestrune-server under load: idle players signed in, hostile clients (never reading, "
                 "flooding presence and search, half-open TCP) and a healthy pair timing a relayed round "
                 "trip before and during the attack. Figures only; it fails when the players cannot all "
                 "sign in or the server no longer accepts at the end."};
    Settings s;
    app.add_option("--server", s.server, "the kestrune-server program (default the one built beside this)");
    app.add_option("--players", s.players, "idle players signed in (default 20000)")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--hostile", s.hostile,
                   "hostile clients, a third each never reading, flooding and half-open (default 20)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--half-open", s.halfOpenEach, "TCP connections each half-open client holds (default 50)")
        ->check(CLI::Range(1, 10000));
    app.add_option("--round-trips", s.roundTrips, "round trips the pair times in each phase (default 500)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--interval", s.intervalMs,
                   "milliseconds between the pair's round trips, a player's pace within the server's request "
                   "rate (default 30)")
        ->check(CLI::Range(0.0, 10000.0));
    app.add_option("--hostile-warmup", s.hostileWarmupSeconds,
                   "seconds the hostile clients run before the pair times again (default 2)")
        ->check(CLI::Range(0.0, 600.0));
    app.add_option("--threads", s.threads, "threads of the idle players (default 4)")
        ->check(CLI::Range(1, 64));
    CLI11_PARSE(app, argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(s);
    } catch (const std::exception& e) {
        // The server and the players' processes have been ended on the way here.
        std::fprintf(stderr, "kestrune_bench_load: %s\n", e.what());
        return 2;
    }
}
