// What a soak run found: each round's outcome, the faults injected, the server's memory, and the summary
// printed at the end (as text, and as JSON on demand).
#pragma once
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::soak {

using nlohmann::json;

enum class Outcome {
    completed,    // both sides played the match to its end and agree on every roll, cell and the result
    desync,       // both finished (or both were cut off) but disagree on a roll, a cell or the result
    oneSided,     // one side ended (finished, or cleanly by a fault) and the other never did
    deadlock,     // both in the game and nobody can roll for a long stretch of game time
    crash,        // a game process died by itself
    hang,         // a game process stopped answering commands and was killed
    stuckSetup,   // the match never started on both sides, with no fault to explain it
    stuckGame,    // a game could not be brought back to the main menu as a person would
    dropped,      // a match ended, cleanly, on one or both sides with no fault to explain it
    faultEnding,  // a fault ended the match and both sides ended cleanly
    faultSetup,   // a fault stopped the setup of a match and both games came back to the menu
    void_,        // a challenge not played: the friend was not signed in on the restarted server
    unableToPlay, // a game completed no match within the allowed minutes after a fault that touched it
};

const char* outcomeName(Outcome o);
// Whether the outcome makes the run fail.
bool isBad(Outcome o);

// One round of one pair: a match, or its attempt.
struct RoundRecord {
    int pair = 0, round = 0;
    std::string kind; // "quick" or "challenge"
    int board = 0;
    Outcome outcome = Outcome::completed;
    std::string detail;                  // what went wrong, in a line or a few
    std::vector<std::string> faults;     // faults near it, each with where it hit
    std::vector<std::string> behaviours; // a person's moves worth knowing (a second tap, a quick tap)
    std::string sequences;               // both sides' rolls and cells, for a bad match
    std::string log;                     // the log file written for it, if any
    double realSeconds = 0;
};

class Report {
  public:
    void add(RoundRecord r);
    // Rounds a pair played (a round may have more than one record, or none while nothing went wrong).
    void rounds(std::size_t n);
    void fault(const std::string& kind);
    void behaviour(const std::string& kind);
    void exitHang(const std::string& who);
    // A game that had yet to play again after a fault when the run ended, its time not yet up.
    void owedAtEnd(const std::string& who);
    std::size_t completed() const;
    std::size_t bad() const;

    // The server's memory at a named moment.
    void memory(const std::string& when, std::optional<long> kib);

    std::string text(const json& header) const;
    json toJson(const json& header) const;

  private:
    mutable std::mutex mutex_;
    std::map<Outcome, std::size_t> counts_;
    std::map<std::string, std::size_t> faults_, behaviours_, completedByKind_;
    std::vector<RoundRecord> badRounds_;
    std::vector<std::pair<std::string, std::optional<long>>> memory_;
    std::vector<std::string> exitHangs_, owedAtEnd_;
    std::size_t rounds_ = 0;
};

// VmRSS of a process in KiB, from /proc/PID/status.
std::optional<long> residentKib(int pid);

} // namespace kestrune::soak
