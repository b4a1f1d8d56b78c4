// Real processes over loopback, shared by the online tests and the soak driver: kestrune-server on a port of
// 127.0.0.1 and headless games driven line by line through pipes. Nothing here depends on a test framework.
#pragma once
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::processes {

using nlohmann::json;

// How a child process ended.
struct Ending {
    int exitCode = -1; // the exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, if one did
    std::string text() const {
        return signal ? "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")"
                      : "exit status " + std::to_string(exitCode);
    }
};

// A child process with its standard input and output on pipes. Every descriptor is opened close-on-exec, so
// that a child started from another thread, or later, never holds this one's pipes (a game whose standard
// input another process still holds open would never see its end).
class Child {
  public:
    // `errorPath`: a file that standard error is appended to; empty: the parent's.
    explicit Child(const std::vector<std::string>& argv, const std::string& errorPath = {}) {
        // Everything the child needs is made before fork: a multithreaded parent's child may only exec.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int err = -1;
        if (!errorPath.empty()) {
            err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (err < 0) throw std::runtime_error("cannot open " + errorPath);
        }
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]), ::close(in[1]);
            throw std::runtime_error("no pipe");
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("no fork");
        if (pid_ == 0) {
            // dup2 clears close-on-exec on the copies.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err >= 0) ::dup2(err, 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (err >= 0) ::close(err);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Throws when the child no longer reads (the caller ignores SIGPIPE to see this rather than die of it).
    void write(const std::string& line) {
        const std::string l = line + "\n";
        std::size_t done = 0;
        while (done < l.size()) {
            const ssize_t n = ::write(in_, l.data() + done, l.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
    }
    // One line of output, or throws after `seconds` of real time.
    std::string readLine(double seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto nl = buffer_.find('\n', scanned_);
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                scanned_ = 0;
                return l;
            }
            scanned_ = buffer_.size();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no output in time");
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the process ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Sends SIGTERM and waits; the exit status (-1 when it did not end by itself in time).
    int terminate(double seconds = 10) {
        ::kill(pid_, SIGTERM);
        return wait(seconds);
    }
    // The exit status once it has ended within `seconds` (-1 otherwise, or when a signal ended it).
    int wait(double seconds) {
        const auto e = waitEnding(seconds);
        return e ? e->exitCode : -1;
    }
    // How it ended, once it has within `seconds`; nothing while it still runs.
    std::optional<Ending> waitEnding(double seconds) {
        if (ended_) return ended_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                Ending e;
                if (WIFEXITED(status)) e.exitCode = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
                ended_ = e;
                return ended_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            ::usleep(10000);
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0; // bytes of buffer_ already searched for a line's end
    std::optional<Ending> ended_;
};

// kestrune-server on a port of 127.0.0.1 (0: a free one).
class ServerProcess {
  public:
    // The games of a test run far faster than real time, and so do their requests: the rate limits are
    // raised, and so is the number of new accounts one address may make (every game here is on loopback).
    // A test of a limit gives that limit's option itself in `limits`, which then replace these.
    ServerProcess(const std::string& binary, int port = 0, const std::string& errorPath = {},
                  std::vector<std::string> limits = {"--rate", "1000000", "--lookup-rate", "1000000",
                                                     "--accounts-per-hour", "1000000"})
        : child_(arguments(binary, port, std::move(limits)), errorPath), port_(listeningPort(child_)) {}
    // The port of a server that has just started, from its first line ("... listening on HOST:PORT").
    static int listeningPort(Child& server) {
        const std::string line = server.readLine(10);
        const auto colon = line.rfind(':');
        if (line.find("listening") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("the server said: " + line);
        return std::stoi(line.substr(colon + 1));
    }
    int port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    Child& child() { return child_; }

  private:
    static std::vector<std::string> arguments(const std::string& binary, int port,
                                              std::vector<std::string> limits) {
        std::vector<std::string> a{binary, "--listen", "127.0.0.1", "--port", std::to_string(port)};
        a.insert(a.end(), limits.begin(), limits.end());
        return a;
    }
    Child child_;
    int port_ = 0;
};

// redis-server on a free port of 127.0.0.1 with a temporary folder of its own, keeping nothing on disk.
// `available()` says whether there is one to start (tests skip without it).
class RedisProcess {
  public:
    static std::string binary() {
        for (const char* p : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
            if (::access(p, X_OK) == 0) return p;
        return {};
    }
    static bool available() { return !binary().empty(); }

    // `port` 0: a free one.
    explicit RedisProcess(int port = 0) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-redis-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder");
        dir_ = pattern;
        port_ = port ? port : freePort();
        start();
    }
    ~RedisProcess() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Stops it (SIGKILL) and starts it again on the same port, empty.
    void restart() {
        child_.reset();
        start();
    }
    void kill() { child_.reset(); }
    void start() {
        child_.reset(
            new Child(std::vector<std::string>{binary(), "--port", std::to_string(port_), "--bind",
                                               "127.0.0.1", "--save", "", "--appendonly", "no", "--dir",
                                               dir_.string(), "--daemonize", "no", "--loglevel", "warning"},
                      (dir_ / "redis.log").string()));
        // Ready once it accepts a connection.
        for (int i = 0; i < 500; ++i) {
            // Its own: one that could not take the port has ended (and another holds the port).
            if (child_->waitEnding(0)) break;
            if (accepts(port_) && !child_->waitEnding(0)) return;
            ::usleep(10000);
        }
        throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
    }

    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(a.sin_port);
    }

  private:
    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    struct Stop {
        void operator()(Child* c) const {
            c->signal(SIGKILL);
            c->wait(10);
            delete c;
        }
    };
    std::filesystem::path dir_;
    int port_ = 0;
    std::unique_ptr<Child, Stop> child_;
};

// A new preferences folder past the first start, in the temporary folder; the caller removes it.
inline std::filesystem::path makePreferencesFolder(const std::string& prefix = "kestrune-online") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder");
    std::ofstream(std::filesystem::path(pattern) / "preferences.json") << R"({"isFirstTimeFinished": 1})";
    return pattern;
}

// The closing line of a command has the time and one of these, and nothing else.
inline bool isClosingLine(const json& j) {
    return j.is_object() && j.size() == 2 && (j.contains("ok") || j.contains("error"));
}

// A headless game playing online through the server at `serverUrl`, its preferences in `folder`.
struct GameOptions {
    std::string binary;    // kestrune-headless
    std::string serverUrl; // ws://HOST:PORT
    std::string name;      // empty: the sign-in screen asks for one
    int seed = 1;
    std::filesystem::path folder;
    std::vector<std::string> extra; // options after the others
    std::string errorPath;          // standard error appended to this file; empty: the parent's
};

class GameProcess {
  public:
    explicit GameProcess(const GameOptions& o) {
        std::vector<std::string> argv{o.binary,    "--seed",  std::to_string(o.seed), "--server",
                                      o.serverUrl, "--prefs", o.folder.string()};
        if (!o.name.empty()) argv.insert(argv.end(), {"--name", o.name});
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        child_ = std::make_unique<Child>(argv, o.errorPath);
        // The start's own lines come before any command; a first command collects them.
    }
    // Standard input closed: the game ends by itself and lets go of its folder; killed when it has not
    // within `exitSeconds`.
    ~GameProcess() { close(); }
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    // Whether it ended by itself within `exitSeconds` after its input was closed.
    bool close(double exitSeconds = 10) {
        if (!child_) return true;
        child_->closeInput();
        const bool ended = child_->waitEnding(exitSeconds).has_value();
        child_.reset();
        return ended;
    }

    // Sends a command and reads up to its closing line: every line in order, parsed, handed to `onLine`
    // (which may keep it), the closing line last. `skip` lines (by their text) are dropped unparsed.
    // Throws when the game ends or stays silent for `seconds` of real time.
    template <class OnLine, class Skip>
    json run(const std::string& command, OnLine&& onLine, Skip&& skip, double seconds = 60) {
        child_->write(command);
        for (;;) {
            const std::string line = child_->readLine(seconds);
            if (skip(line)) continue;
            json j = json::parse(line);
            if (isClosingLine(j)) return j;
            onLine(std::move(j));
        }
    }
    Child& child() { return *child_; }

  private:
    std::unique_ptr<Child> child_;
};

} // namespace kestrune::processes
