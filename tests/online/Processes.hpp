// Real processes over loopback for the online tests: kestrune-server on a free port and headless games
// driven line by line through pipes.
#pragma once
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::online_test {

using nlohmann::json;

// A child process with its standard input and output on pipes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // Close-on-exec: a child started later must not hold this child's input open, or closing it
        // would never end this child.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("no fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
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

    void write(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            throw std::runtime_error("write");
    }
    // One line of output, or throws after `seconds` of real time.
    std::string readLine(double seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no output in time");
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the process ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Sends SIGTERM and waits; the exit status (-1 when it did not end by itself in time).
    int terminate(double seconds = 10) {
        ::kill(pid_, SIGTERM);
        return wait(seconds);
    }
    int wait(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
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
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// kestrune-server on a free port of 127.0.0.1.
class ServerProcess {
  public:
    // The games of a test run far faster than real time, and so do their requests: the rate limits are
    // raised, and so is the number of new accounts from one address (loopback). Port 0: a free one.
    explicit ServerProcess(int port = 0)
        : child_({KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", std::to_string(port), "--rate",
                  "1000000", "--lookup-rate", "1000000", "--accounts-per-hour", "1000000"}) {
        const std::string line = child_.readLine(10);
        const auto colon = line.rfind(':');
        if (line.find("listening") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("the server said: " + line);
        port_ = std::stoi(line.substr(colon + 1));
    }
    int port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    Child& child() { return child_; }

  private:
    Child child_;
    int port_ = 0;
};

// A headless game playing online, with a preferences folder of its own past the first start.
class Game {
  public:
    // A folder of its own, removed at the end, unless one is given (which is kept).
    // An empty name leaves the sign-in screen to ask for one; `extra` options follow the others.
    Game(const std::string& serverUrl, const std::string& name, int seed, std::filesystem::path folder = {},
         const std::vector<std::string>& extra = {}) {
        if (folder.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "kestrune-online-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder");
            dir_ = pattern;
            owned_ = true;
            std::ofstream(dir_ / "preferences.json") << R"({"isFirstTimeFinished": 1})";
        } else {
            dir_ = folder;
        }
        std::vector<std::string> argv{KESTRUNE_HEADLESS, "--seed",  std::to_string(seed), "--server",
                                      serverUrl,         "--prefs", dir_.string()};
        if (!name.empty()) argv.insert(argv.end(), {"--name", name});
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<Child>(argv);
        name_ = name.empty() ? "unnamed" : name;
        // The start's own lines come before any command; a first command collects them.
    }
    ~Game() {
        // Standard input closed: the game ends by itself and lets go of its folder.
        child_->closeInput();
        child_->wait(10);
        child_.reset();
        std::error_code ec;
        if (owned_) std::filesystem::remove_all(dir_, ec);
    }
    // Runs a command; every event line it printed, and its closing line last.
    std::vector<json> run(const std::string& command) {
        if (std::getenv("KESTRUNE_ONLINE_TRACE"))
            std::fprintf(stderr, "%s> %s\n", name_.c_str(), command.c_str());
        child_->write(command);
        std::vector<json> lines;
        for (;;) {
            const std::string line = child_->readLine();
            if (std::getenv("KESTRUNE_ONLINE_TRACE"))
                std::fprintf(stderr, "%s< %s\n", name_.c_str(), line.c_str());
            json j = json::parse(line);
            lines.push_back(j);
            all_.push_back(j);
            // The closing line has the time and one of these, and nothing else (a download event has "ok"
            // too).
            if (j.size() == 2 && (j.contains("ok") || j.contains("error"))) return lines;
        }
    }
    // Runs a command that must succeed.
    std::vector<json> ok(const std::string& command) {
        auto lines = run(command);
        EXPECT_TRUE(lines.back().contains("ok")) << name_ << ": " << command << " -> " << lines.back().dump();
        return lines;
    }
    // Every event so far of one kind.
    std::vector<json> events(const std::string& kind) const {
        std::vector<json> out;
        for (const json& j : all_)
            if (j.value("event", "") == kind) out.push_back(j);
        return out;
    }
    json state() {
        for (const json& j : run("state"))
            if (j.contains("state")) return j["state"];
        return {};
    }
    const std::string& name() const { return name_; }

  private:
    std::filesystem::path dir_;
    bool owned_ = false;
    std::unique_ptr<Child> child_;
    std::string name_;
    std::vector<json> all_;
};

} // namespace kestrune::online_test
