/*
 * Gathers what happened in a soak run and turns it into a readable summary and a JSON document.
 * Recording calls add to counters and lists under one mutex; the two writers hold the same mutex
 * for their whole pass, so the figures in one output agree with each other. Each finished round
 * goes through a single classification, good or bad: good ones leave only counts, bad ones are
 * kept whole and listed at the end. The resident memory reader stands apart: it touches no shared
 * state, and its empty result is one that the memory samples can store.
 */
#include "soak/Report.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrune::soak {

namespace {
// Both writers walk this table, and its order is the order of the summary's lines. An outcome left
// out of it would still be counted by add(), but would show in neither output's counts.
constexpr Outcome allOutcomes[] = {
    Outcome::completed,  Outcome::desync,     Outcome::oneSided,    Outcome::deadlock, Outcome::crash,
    Outcome::hang,       Outcome::stuckSetup, Outcome::stuckGame,   Outcome::dropped,  Outcome::faultEnding,
    Outcome::faultSetup, Outcome::void_,      Outcome::unableToPlay};

// One decimal, so 1536 KiB gives "1.5 MiB". An absent sample reads "unknown" and so stays distinct
// from a real 0. The buffer has room for the largest 64-bit value: 16 digits before the point.
std::string mib(std::optional<long> kib) {
    if (!kib) return "unknown";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(*kib) / 1024.0);
    return buf;
}

// Label of each count in the summary.
const char* label(Outcome o) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a new outcome; a value without a case falls through to "?".
    switch (o) {
    case Outcome::completed:
        return "matches completed";
    case Outcome::desync:
        return "desyncs";
    case Outcome::oneSided:
        return "one-sided endings";
    case Outcome::deadlock:
        return "deadlocks";
    case Outcome::crash:
        return "crashes";
    case Outcome::hang:
        return "hangs (a game stopped answering)";
    case Outcome::stuckSetup:
        return "stuck setups (the match never started on both sides)";
    case Outcome::stuckGame:
        return "stuck games (no way back to the main menu)";
    case Outcome::dropped:
        return "dropped matches (ended without a fault)";
    case Outcome::faultEnding:
        return "matches ended cleanly by a fault";
    case Outcome::faultSetup:
        return "setups stopped cleanly by a fault";
    case Outcome::void_:
        return "challenges not played (the friend not signed in on the restarted server)";
    case Outcome::unableToPlay:
        return "games left unable to play (no match completed in time after a fault)";
    }
    return "?";
}
} // namespace

// These short names appear in the list of bad matches and are also the keys of "outcomes" in the
// JSON. They must stay distinct, or one count would overwrite another there.
const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::completed:
        return "completed";
    case Outcome::desync:
        return "desync";
    case Outcome::oneSided:
        return "one-sided ending";
    case Outcome::deadlock:
        return "deadlock";
    case Outcome::crash:
        return "crash";
    case Outcome::hang:
        return "hang";
    case Outcome::stuckSetup:
        return "stuck setup";
    case Outcome::stuckGame:
        return "stuck game";
    case Outcome::dropped:
        return "dropped";
    case Outcome::faultEnding:
        return "fault ending";
    case Outcome::faultSetup:
        return "fault setup";
    case Outcome::void_:
        return "not played";
    case Outcome::unableToPlay:
        return "unable to play";
    }
    return "?";
}

// Lists the good outcomes only, so a new one counts as bad until it is added here. The answer
// decides whether add() keeps the record and whether text() prints a zero count.
bool isBad(Outcome o) {
    switch (o) {
    case Outcome::completed:
    case Outcome::faultEnding:
    case Outcome::faultSetup:
    case Outcome::void_:
        return false;
    default:
        return true;
    }
}

void Report::add(RoundRecord r) {
    std::lock_guard lock(mutex_);
    // The first round with an outcome creates its entry at 0 before raising it, which is why
    // readers must expect missing entries.
    ++counts_[r.outcome];
    if (r.outcome == Outcome::completed) ++completedByKind_[r.kind];
    // The move comes last because it empties the record: the outcome and the kind have to be read
    // before it.
    if (isBad(r.outcome)) badRounds_.push_back(std::move(r));
}

// This total is kept apart from add(), which does not raise it, so it need not equal the sum of
// the outcomes.
void Report::rounds(std::size_t n) {
    std::lock_guard lock(mutex_);
    rounds_ += n;
}

void Report::fault(const std::string& kind) {
    std::lock_guard lock(mutex_);
    ++faults_[kind];
}

void Report::behaviour(const std::string& kind) {
    std::lock_guard lock(mutex_);
    ++behaviours_[kind];
}

void Report::exitHang(const std::string& who) {
    std::lock_guard lock(mutex_);
    exitHangs_.push_back(who);
}

void Report::owedAtEnd(const std::string& who) {
    std::lock_guard lock(mutex_);
    owedAtEnd_.push_back(who);
}

std::size_t Report::completed() const {
    std::lock_guard lock(mutex_);
    // A lookup with find(), since operator[] would insert an entry and cannot be used in a const
    // method.
    const auto it = counts_.find(Outcome::completed);
    return it == counts_.end() ? 0 : it->second;
}

std::size_t Report::bad() const {
    std::lock_guard lock(mutex_);
    return badRounds_.size();
}

// Samples keep the order of the calls, and a failed reading is stored too, so that its moment
// still shows in the report.
void Report::memory(const std::string& when, std::optional<long> kib) {
    std::lock_guard lock(mutex_);
    memory_.emplace_back(when, kib);
}

