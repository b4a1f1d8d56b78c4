/*
 * Turns a game's event list into its rolls, cells and result, and judges whether two such accounts
 * tell the same match. viewOf() builds each side's view; the comparisons and sequencesText() take
 * both views as the games named them and mirror the second themselves, so a caller must not mirror
 * it first. Findings are gathered as text, and a verdict agrees exactly when there are none.
 * Nothing is kept between calls.
 */
#include "soak/Checker.hpp"

#include <algorithm>
#include <sstream>
#include <tuple>

namespace kestrune::soak {

namespace {
using Seq = std::vector<std::pair<char, int>>;

// When one sequence is the start of the other, the result is the shorter length, which is no
// differing entry: p4 o6 against p4 o6 p1 gives 2. Callers compare it with the sizes to tell the
// cases apart.
std::size_t firstDifference(const Seq& a, const Seq& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

std::string entry(const std::pair<char, int>& e) {
    return std::string(1, e.first) + std::to_string(e.second);
}

// Entries [from, to) as "p4 o6 ...".
std::string slice(const Seq& s, std::size_t from, std::size_t to) {
    std::string out;
    // An end past the sequence is cut to its size, since sequencesText() passes one range for two
    // sequences of unequal length.
    for (std::size_t i = from; i < std::min(to, s.size()); ++i)
        out += (i > from ? " " : "") + entry(s[i]);
    return out;
}

// The index may lie just past the end of one sequence; that side is then printed as "nothing".
std::string differAt(const char* what, const Seq& a, const Seq& b, std::size_t at) {
    std::ostringstream out;
    out << what << " differ at #" << at << " (of " << a.size() << " and " << b.size()
        << "): " << (at < a.size() ? entry(a[at]) : "nothing") << " against "
        << (at < b.size() ? entry(b[at]) : "nothing");
    return out.str();
}

// bothResults is asked first because won then holds just the last screen shown.
std::string result(const MatchView& v) {
    if (v.bothResults) return "both result screens";
    if (!v.won) return "no result";
    return *v.won ? "won" : "lost";
}
} // namespace

MatchView viewOf(const std::vector<json>& events, std::size_t from) {
    MatchView v;
    for (std::size_t i = from; i < events.size(); ++i) {
        const json& e = events[i];
        const std::string kind = e.value("event", "");
        if (kind == "roll" || kind == "cell") {
            const char side = e.value("side", "") == "player" ? 'p' : 'o';
            (kind == "roll" ? v.rolls : v.cells)
                .emplace_back(side, e.value(kind == "roll" ? "number" : "cell", 0));
        } else if (kind == "show") {
            const std::string name = e.value("name", "");
            if (name == "screenWon" || name == "screenLose") {
                const bool won = name == "screenWon";
                // Compared before won is overwritten. The same screen shown twice is one result;
                // the other screen after it sets bothResults for good.
                if (v.won && *v.won != won) v.bothResults = true;
                v.won = won;
            }
        }
    }
    return v;
}

// Works on its own copy, so the caller's view stays as it was. bothResults reads the same from
// either side.
MatchView mirrored(MatchView v) {
    for (auto* seq : {&v.rolls, &v.cells})
        for (auto& e : *seq)
            e.first = e.first == 'p' ? 'o' : 'p';
    if (v.won) v.won = !*v.won;
    return v;
}

Verdict compareFinished(const MatchView& a, const MatchView& b) {
    const MatchView m = mirrored(b);
    Verdict v;
    std::vector<std::string> findings;
    if (a.rolls != m.rolls)
        findings.push_back(differAt("rolls", a.rolls, m.rolls, firstDifference(a.rolls, m.rolls)));
    if (a.cells != m.cells)
        findings.push_back(differAt("cells", a.cells, m.cells, firstDifference(a.cells, m.cells)));
    // The results are compared unmirrored: true on both sides means two winners, which is a
    // disagreement.
    if (a.bothResults || b.bothResults || !a.won || !b.won || *a.won == *b.won)
        findings.push_back("results: " + result(a) + " and " + result(b));
    for (const auto& p : findings)
        v.detail += (v.detail.empty() ? "" : "; ") + p;
    v.agree = findings.empty();
    return v;
}

Verdict comparePrefix(const MatchView& a, const MatchView& b) {
    const MatchView m = mirrored(b);
    Verdict v;
    std::vector<std::string> findings;
    for (auto [what, x, y] :
         {std::tuple{"rolls", &a.rolls, &m.rolls}, std::tuple{"cells", &a.cells, &m.cells}}) {
        const std::size_t at = firstDifference(*x, *y);
        // An index below both sizes is a real difference. With 10 and 12 entries and the first ten
        // alike, it is 10, and the two extra entries are accepted.
        if (at < std::min(x->size(), y->size())) findings.push_back(differAt(what, *x, *y, at));
    }
    // A result missing on one side is no finding here, as that game may have been cut off before
    // its screen.
    if (a.won && b.won && !a.bothResults && !b.bothResults && *a.won == *b.won)
        findings.push_back("results: " + result(a) + " and " + result(b));
    for (const auto& p : findings)
        v.detail += (v.detail.empty() ? "" : "; ") + p;
    v.agree = findings.empty();
    return v;
}

std::string sequencesText(const std::string& nameA, const MatchView& a, const std::string& nameB,
                          const MatchView& b, bool full) {
    const MatchView m = mirrored(b);
    std::ostringstream out;
    for (auto [what, x, y] :
         {std::tuple{"rolls", &a.rolls, &m.rolls}, std::tuple{"cells", &a.cells, &m.cells}}) {
        std::size_t from = 0, to = std::max(x->size(), y->size());
        if (!full) {
            // Around where they differ; from the start when they do not.
            std::size_t at = firstDifference(*x, *y);
            if (at == x->size() && at == y->size()) at = 0;
            // A difference at #20 prints entries 12 to 27; one at #3 starts from 0, since the
            // subtraction would wrap below zero.
            from = at > 8 ? at - 8 : 0;
            to = std::min(to, at + 8);
        }
        out << "    " << what << " from #" << from << ", " << nameA << ": " << slice(*x, from, to) << "\n";
        out << "    " << what << " from #" << from << ", " << nameB << " (mirrored): " << slice(*y, from, to)
            << "\n";
    }
    out << "    results: " << nameA << " " << result(a) << ", " << nameB << " " << result(b) << "\n";
    return out.str();
}

} // namespace kestrune::soak
