// kestrune-headless killed (SIGKILL) again and again while it saves its preferences: every kill leaves a
// whole preferences file holding a set of values the game really had, any temporary file it left is
// removed by the next start, and the next start opens the folder.
#include "ProcessSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestrune::process::json;
using kestrune::process::Ran;
using kestrune::process::runHeadless;

// kestrune-headless as a running child: commands are written when the test chooses, closing lines read
// one by one, and the process killed at a moment the test picks.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args) {
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            for (int fd : {in[0], in[1], out[0], out[1], null})
                ::close(fd);
            std::string program = KESTRUNE_HEADLESS;
            std::vector<std::string> copies = args;
            std::vector<char*> argv{program.data()};
            for (auto& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_})
            if (fd >= 0) ::close(fd);
    }
    bool started() const { return pid_ > 0; }

    bool send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next closing line ("ok" or "error"), skipping the event lines before it; nullopt at the end of
    // the output.
    std::optional<json> nextClosing() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                const json v = json::parse(line, nullptr, false);
                if (v.is_object() && (v.contains("ok") || v.contains("error"))) return v;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Kills the process with SIGKILL and returns the signal that ended it (0 if it had exited already).
    int kill() {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

using KilledWhileSaving = kestrune::process::WithFolder;

// The three settings as the preferences file holds them (1 on, 0 off).
using Settings = std::array<int, 3>;
constexpr const char* keys[3] = {"Sound", "Music", "Vibration"};

// The on/off pair of each setting; the control shown is the one that changes it.
struct Toggle {
    int setting;
    bool on;
    const char* control;
};
constexpr Toggle toggles[] = {
    {0, false, "soundOff"}, {1, false, "musicOff"}, {2, false, "vibrationOff"},
    {0, true, "soundOn"},   {1, true, "musicOn"},   {2, true, "vibrationOn"},
};
constexpr int togglesPerRun = 60;

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("preferences.tmp-", 0) == 0) found.push_back(name);
    }
    return found;
}

// The settings the whole file holds: it must be a JSON object of ints and strings.
Settings checkedFile(const fs::path& file) {
    Settings s{-1, -1, -1};
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file << " is missing";
    std::stringstream bytes;
    bytes << in.rdbuf();
    const json doc = json::parse(bytes.str(), nullptr, false);
    EXPECT_TRUE(doc.is_object()) << "not a whole JSON object: " << kestrune::process::visible(bytes.str());
    if (!doc.is_object()) return s;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        EXPECT_TRUE(it.value().is_number_integer() || it.value().is_string())
            << it.key() << ": " << it.value();
    for (int i = 0; i < 3; ++i)
        s[i] = doc.contains(keys[i]) && doc[keys[i]].is_number_integer() ? doc[keys[i]].get<int>() : 1;
    return s;
}

// Each run opens the settings and toggles them; the test reads the k-th closing line of the toggles and
// then kills the process. Up to four more commands are already on its input by then, so the kill lands
// while it is idle or anywhere in the saves of those commands.
TEST_F(KilledWhileSaving, EveryKillLeavesAWholeFileOfValuesTheGameHad) {
    const fs::path prefs = dir_ / "prefs";
    // What the folder held before each run, as the game then read it back.
    Settings held{1, 1, 1};
    int killedMidway = 0, leftTemporaries = 0;
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int k = 1 + (run * 7) % togglesPerRun; // the closing line after which the kill comes
        // Commands written beyond the k-th: fewer than five, so that the settings after the k-th and after
        // the ones beyond it are never all six of the cycle, and a file older than the k-th shows.
        const int ahead = (run % 3) * 2;

        // The toggles in the order this run sends them, and the settings after each one. A run starts on
        // whatever the folder held, so it turns off what is on and on what is off.
        std::vector<std::string> commands;
        std::vector<Settings> after;
        Settings now = held;
        int next = 0;
        while (static_cast<int>(commands.size()) < togglesPerRun) {
            const Toggle& t = toggles[next++ % 6];
            if ((now[t.setting] == 1) == t.on) continue; // its control is hidden: the other one shows
            now[t.setting] = t.on ? 1 : 0;
            commands.push_back(std::string("tap ") + t.control + "\n");
            after.push_back(now);
        }

        Child game({"--prefs", prefs.string()});
        ASSERT_TRUE(game.started());
        ASSERT_TRUE(game.send("call GameController.resetTheGameModeAsSettings\nadvance 1\n"));
        for (int i = 0; i < 2; ++i) {
            const auto line = game.nextClosing();
            ASSERT_TRUE(line && line->contains("ok")) << (line ? line->dump() : "no output");
        }
        int sent = 0;
        auto sendUpTo = [&](int n) {
            for (; sent < std::min(n, togglesPerRun); ++sent)
                ASSERT_TRUE(game.send(commands[static_cast<std::size_t>(sent)]));
        };
        for (int i = 1; i <= k; ++i) {
            sendUpTo(i + (i == k ? ahead : 0));
            const auto line = game.nextClosing();
            ASSERT_TRUE(line.has_value()) << "the game ended before closing line " << i;
            ASSERT_TRUE(line->contains("ok")) << line->dump();
        }
        ASSERT_EQ(game.kill(), SIGKILL);
        leftTemporaries += !temporaries(prefs).empty();

        // The file holds the settings after the k-th toggle, or after one of the toggles already sent
        // beyond it: never a mixture, never anything older than what the game had confirmed.
        const Settings found = checkedFile(prefs / "preferences.json");
        bool known = false;
        for (int j = k; j <= sent; ++j) {
            known = known || after[static_cast<std::size_t>(j - 1)] == found;
        }
        killedMidway += known && found != after[static_cast<std::size_t>(k - 1)];
        EXPECT_TRUE(known) << "found " << found[0] << found[1] << found[2] << " after toggle " << k << " of "
                           << sent << " sent";

        // The next start takes the folder, clears what the killed one left and reads the same values.
        const Ran reopened = runHeadless({"--prefs", prefs.string()}, "state\n");
        ASSERT_EQ(reopened.status, 0) << reopened.err;
        EXPECT_EQ(reopened.err.find("locked"), std::string::npos) << reopened.err;
        json state;
        for (const auto& l : reopened.lines())
            if (l.value && l.value->contains("state")) state = (*l.value)["state"];
        ASSERT_TRUE(state.is_object()) << reopened.out;
        EXPECT_EQ(state["settings"]["isSoundOn"], found[0] == 1);
        EXPECT_EQ(state["settings"]["isMusicOn"], found[1] == 1);
        EXPECT_EQ(state["settings"]["isVibrationOn"], found[2] == 1);
        EXPECT_EQ(temporaries(prefs), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(prefs / "preferences.json.damaged"));
        held = checkedFile(prefs / "preferences.json");
        EXPECT_EQ(held, found) << "a start that only reads changed the file";
    }
    // Not asserted (they depend on the scheduler), only reported: how often the kill came after a later
    // save than the confirmed one, and how often in the middle of a save.
    std::cout << "kills after a later save than the confirmed one: " << killedMidway
              << " of 40; kills that left a temporary file: " << leftTemporaries << " of 40\n";
}

} // namespace
