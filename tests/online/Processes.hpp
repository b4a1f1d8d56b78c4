// Real processes over loopback for the online tests: kestrune-server on a free port and headless games
// driven line by line through pipes (the helpers of tests/support/Processes.hpp, with the tests' checks).
#pragma once
#include "support/Processes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::online_test {

using nlohmann::json;
using processes::Child;

// kestrune-server on a free port of 127.0.0.1, or on `port`.
class ServerProcess : public processes::ServerProcess {
  public:
    explicit ServerProcess(int port = 0) : processes::ServerProcess(KESTRUNE_SERVER, port) {}
    // With these limits in place of the raised ones.
    ServerProcess(int port, std::vector<std::string> limits)
        : processes::ServerProcess(KESTRUNE_SERVER, port, {}, std::move(limits)) {}
};

// A headless game playing online, with a preferences folder of its own past the first start.
class Game {
  public:
    // A folder of its own, removed at the end, unless one is given (which is kept).
    // An empty name leaves the sign-in screen to ask for one; `extra` options follow the others.
    Game(const std::string& serverUrl, const std::string& name, int seed, std::filesystem::path folder = {},
         const std::vector<std::string>& extra = {}) {
        if (folder.empty()) {
            dir_ = processes::makePreferencesFolder();
            owned_ = true;
        } else {
            dir_ = folder;
        }
        process_ = std::make_unique<processes::GameProcess>(
            processes::GameOptions{KESTRUNE_HEADLESS, serverUrl, name, seed, dir_, extra, {}});
        name_ = name.empty() ? "unnamed" : name;
    }
    ~Game() {
        process_.reset(); // the game lets go of its folder first
        std::error_code ec;
        if (owned_) std::filesystem::remove_all(dir_, ec);
    }
    // Runs a command; every event line it printed, and its closing line last.
    std::vector<json> run(const std::string& command) {
        const bool trace = std::getenv("KESTRUNE_ONLINE_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "%s> %s\n", name_.c_str(), command.c_str());
        std::vector<json> lines;
        auto keep = [&](json j) {
            if (trace) std::fprintf(stderr, "%s< %s\n", name_.c_str(), j.dump().c_str());
            lines.push_back(j);
            all_.push_back(std::move(j));
        };
        keep(process_->run(command, keep, [](const std::string&) { return false; }));
        return lines;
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
    // Every line so far, in order.
    const std::vector<json>& lines() const { return all_; }
    json state() {
        for (const json& j : run("state"))
            if (j.contains("state")) return j["state"];
        return {};
    }
    const std::string& name() const { return name_; }

  private:
    std::filesystem::path dir_;
    bool owned_ = false;
    std::unique_ptr<processes::GameProcess> process_;
    std::string name_;
    std::vector<json> all_;
};

} // namespace kestrune::online_test