// Reads the members directly: completed() and bad() would take the mutex this method already
// holds. Keys missing from the header print as 0, but one of the wrong type makes value() throw.
std::string Report::text(const json& header) const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "kestrune-soak: " << header.value("pairs", 0) << " pairs (" << header.value("faultyPairs", 0)
        << " with faults), seed " << header.value("seed", 0) << ", " << header.value("realMinutes", 0.0)
        << " minutes, " << rounds_ << " rounds\n";
    for (Outcome o : allOutcomes) {
        const auto it = counts_.find(o);
        const std::size_t n = it == counts_.end() ? 0 : it->second;
        // Bad outcomes and completed matches are printed even at 0, so that their absence is
        // stated outright; the other good outcomes appear only when they happened.
        if (n == 0 && !isBad(o) && o != Outcome::completed) continue;
        out << "  " << label(o) << ": " << n << "\n";
    }
    out << "  matches completed by kind:";
    bool firstKind = true;
    for (const auto& [k, n] : completedByKind_) {
        out << (firstKind ? " " : ", ") << k << " " << n;
        firstKind = false;
    }
    out << "\n";
    out << "  faults injected:";
    if (faults_.empty()) out << " none";
    bool first = true;
    for (const auto& [k, n] : faults_) {
        out << (first ? " " : ", ") << k << " " << n;
        first = false;
    }
    out << "\n";
    if (!behaviours_.empty()) {
        out << "  a person's moves:";
        first = true;
        for (const auto& [k, n] : behaviours_) {
            out << (first ? " " : ", ") << k << " " << n;
            first = false;
        }
        out << "\n";
    }
    out << "  server memory (VmRSS):";
    first = true;
    for (const auto& [when, kib] : memory_) {
        out << (first ? " " : ", ") << when << " " << mib(kib);
        first = false;
    }
    out << "\n";
    if (!exitHangs_.empty()) {
        out << "  games that did not end within 10 s of the end of their input:";
        for (const auto& w : exitHangs_)
            out << " " << w;
        out << "\n";
    }
    if (!owedAtEnd_.empty()) {
        out << "  games with a fault too late to play again before the end:";
        for (const auto& w : owedAtEnd_)
            out << " " << w;
        out << "\n";
    }
    if (!badRounds_.empty()) out << "bad matches (" << badRounds_.size() << "):\n";
    for (const RoundRecord& r : badRounds_) {
        out << "- pair " << r.pair << " round " << r.round << ": " << outcomeName(r.outcome) << ", " << r.kind
            << " on board " << r.board << "; fault near it: ";
        if (r.faults.empty()) out << "none";
        // The separator goes before every item but the first: two faults a and b give "a; b".
        for (std::size_t i = 0; i < r.faults.size(); ++i)
            out << (i ? "; " : "") << r.faults[i];
        if (!r.behaviours.empty()) {
            out << "; moves:";
            for (const auto& b : r.behaviours)
                out << " " << b;
        }
        out << "\n    " << r.detail << "\n";
        // With a log, only its path is printed; the sequences stand in when there is none. They
        // are written as they are, so they must bring their own line ends.
        if (!r.log.empty())
            out << "    log: " << r.log << "\n";
        else if (!r.sequences.empty())
            out << r.sequences;
    }
    return out.str();
}

json Report::toJson(const json& header) const {
    std::lock_guard lock(mutex_);
    // Starts from a copy of the header, so a header key that shares a name with one set below,
    // such as "rounds", is replaced.
    json j = header;
    j["rounds"] = rounds_;
    json counts = json::object();
    for (Outcome o : allOutcomes) {
        const auto it = counts_.find(o);
        // Unlike the text, every outcome of the table gets a key here, with 0 when it did not
        // occur.
        counts[outcomeName(o)] = it == counts_.end() ? 0 : it->second;
    }
    j["outcomes"] = counts;
    j["faults"] = faults_;
    j["behaviours"] = behaviours_;
    json mem = json::array();
    // A missing sample becomes null, not 0.
    for (const auto& [when, kib] : memory_)
        mem.push_back({{"when", when}, {"vmRssKib", kib ? json(*kib) : json(nullptr)}});
    j["serverMemory"] = mem;
    j["exitHangs"] = exitHangs_;
    j["owedAtEnd"] = owedAtEnd_;
    j["completedByKind"] = completedByKind_;
    json bad = json::array();
    // Carries both the log path and the sequences, where the text picks one.
    for (const RoundRecord& r : badRounds_)
        bad.push_back({{"pair", r.pair},
                       {"round", r.round},
                       {"outcome", outcomeName(r.outcome)},
                       {"kind", r.kind},
                       {"board", r.board},
                       {"detail", r.detail},
                       {"faults", r.faults},
                       {"behaviours", r.behaviours},
                       {"sequences", r.sequences},
                       {"log", r.log},
                       {"realSeconds", r.realSeconds}});
    j["bad"] = bad;
    return j;
}

// Reads Linux's /proc status of the process. If the file cannot be opened, as when the process is
// gone, the loop body does not run and the result is empty.
std::optional<long> residentKib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; the extraction then passes over the blanks and
            // stops at the unit, so "VmRSS:   5120 kB" gives 5120.
            std::istringstream fields(line.substr(6));
            long kib = 0;
            if (fields >> kib) return kib;
        }
    return std::nullopt;
}

} // namespace kestrune::soak
