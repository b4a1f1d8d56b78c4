// One headless game of a pair: its process (killed and started again on demand, in the same preferences
// folder), the events it reported in the current round in order, and a transcript of the round's commands
// and lines for the logs.
#pragma once
#include "support/Processes.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::soak {

using nlohmann::json;

// The game's process ended by itself (or stopped answering and was killed): the round cannot go on.
struct GameDied : std::runtime_error {
    GameDied(const std::string& what, bool hung) : std::runtime_error(what), hung(hung) {}
    bool hung;
};

// The run is over: the round is given up wherever it is.
struct RunOver : std::runtime_error {
    RunOver() : std::runtime_error("the run is over") {}
};

// A command's answer: its closing line, and the state line when it was `state`.
struct Reply {
    json closing;
    json state; // null unless the command was `state`
    bool ok() const { return closing.contains("ok"); }
    std::string error() const { return closing.value("error", ""); }
};

class Player {
  public:
    struct Setup {
        std::string headless, serverUrl, name;
        int seed = 1;
        std::filesystem::path folder;
        std::string errorPath;
    };
    explicit Player(Setup setup);
    ~Player();

    const std::string& name() const { return setup_.name; }
    const std::string& errorPath() const { return setup_.errorPath; }

    // Starts the process (again, after a kill or a crash), in the same folder.
    void start();
    // SIGKILL, and waits for its end.
    void kill();
    // Closes its input and waits; false when it did not end by itself within `seconds`.
    bool close(double seconds);
    // A pid for reports (-1 while not running).
    int pid() const;

    // The game's virtual time as its last closing line gave it.
    double clock() const { return clock_; }

    // Runs a command; throws GameDied when the process ended or fell silent for `seconds` of real time.
    Reply run(const std::string& command, double seconds = 70);
    json state();

    // Events of the current round, in the order the game reported them.
    const std::vector<json>& events() const { return events_; }
    std::size_t mark() const { return events_.size(); }
    // Where the events of the process's last start begin.
    std::size_t startMark() const { return startMark_; }
    // The first event at or after `from` that `pred` accepts, or nullptr.
    const json* find(std::size_t from, const std::function<bool(const json&)>& pred) const;
    std::size_t count(std::size_t from, const std::function<bool(const json&)>& pred) const;

    // A new round: its events and transcript start empty.
    void beginRound();
    const std::vector<std::string>& transcript() const { return transcript_; }
    // A note of the driver's own in the transcript.
    void note(const std::string& text);

    // What the last lines of standard error said (a crash's report).
    std::string errorTail(std::size_t lines = 25) const;

    // Its network check was turned off (`network down`) and not yet on again; a new process has it on.
    bool networkDown = false;

    // Checked before each command: throws RunOver once the run must end at once.
    std::function<bool()> overNow;

  private:
    Setup setup_;
    std::unique_ptr<processes::GameProcess> process_;
    std::vector<json> events_;
    std::vector<std::string> transcript_;
    double started_ = 0; // steady-clock seconds at the start of the round, for the transcript's times
    double clock_ = 0;
    std::size_t startMark_ = 0;
};

// Event tests.
bool isEvent(const json& e, const char* kind);
bool isShow(const json& e, const char* name);
bool isOnline(const json& e, const char* type); // an `online` event of the server's answer of this type

} // namespace kestrune::soak
