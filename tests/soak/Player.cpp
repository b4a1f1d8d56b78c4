/*
 * Drives one game process and keeps what it said during the current round. Commands go through
 * run(), which sorts the output lines: a state line goes into the Reply, other parsed lines into
 * the transcript, events into events_ as well, and the closing line sets the clock. start() has to
 * come before the first run(), and again after kill(), close() or a GameDied, since each of these
 * leaves process_ null. Positions handed out by mark() and startMark() index events_ and lose
 * their meaning once beginRound() empties it.
 */
#include "soak/Player.hpp"

#include <chrono>
#include <deque>
#include <fstream>

namespace kestrune::soak {

namespace {
// Lines of kinds the soak never looks at (sound, ads, the plugin's and the services' calls): dropped
// unparsed. Keys after "t" are written in alphabetical order, and none of these kinds carries a text of the
// games'.
bool noise(const std::string& line) {
    // Matched as raw text, so the keys must be written without spaces. A quoted text cannot match
    // by accident, since JSON escapes the quotes inside it.
    for (const char* kind : {"\"event\":\"play\"", "\"event\":\"stop\"", "\"event\":\"ad\"",
                             "\"event\":\"plugin\"", "\"event\":\"services\"", "\"event\":\"vibrate\""})
        if (line.find(kind) != std::string::npos) return true;
    return false;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

bool isEvent(const json& e, const char* kind) {
    const auto it = e.find("event");
    // The type check has to come before get_ref, which throws when the value is not a string.
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

bool isShow(const json& e, const char* name) {
    return isEvent(e, "show") && e.value("name", "") == name;
}

bool isOnline(const json& e, const char* type) {
    return isEvent(e, "online") && e.value("what", "") == "server" && e.value("type", "") == type;
}

Player::Player(Setup setup) : setup_(std::move(setup)) {
    started_ = now();
}

Player::~Player() {
    close(5);
}

void Player::start() {
    // The old process object goes before the new one is made, as both use the same folder;
    // assigning alone would build the new one first.
    process_.reset();
    clock_ = 0;
    networkDown = false;
    // Earlier events of the round stay: with 12 already there, the new process's events begin at
    // index 12.
    startMark_ = events_.size();
    process_ = std::make_unique<processes::GameProcess>(processes::GameOptions{
        setup_.headless, setup_.serverUrl, setup_.name, setup_.seed, setup_.folder, {}, setup_.errorPath});
    note("started, pid " + std::to_string(pid()));
}

void Player::kill() {
    if (!process_) return;
    process_->child().signal(SIGKILL);
    process_->child().waitEnding(10);
    process_.reset();
    note("killed with SIGKILL");
}

bool Player::close(double seconds) {
    if (!process_) return true;
    const bool ended = process_->close(seconds);
    // The process object is dropped even when the wait failed, so the return value is the only
    // sign of it.
    process_.reset();
    return ended;
}

int Player::pid() const {
    return process_ ? process_->child().pid() : -1;
}

Reply Player::run(const std::string& command, double seconds) {
    // Checked before anything is sent, so RunOver leaves the process as it was.
    if (overNow && overNow()) throw RunOver();
    if (!process_) throw GameDied(setup_.name + " is not running", false);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8.3f", now() - started_);
    transcript_.push_back(std::string(stamp) + " > " + command);
    Reply reply;
    try {
        reply.closing = process_->run(
            command,
            [&](json j) {
                if (j.contains("state")) {
                    reply.state = std::move(j["state"]);
                    return;
                }
                // Dumped before the move below, which empties j.
                transcript_.push_back(j.dump());
                if (j.contains("event")) events_.push_back(std::move(j));
            },
            noise, seconds);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // A silent game gets no further wait; after any other failure it has a moment to finish
        // ending, so that a crash is reported as an ending and not as a hang.
        const auto ending = process_->child().waitEnding(why == "no output in time" ? 0 : 2);
        if (ending) {
            transcript_.push_back("# the process ended: " + ending->text());
            process_.reset();
            throw GameDied(setup_.name + " (" + command + "): the process ended by itself, " + ending->text(),
                           false);
        }
        // Silent, or its output closed while it still runs: it is killed, and counts as hung.
        process_->child().signal(SIGKILL);
        process_->child().waitEnding(10);
        process_.reset();
        transcript_.push_back("# no answer within " + std::to_string(int(seconds)) + " s: killed");
        throw GameDied(setup_.name + " (" + command + "): no answer within " + std::to_string(int(seconds)) +
                           " s of real time (" + why + "); killed",
                       true);
    }
    transcript_.push_back(reply.closing.dump());
    // A closing line without "t" leaves the clock where it was.
    clock_ = reply.closing.value("t", clock_);
    // KESTRUNE_SOAK_SLOW=S: every command that took S seconds of real time or more, on standard error.
    static const char* slow = std::getenv("KESTRUNE_SOAK_SLOW");
    if (slow) {
        char took[32];
        // The start is read back from the stamp, to the millisecond: a stamp of 12.346 and a
        // present time of 14.850 give 2.504, which is printed for S=2.
        std::snprintf(took, sizeof took, "%.3f", now() - started_ - std::atof(stamp));
        if (std::atof(took) >= std::atof(slow))
            std::fprintf(stderr, "%s: %s took %s s: %s\n", setup_.name.c_str(), command.c_str(), took,
                         reply.closing.dump().c_str());
    }
    return reply;
}

json Player::state() {
    Reply r = run("state");
    return r.state;
}

const json* Player::find(std::size_t from, const std::function<bool(const json&)>& pred) const {
    // The pointer returned goes into events_, so it holds only until the next run() adds an event
    // or beginRound() clears them.
    for (std::size_t i = from; i < events_.size(); ++i)
        if (pred(events_[i])) return &events_[i];
    return nullptr;
}

std::size_t Player::count(std::size_t from, const std::function<bool(const json&)>& pred) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events_.size(); ++i)
        n += pred(events_[i]) ? 1 : 0;
    return n;
}

void Player::beginRound() {
    // The process and its clock carry on into the new round; only the records start afresh.
    events_.clear();
    startMark_ = 0;
    transcript_.clear();
    started_ = now();
}

void Player::note(const std::string& text) {
    transcript_.push_back("# " + text);
}

std::string Player::errorTail(std::size_t lines) const {
    std::ifstream in(setup_.errorPath);
    std::deque<std::string> tail;
    for (std::string l; std::getline(in, l);) {
        tail.push_back(l);
        // Keeps a sliding window: with lines = 2, a file of a, b, c leaves b and c. A file that
        // cannot be opened gives an empty string.
        if (tail.size() > lines) tail.pop_front();
    }
    std::string out;
    for (const auto& l : tail)
        out += l + "\n";
    return out;
}

} // namespace kestrune::soak
