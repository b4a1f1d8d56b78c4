// A headless host per test, with its events collected and helpers to reach the usual places of the game.
#pragma once
#include "core/ControllerFields.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/MatchDriver.hpp"
#include "state/Myprofile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune::testing {

using nlohmann::json;

struct Event {
    double t;
    json e;
};

class HostTest : public ::testing::Test {
  protected:
    void TearDown() override {
        host_.reset();
        if (!prefsDir_.empty()) std::filesystem::remove_all(prefsDir_);
        prefsDir_.clear();
    }

    // Starts the game. A later start finds the first start recorded in its preferences; `stored` replaces
    // the preferences file of a new folder.
    void boot(headless::HostOptions options = {}, bool laterStart = true, const std::string& stored = "") {
        if (prefsDir_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            prefsDir_ = pattern;
            if (!stored.empty())
                std::ofstream(prefsDir_ / "preferences.json") << stored;
            else if (laterStart)
                std::ofstream(prefsDir_ / "preferences.json") << R"({"isFirstTimeFinished": 1})";
        }
        options.prefsDir = prefsDir_.string();
        host_.reset();
        out_.str("");
        events_.clear();
        host_ = std::make_unique<headless::HeadlessHost>(options, out_);
        // What the start reported went to the output before a listener could be added.
        std::istringstream start(out_.str());
        for (std::string l; std::getline(start, l);) {
            json e = json::parse(l);
            const double t = e["t"];
            e.erase("t");
            events_.push_back({t, e});
        }
        host_->addEventListener([this](const json& e) {
            events_.push_back({host_->engine().clock.now(), e});
        });
    }

    headless::HeadlessHost& host() { return *host_; }
    GameController& gc() { return host_->game().controller(); }
    Session& session() { return host_->game().session(); }
    Myprofile& profile() { return session().profile; }
    platform::Engine& engine() { return host_->engine(); }
    double now() { return engine().clock.now(); }
    const std::filesystem::path& prefsDir() const { return prefsDir_; }

    // Runs one command line and returns its closing line.
    json run(const std::string& line) {
        out_.str("");
        host_->execute(line);
        std::string last, l;
        std::istringstream in(out_.str());
        while (std::getline(in, l))
            last = l;
        return json::parse(last);
    }
    void tap(const std::string& control) {
        auto refused = host_->tap(control);
        ASSERT_FALSE(refused) << *refused;
    }
    void advance(double seconds) { host_->advance(seconds); }

    // Events of one kind since `from` (an index into the events seen so far).
    std::vector<Event> events(const std::string& kind, std::size_t from = 0) const {
        std::vector<Event> out;
        for (std::size_t i = from; i < events_.size(); ++i)
            if (events_[i].e["event"] == kind) out.push_back(events_[i]);
        return out;
    }
    std::size_t mark() const { return events_.size(); }
    // Audio plays on one channel since `from`.
    int plays(int channel, std::size_t from = 0) const {
        int n = 0;
        for (const auto& ev : events("play", from))
            n += ev.e["channel"] == channel;
        return n;
    }

    // The main menu at rest, through the start sequence.
    void toMenu() { headless::MatchDriver(*host_).toMainMenu(); }
    // A single-player match on a board with a coin colour, from the main menu at rest.
    void startMatch(int board = 0, int coin = 7) { headless::MatchDriver(*host_).startMatch(board, coin); }
    // Runs frames until the player may roll and nothing of the mobile's is pending.
    void waitForPlayersTurn() {
        for (int i = 0; i < 60 * 600; ++i) {
            bool pendingRoll = false;
            for (const auto& p : engine().calls.pending())
                pendingRoll |= p.operation.name() == "generateRandomNo";
            if (ControllerFields::isPlayerTurn(gc()) && !ControllerFields::isInMoving(gc()) && !pendingRoll &&
                !session().isScreenChanging)
                return;
            host_->runFrames(1);
        }
        FAIL() << "the player's turn never came";
    }
    int field(const std::string& name) { return std::get<int>(ControllerFields::find(name)->get(gc())); }
    bool flag(const std::string& name) { return std::get<bool>(ControllerFields::find(name)->get(gc())); }
    void set(const std::string& name, const std::string& value) {
        ControllerFields::find(name)->set(gc(), value);
    }

  private:
    std::filesystem::path prefsDir_;
    std::ostringstream out_;
    std::unique_ptr<headless::HeadlessHost> host_;
    std::vector<Event> events_;
};

} // namespace kestrune::testing
