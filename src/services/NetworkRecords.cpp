// The game services' part in match records: the end of a match reported to the server, and the player's
// records (overall and against the room's opponent) asked for after a sign-in, a room and a settled match.
#include "services/NetworkGameServices.hpp"

namespace kestrune::services {

using nlohmann::json;

namespace {
platform::PlayerRecords::Tally tallyOf(const json& j) {
    return {j.value("wins", 0), j.value("losses", 0), j.value("unfinished", 0)};
}
} // namespace

void NetworkGameServices::askRecords() {
    if (!authenticated_) return;
    json ask = {{"type", "records"}};
    if (!recordsOpponent_.empty()) ask["opponent"] = recordsOpponent_;
    request(ask);
}

void NetworkGameServices::noteForRecords(const json& m) {
    const std::string type = m.value("type", "");
    if (type == "signedIn") {
        // The sign-in's own handling comes next; the request waits for it.
        post_([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired()) askRecords();
        });
    } else if (type == "roomConnected") {
        if (!inRoomOrSearch_) return;
        Played p;
        p.roomId = m.value("roomId", "");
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
        if (list.size() != 2 || p.opponentId.empty()) return;
        played_ = p;
        recordsOpponent_ = p.opponentId;
        recordsOpponentName_ = p.opponentName;
        askRecords();
    } else if (type == "participantLeft" || type == "peersDisconnected") {
        if (played_ && played_->roomId == m.value("roomId", "") && played_->ended.empty())
            played_->ended = type == "participantLeft" ? "left" : "lost";
    } else if (type == "matchReported") {
        if (m.value("status", "") != "waiting") askRecords();
    } else if (type == "accountDeleted") {
        forgetToken();
        accountName_.clear();
        records_.reset();
        recordsOpponent_.clear();
        played_.reset();
        ++recordsHeard_;
        if (note_) note_("accountDeleted", json::object());
    } else if (type == "records") {
        platform::PlayerRecords r;
        r.overall = tallyOf(m);
        if (auto o = m.find("opponent"); o != m.end() && o->is_object()) {
            r.opponent = tallyOf(*o);
            if (o->value("playerId", "") == recordsOpponent_) r.opponentName = recordsOpponentName_;
        }
        records_ = r;
        ++recordsHeard_;
    }
}

std::string NetworkGameServices::deleteAccount() {
    if (!askingName_) return "the sign-in screen is not open";
    if (token_.empty()) return "this game has no account on the server";
    request({{"type", "deleteAccount"}, {"token", token_}, {"id", "deleteAccount"}});
    return {};
}

void NetworkGameServices::reportMatchEnd(const platform::MatchEnd& match) {
    if (!played_) return;
    const Played p = *std::exchange(played_, std::nullopt);
    // The server keeps the room for the connection it was played on.
    if (!authenticated_ || !connection_ || p.connection != connections_) return;
    const int mine = p.myPlace, theirs = 1 - p.myPlace;
    json rolls = json::array();
    for (const auto& r : match.rolls)
        rolls.push_back({r.mine ? mine : theirs, r.number, r.force.empty() ? "0" : r.force, r.cell});
    json report = {{"type", "matchEnd"}, {"roomId", p.roomId}, {"rolls", rolls}};
    if (match.won) {
        report["end"] = "won";
        report["winner"] = match.wonByMe ? mine : theirs;
    } else if (!p.ended.empty()) {
        report["end"] = p.ended;
        report["by"] = theirs;
    } else {
        report["end"] = "left";
        report["by"] = mine;
    }
    request(report);
}

} // namespace kestrune::services
