// The game services' part in a player's own data: the end of a match reported to the server, the player's
// records (overall and against the room's opponent) as the sign-in, the room and the settled match bring
// them, and the deletion of the account.
#include "services/NetworkGameServices.hpp"

namespace kestrune::services {

using nlohmann::json;

namespace {
platform::PlayerRecords::Tally tallyOf(const json& j) {
    return {j.value("wins", 0), j.value("losses", 0), j.value("unfinished", 0)};
}
} // namespace

// Anything but an object leaves the stored records and recordsHeard_ untouched, so callers pass a
// null json when a message carries no records.
void NetworkGameServices::takeRecords(const json& r) {
    if (!r.is_object()) return;
    platform::PlayerRecords out;
    out.overall = tallyOf(r);
    if (auto o = r.find("opponent"); o != r.end() && o->is_object()) {
        out.opponent = tallyOf(*o);
        // The name comes from the last two-player room, so it is used only when the counts carry
        // that opponent's id; otherwise it stays blank.
        out.opponentName = o->value("playerId", "") == recordsOpponent_ ? recordsOpponentName_ : "";
    } else if (records_) {
        // The last opponent's counts stay until the next room's come.
        out.opponent = records_->opponent;
        out.opponentName = records_->opponentName;
    }
    records_ = out;
    ++recordsHeard_;
}

const NetworkGameServices::Heard NetworkGameServices::heardForRecords[] = {
    {"signedIn", &NetworkGameServices::recordsOnSignedIn},
    {"roomConnected", &NetworkGameServices::recordsOnRoomConnected},
    {"participantLeft", &NetworkGameServices::recordsOnRoomEnded},
    {"peersDisconnected", &NetworkGameServices::recordsOnRoomEnded},
    {"matchReported", &NetworkGameServices::recordsOnMatchReported},
    {"accountDeleted", &NetworkGameServices::recordsOnAccountDeleted},
};

// Runs the first table entry whose type matches; a type not in the table does nothing.
void NetworkGameServices::noteForRecords(const json& m) {
    const std::string type = m.value("type", "");
    for (const Heard& h : heardForRecords)
        if (type == h.type) return (this->*h.act)(m);
}

void NetworkGameServices::recordsOnSignedIn(const json& m) {
    if (signingIn_) takeRecords(m.value("records", json()));
}

void NetworkGameServices::recordsOnRoomConnected(const json& m) {
    if (!inRoomOrSearch_) return;
    Played p;
    p.roomId = m.value("roomId", "");
    // Kept so that reportMatchEnd can tell whether the connection has been replaced since.
    p.connection = connections_;
    const std::string you = m.value("you", "");
    const json list = m.value("participants", json::array());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].value("participantId", "") == you) {
            p.myPlace = static_cast<int>(i);
        } else {
            p.opponentId = list[i].value("playerId", "");
            p.opponentName = list[i].value("name", "");
        }
    }
    // Only a room of exactly two with a known opponent is recorded; otherwise played_ and the
    // opponent stay as they were.
    if (list.size() != 2 || p.opponentId.empty()) return;
    played_ = p;
    // Set before takeRecords, which compares the opponent's id with this one to choose the name.
    recordsOpponent_ = p.opponentId;
    recordsOpponentName_ = p.opponentName;
    takeRecords(m.value("records", json()));
}

void NetworkGameServices::recordsOnRoomEnded(const json& m) {
    // The first ending heard for this room stands, so a later one cannot turn "left" into "lost".
    if (played_ && played_->roomId == m.value("roomId", "") && played_->ended.empty())
        played_->ended = m.value("type", "") == "participantLeft" ? "left" : "lost";
}

void NetworkGameServices::recordsOnMatchReported(const json& m) {
    takeRecords(m.value("records", json()));
}

void NetworkGameServices::recordsOnAccountDeleted(const json&) {
    forgetToken();
    accountName_.clear();
    records_.reset();
    recordsOpponent_.clear();
    played_.reset();
    ++recordsHeard_;
    if (note_) note_("accountDeleted", json::object());
}

// An empty result means the request went out; local data is cleared only when "accountDeleted"
// arrives.
std::string NetworkGameServices::deleteAccount() {
    if (!askingName_) return "the sign-in screen is not open";
    if (token_.empty()) return "this game has no account on the server";
    request({{"type", "deleteAccount"}, {"token", token_}, {"id", "deleteAccount"}});
    return {};
}

void NetworkGameServices::reportMatchEnd(const platform::MatchEnd& match) {
    if (!played_) return;
    // Emptied before the checks below, so a room's match is reported at most once, and a report
    // dropped there is not tried again.
    const Played p = *std::exchange(played_, std::nullopt);
    // The server keeps the room for the connection it was played on.
    if (!authenticated_ || !connection_ || p.connection != connections_) return;
    // Places are indexes in the room's list of two: if mine is 1, theirs is 1 - 1 = 0.
    const int mine = p.myPlace, theirs = 1 - p.myPlace;
    json rolls = json::array();
    // Each roll becomes an array of place, number, force and cell, with "0" for an empty force.
    for (const auto& r : match.rolls)
        rolls.push_back({r.mine ? mine : theirs, r.number, r.force.empty() ? "0" : r.force, r.cell});
    json report = {{"type", "matchEnd"}, {"roomId", p.roomId}, {"rolls", rolls}};
    // A win is tested first, so an opponent who leaves after it does not change the result.
    if (match.won) {
        report["end"] = "won";
        report["winner"] = match.wonByMe ? mine : theirs;
    } else if (!p.ended.empty()) {
        report["end"] = p.ended;
        report["by"] = theirs;
    } else {
        // Neither a win nor an ending heard from the server: the match counts as left by this
        // player.
        report["end"] = "left";
        report["by"] = mine;
    }
    request(report);
}

} // namespace kestrune::services
