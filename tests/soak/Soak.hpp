// The soak run: its options, what every pair's thread shares (the servers' addresses and restarts, the locks
// that keep quick matches within their pair, the report, the end), and a pair of games driven round after
// round.
#pragma once
#include "soak/Player.hpp"
#include "soak/Proxy.hpp"
#include "soak/Report.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrune::soak {

struct Options {
    double minutes = 2;
    int pairs = 4;
    long matches = 0; // 0: no bound but the time
    std::uint64_t seed = 1;
    double faultShare = 0.25;
    double hurry = 0.1; // the share of taps made in a hurry, before the screen has come to rest
    bool serverRestart = true;
    // Faults of whole servers, spread over the run: a SIGKILL, a Redis restart (with several servers), a
    // SIGTERM, in turn; each server started again at once.
    int serverFaults = 3;
    // After a fault that touched it, each game must complete a match again within this many real minutes.
    double playAgainMinutes = 3;
    std::string logs;     // a folder for the logs of bad matches; empty: none written
    std::string jsonPath; // the summary as JSON to this file ("-": standard output)
    std::string headless, server;
    int servers = 1; // several: on one Redis
};

class Run {
  public:
    Run(Options o, int boards, std::filesystem::path work)
        : options(std::move(o)), boards(boards), work(std::move(work)), locks_(boards) {
        for (auto& l : locks_)
            l = std::make_unique<std::mutex>();
    }

    const Options options;
    const int boards;
    const std::filesystem::path work; // preferences folders and standard error files
    Report report;

    // The servers' ports (one, or several on one Redis).
    std::vector<int> serverPorts;
    std::string redis; // HOST:PORT of the servers' Redis, when there are several
    // The server of a pair's game: with several, a pair's two games are on two of them.
    int portFor(int pair, int game) const {
        return serverPorts[static_cast<std::size_t>(2 * pair + game) % serverPorts.size()];
    }

    // Real seconds since a server or Redis was last stopped (a large number before the first).
    double secondsSinceServerFault() const {
        const long at = lastServerFaultMs.load();
        if (at < 0) return 1e9;
        return minutes() * 60 - static_cast<double>(at) / 1000;
    }
    std::atomic<long> lastServerFaultMs{-1}; // since the start of the run

    // Set once the run's time or match count is reached: pairs end after the round under way.
    std::atomic<bool> stopping{false};
    // Set well past the end: every round is given up where it is.
    std::atomic<bool> over{false};

    // Counts up on each stop and start of a server or of Redis: odd while one is down.
    std::atomic<int> serverEpoch{0};
    std::mutex restartMutex;
    std::string restartNote; // how and when a server or Redis was last restarted (under restartMutex)

    // Held while a pair's two games are in the quick-match queue of a board, so that a pair is never matched
    // with another's game.
    std::mutex& boardLock(int board) { return *locks_.at(static_cast<std::size_t>(board)); }

    double minutes() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() / 60.0;
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<std::mutex>> locks_;
};

// Where a fault is put into a round.
enum class FaultKind { none, pause, kill, network, cut };

// One pair: two games (Ann-N and Bob-N) on their own thread, through proxies of their own when the pair has
// faults.
class Pair {
  public:
    Pair(Run& run, int index, bool faulty);
    ~Pair();
    // The thread's body: signs both in, then plays round after round until the run stops.
    void operator()();

  private:
    struct Round;
    Player& other(Player& p) { return &p == a_.get() ? *b_ : *a_; }
    Proxy* proxyOf(Player& p) { return &p == a_.get() ? proxyA_.get() : proxyB_.get(); }

    void playRound(Round& r);
    void finish(Round& r, Outcome o, const std::string& detail);
    std::string writeLog(const Round& r);

    // Waiting, always in real time through `until`, never with a sleep.
    bool await(Player& g, std::size_t from, const std::function<bool(const json&)>& pred,
               const std::string& until, double seconds = 25);
    bool awaitShown(Player& g, const std::string& name);
    // Taps a control until its effect shows among the events (a tap during a slide is not taken), each try
    // after a little game time; an empty answer when it took, else why not.
    std::string tapUntil(Player& g, const std::string& control, const std::function<bool(const json&)>& took,
                         Round& r, int tries = 8);
    void advance(Player& g, double seconds);
    // Both games' time goes on by `seconds` together; messages are delivered between its slices.
    void pass(Round& r, double seconds);
    // Each game's time less its offset: the pair's shared time, kept equal for both by pass().
    double shared(const Player& g) const;
    // Both games count as level from here (after one was started again, or both came back to the menu).
    void rebase();
    double jitter(double lo, double hi);
    bool chance(double p);

