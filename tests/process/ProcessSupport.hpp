// Runs kestrune-headless as a child process over pipes and reads what it answers: the JSON Lines it writes
// and the closing line of each command.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::process {

using nlohmann::json;

struct Ran {
    int status = -1; // the exit code, or -1 when the process did not exit by itself
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;

    // Output lines in order; a line that is not JSON is kept as nullopt beside its text.
    struct Line {
        std::string text;
        std::optional<json> value;
    };
    std::vector<Line> lines() const {
        std::vector<Line> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            Line line{l, std::nullopt};
            try {
                line.value = json::parse(l);
            } catch (const json::exception&) {
            }
            v.push_back(std::move(line));
        }
        return v;
    }
    // The closing lines, those with "ok" or "error", in order.
    std::vector<json> closing() const {
        std::vector<json> v;
        for (const auto& l : lines())
            if (l.value && l.value->is_object() && (l.value->contains("ok") || l.value->contains("error")))
                v.push_back(*l.value);
        return v;
    }
};

// Starts the program with `args` (no shell in between, so any bytes pass as they are), writes `input` to
// its standard input, closes it, and collects standard output and standard error until the process ends.
inline Ran runHeadless(const std::vector<std::string>& args, const std::string& input) {
    // A host that has quit stops reading; writing on is then refused with EPIPE instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec, so that a host started at the same time from another thread never holds these.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        std::vector<char*> argv;
        std::string program = KESTRUNE_HEADLESS;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Ran r;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        return r;
    }
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    int toChild = in[1];
    if (input.empty()) {
        ::close(toChild);
        toChild = -1;
    }
    int fromChild[2] = {out[0], err[0]};
    std::string* into[2] = {&r.out, &r.err};
    char buffer[65536];
    while (toChild >= 0 || fromChild[0] >= 0 || fromChild[1] >= 0) {
        pollfd fds[3] = {{toChild, POLLOUT, 0}, {fromChild[0], POLLIN, 0}, {fromChild[1], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll failed";
            break;
        }
        if (toChild >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(toChild, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                ::close(toChild);
                toChild = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fromChild[i] < 0 || !(fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            const ssize_t n = ::read(fromChild[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(fromChild[i]);
                fromChild[i] = -1;
            }
        }
    }
    if (toChild >= 0) ::close(toChild);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    return r;
}

// Bytes as a person can read them in a failure message: printable ASCII as it is, the rest as \xNN, cut
// after `most` bytes.
inline std::string visible(const std::string& bytes, std::size_t most = 160) {
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    if (bytes.size() > most) s += "... (" + std::to_string(bytes.size()) + " bytes)";
    return s;
}

// What the host takes for a command: a line with something other than blanks that does not start with '#'.
// The text of its "ok" is the line without the blanks at its ends.
constexpr const char* blanks = " \t\r\n\v\f";
inline std::optional<std::string> commandOf(const std::string& line) {
    const auto first = line.find_first_not_of(blanks);
    if (first == std::string::npos || line[first] == '#') return std::nullopt;
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// `text` as it reads back from a JSON line the host wrote: bytes that are not UTF-8 become U+FFFD.
inline std::string asWritten(const std::string& text) {
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// A test with a fresh folder of its own, removed afterwards.
class WithFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-process-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

} // namespace kestrune::process
