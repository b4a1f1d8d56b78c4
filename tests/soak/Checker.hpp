// Both sides of a match side by side: each game's rolls and cells (its sides named from its own view, so
// that the other game's are mirrored before they are compared) and its result.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::soak {

using nlohmann::json;

// One game's view of a match: each entry is (side, value), the side 'p' for the player and 'o' for the
// opponent as this game names them.
struct MatchView {
    std::vector<std::pair<char, int>> rolls, cells;
    std::optional<bool> won;  // the result screen shown: true for screenWon, false for screenLose
    bool bothResults = false; // both result screens were shown
};

// The view from a game's events, from `from` (its match's start) on.
MatchView viewOf(const std::vector<json>& events, std::size_t from);
// The view as the other game would name its sides.
MatchView mirrored(MatchView v);

struct Verdict {
    bool agree = true;
    std::string detail; // where they differ, when they do
};

// Both finished: every roll, every cell and the result must agree (one won, the other lost).
Verdict compareFinished(const MatchView& a, const MatchView& b);
// Cut off before both finished: what each saw must be the start of what the other saw.
Verdict comparePrefix(const MatchView& a, const MatchView& b);

// Both sides' rolls and cells as text (b mirrored into a's names), in full or around `around` only.
std::string sequencesText(const std::string& nameA, const MatchView& a, const std::string& nameB,
                          const MatchView& b, bool full);

} // namespace kestrune::soak