    // Steps of a round.
    bool signIn(Player& g, std::string& why);
    // A game closed and opened again on its preferences, which signs in by itself; now and then the person
    // taps the sign-in control before that sign-in's answer has come.
    void startAgain(Player& g, Round& r, const std::string& why);

    // Whether each game can still play: the last fault that touched it must be followed by a match it
    // completes within the run's minutes for that.
    struct Owed {
        std::optional<std::chrono::steady_clock::time_point> since;
        std::string what;
    };
    Owed& owedOf(Player& g) { return &g == a_.get() ? owedA_ : owedB_; }
    void touched(Player& g, const std::string& what);
    // A game that owes a match for longer than allowed is recorded as unable to play (and started again,
    // as a person would); at the end, one that still owes is recorded as well when its time is up.
    void checkOwed(bool atEnd);
    bool owing() const;
    // One step towards the main menu: true once the game is there, signed in and at rest.
    bool menuStep(Player& g, Round& r, json& state, bool& awaitedSignIn);
    // Both games to the main menu, a step of each in turn (one may only get out once the other has left);
    // a game that cannot be brought there is recorded and started again.
    bool bothToMenu(Round& r, std::string& why);
    bool toBoards(Player& g, bool quick, Round& r, std::string& why);
    // Both games back to the menu, out of any queue, before the caller lets go of the board's lock; `why`
    // becomes `text` and what kept a game from the menu. False.
    bool leaveQueue(Round& r, std::string& why, std::string text);
    bool setupQuick(Round& r, Player& first, Player& second, std::string& why);
    bool setupChallenge(Round& r, Player& inviter, Player& invitee, std::string& why);
    bool setupCrossed(Round& r, Player& searcher, Player& inviter, bool fakeFirst, std::string& why);
    // The friend's card comes over the searcher's quick search and is declined; the inviter then searches
    // a quick match on the same board, which the search (counting on) pairs with.
    bool setupDeclinedCard(Round& r, Player& searcher, Player& inviter, std::string& why);
    // The searcher's quick search finds nobody and its fake opponent waits, OK not pressed, when the
    // friend's challenge comes: the searcher accepts, and plays the friend.
    bool setupFakeThenFriend(Round& r, Player& searcher, Player& inviter, std::string& why);
    // The searcher queues on one board and the inviter challenges it on another: the card is up
    // over the searching screen when this returns true. With the board's lock held.
    bool cardOverSearch(Round& r, Player& searcher, Player& inviter, int quickBoard, int challengeBoard,
                        bool fakeFirst, std::unique_lock<std::mutex>& lock, std::size_t& cardMark,
                        std::size_t& inviterMark, std::string& why);
    // Both sides' rooms formed (each after its mark) and both have the OK control; the lock is let go once
    // the rooms are there.
    bool bothInRoom(Round& r, Player& one, std::size_t oneMark, Player& two, std::size_t twoMark,
                    std::unique_lock<std::mutex>& lock, std::string& why);
    bool verifyOpponents(Round& r, std::string& why);
    // Whether a fault explains an ending or a failed setup: one injected that ends a match, a server or Redis
    // restarted during the round, or a connection closed soon after one.
    bool faultExplains(Round& r);
    bool handshake(Round& r, std::string& why);
    bool coins(Round& r, std::string& why);
    void playMatch(Round& r);
    void endAfterFault(Round& r, bool inMatch);
    void leave(Round& r);
    void settleRoom(Round& r);
    void inject(Round& r);
    // Delivers what one game sent to the other: waits (`until receive`) while the other has fewer messages;
    // false when one did not arrive within the wait.
    bool deliver(Round& r, Player& from, Player& to);
    bool settle(Round& r, int mode, std::string& why);

    // Events of a game since its match started (or its round), as the checker reads them.
    bool finished(Player& g, std::size_t from);
    bool interrupted(Player& g, std::size_t from);
    struct Watch;
    Watch& watchOf(Round& r, Player& g);
    std::string sides(Round& r, bool full);
    std::string brief(const json& state);

    Run& run_;
    const int index_;
    const bool faulty_;
    std::mt19937_64 rng_;
    std::unique_ptr<Proxy> proxyA_, proxyB_;
    std::unique_ptr<Player> a_, b_;
    int round_ = 0;
    double offsetA_ = 0, offsetB_ = 0;
    int seenEpoch_ = 0;
    bool quickNext_ = false;   // the next round is a quick match (both sign in again on a new server)
    bool restartBoth_ = false; // a bad round left the games as they should not be
    std::vector<std::string> pendingBehaviours_; // a person's moves at the end of a round, told with the next
    Owed owedA_, owedB_;
};

} // namespace kestrune::soak
