// A player's own data: the end of a match as each player's game reports it, the players' counts, their own
// matches over HTTP, and the deletion of an account with everything of it.
#include "Lobby.hpp"

#include "Crypto.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace kestrune::server {

using nlohmann::json;

namespace {
// Rolls one report may carry, at most (a match of two coins on a board of 100 takes a few dozen).
constexpr std::size_t maxRolls = 1000;
// Matches GET /matches lists, at most.
constexpr std::size_t listedMatches = 20;

// The force as the game wrote it on the wire: digits, a point, an exponent.
bool isForceText(const json& f) {
    // Only the length and the characters are checked: "1.5E-3" passes, while "1,5", an empty
    // string or a JSON number fails. The text is kept as a string, exactly as it was sent.
    if (!f.is_string()) return false;
    const std::string& t = f.get_ref<const std::string&>();
    return !t.empty() && t.size() <= 16 && std::all_of(t.begin(), t.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == '.' || ch == 'E' || ch == 'e' || ch == '-' || ch == '+';
    });
}

// True for the integers 0 and 1 alone. A null pointer stands for a missing key and gives false, so
// callers need no test of their own. JSON parsing marks only non-negative integers as unsigned, so
// -1 and 1.0 fail too. Reading 64 bits keeps a huge number from being cut down to 0 or 1.
bool isIndex(const json* j) {
    return j && j->is_number_unsigned() && j->get<std::uint64_t>() < 2;
}

json tallyJson(const Tally& t) {
    return {{"wins", t.wins}, {"losses", t.losses}, {"unfinished", t.unfinished}};
}
} // namespace

// Gives JSON null when the reply holds no counts for the player. The "opponent" part is added only
// if the caller names one and the store filled in the counts against them.
json Lobby::recordsJson(const Reply& r, const std::string& player, const std::string& opponent) {
    auto it = r.recordsOf.find(player);
    if (it == r.recordsOf.end()) return nullptr;
    json out = tallyJson(it->second.overall);
    if (!opponent.empty() && it->second.against) {
        out["opponent"] = tallyJson(*it->second.against);
        out["opponent"]["playerId"] = opponent;
    }
    return out;
}

// Remembers from a room message what matchEnd needs later: the room, the variant, both players in
// room order and which of them sits at this connection. matchEnd accepts a report only for the
// room kept here.
void Lobby::keepPlayed(Conn& c, const json& m) {
    Conn::Played p;
    p.roomId = m.value("roomId", "");
    p.variant = m.value("variant", 0);
    const std::string you = m.value("you", "");
    auto list = m.find("participants");
    // Without exactly two participants there is no match to report, so what was kept of an earlier
    // one is dropped as well.
    if (list == m.end() || !list->is_array() || list->size() != 2) {
        c.played.reset();
        return;
    }
    for (const json& member : *list) {
        // The size before the push is the index this member is about to get: if the second
        // participant is "you", one is already stored and self becomes 1.
        if (member.value("participantId", "") == you) p.self = p.players.size();
        p.players.emplace_back(member.value("playerId", ""), member.value("name", ""));
    }
    p.started = calendar();
    c.played = std::move(p);
}

// Checks the whole report before anything changes, so after a refusal the game can send a
// corrected one for the same room. Once it is well formed, it is turned from places (0 or 1) into
// player identifiers and handed to the store.
void Lobby::matchEnd(ConnectionId s, Conn& c, const json& req) {
    auto badRequest = [&](const std::string& why) { error(s, req, "bad_request", why); };
    auto room = req.find("roomId");
    if (room == req.end() || !room->is_string()) return badRequest("\"roomId\" is the match's room");
    if (!c.played || c.played->roomId != room->get_ref<const std::string&>()) {
        error(s, req, "not_in_room",
              "your last room is not " + room->get<std::string>() + ", or its end was reported");
        return;
    }
    // A copy, because c.played is reset below while the room's id is still needed for the
    // callback.
    const Conn::Played played = *c.played;
    auto end = req.find("end");
    const std::string how = end != req.end() && end->is_string() ? end->get<std::string>() : "";
    if (how != "won" && how != "left" && how != "lost")
        return badRequest("\"end\" is \"won\", \"left\" or \"lost\"");
    // A won match names its "winner"; a "left" or "lost" one names under "by" the participant it
    // happened to. The same key is used to read the request and to write the body.
    const char* whoKey = how == "won" ? "winner" : "by";
    auto who = req.find(whoKey);
    if (!isIndex(who == req.end() ? nullptr : &*who))
        return badRequest(std::string("\"") + whoKey + "\" is the participant's place in the room, 0 or 1");
    auto rolls = req.find("rolls");
    if (rolls == req.end() || !rolls->is_array() || rolls->size() > maxRolls)
        return badRequest("\"rolls\" is a list of at most " + std::to_string(maxRolls) + " rolls");
    json kept = json::array();
    for (const json& roll : *rolls) {
        // The order of the tests matters: the size comes before any indexing, and each type before
        // its get, which would throw on a wrong one. For example [1, 6, "0.8", 42] passes, and so
        // does a cell of -1, but a roll of 7 fails.
        const bool fine = roll.is_array() && roll.size() == 4 && isIndex(&roll[0]) &&
                          roll[1].is_number_integer() && roll[1].get<int>() >= 1 && roll[1].get<int>() <= 6 &&
                          isForceText(roll[2]) && roll[3].is_number_integer() && roll[3].get<int>() >= -1 &&
                          roll[3].get<int>() <= 100;
        if (!fine)
            return badRequest("a roll is [place 0 or 1, 1 to 6, the force's text, the cell -1 to 100]");
        kept.push_back(roll);
    }
    // isIndex held above, so the place is 0 or 1 and within the two players keepPlayed stored.
    const std::string whoPlayer = played.players[who->get<std::size_t>()].first;
    json players = json::array();
    for (const auto& [id, name] : played.players)
        players.push_back({{"playerId", id}, {"name", name}});
    // The board is the last two decimal digits of the variant, so variant 210 gives board 10. The
    // players stand in room order and "first" is place 0, whichever side is reporting; who reports
    // is told only in the MatchReport.
    json body = {{"variant", played.variant},
                 {"board", played.variant % 100},
                 {"players", players},
                 {"first", played.players[0].first},
                 {"rolls", kept},
                 {"end", how}};
    body[whoKey] = whoPlayer;
    // The fields are filled by position: room, reporter, opponent, body, winner, start. With two
    // players, 1 - self is the other one. The winner stays empty unless the match was won.
    MatchReport report{
        played.roomId, played.players[played.self].first,        played.players[1 - played.self].first,
        body.dump(),   how == "won" ? whoPlayer : std::string(), played.started};
    // One report for each match and connection: a second matchEnd for this room now gets
    // "not_in_room".
    c.played.reset();
    // Set before the store is called, since a store may run the callback before the call returns.
    c.busy = true;
    store_.reportMatch(report, calendar(), [this, s, req, roomId = played.roomId](Reply r) {
        using St = Reply::Status;
        // The reporter alone hears of an outage, of a repeated report or that the other player's
        // report is awaited. Only a reply that carries the match goes to both players.
        if (r.status == St::unavailable) {
            unavailable(s, req);
        } else if (r.status == St::busy) {
            error(s, req, "out_of_order", "the end of this match was reported already");
        } else if (r.status == St::waiting) {
            out_.deliver(s, {{"type", "matchReported"}, {"roomId", roomId}, {"status", "waiting"}});
        } else if (r.match) {
            // Both players hear that the match is kept, and how, with their counts.
            const auto& players = r.match->players;
            // The index 1 - i picks the other player (0 gives 1, 1 gives 0), which holds only for
            // a match of exactly two.
            for (std::size_t i = 0; i < players.size(); ++i)
                deliverToPlayer(r, players[i],
                                {{"type", "matchReported"},
                                 {"roomId", roomId},
                                 {"status", r.match->status},
                                 {"records", recordsJson(r, players[i], players[1 - i])}});
        }
        finish(s);
    });
}

// Without "opponent" the answer has the player's overall counts alone. An empty or overlong
// identifier is refused rather than taken as absent.
void Lobby::records(ConnectionId s, Conn& c, const json& req) {
    std::optional<std::string> opponent;
    if (auto o = req.find("opponent"); o != req.end()) {
        if (!o->is_string() || o->get_ref<const std::string&>().empty() ||
            o->get_ref<const std::string&>().size() > 64)
            return error(s, req, "bad_request", "\"opponent\" is a player's identifier");
        opponent = o->get<std::string>();
    }
    c.busy = true;
    store_.records(c.playerId, opponent, [this, s, req, opponent](Reply r) {
        // A reply without records is treated like an outage, because the lines below read them
        // unconditionally.
        if (r.status == Reply::Status::unavailable || !r.records) {
            unavailable(s, req);
            return finish(s);
        }
        json answer = tallyJson(r.records->overall);
        answer["type"] = "records";
        if (opponent && r.records->against) {
            answer["opponent"] = tallyJson(*r.records->against);
            answer["opponent"]["playerId"] = *opponent;
        }
        out_.deliver(s, answer);
        finish(s);
    });
}

// The account deleted is the one the token belongs to, which need not be the one signed in on this
// connection. The store sees only the token's hash.
void Lobby::deleteAccount(ConnectionId s, Conn& c, const json& req) {
    auto token = req.find("token");
    // Capital hex digits are refused: the hash is taken over the text itself, so "AB" and "ab"
    // would lead to different accounts.
    if (token == req.end() || !token->is_string() || token->get_ref<const std::string&>().size() != 64 ||
        token->get_ref<const std::string&>().find_first_not_of("0123456789abcdef") != std::string::npos) {
        error(s, req, "bad_request", "\"token\" is the 64 hex digits of the account to delete");
        return;
    }
    c.busy = true;
    store_.deleteAccount(sha256Hex(token->get<std::string>()), [this, s, req](Reply r) {
        if (r.status == Reply::Status::unavailable) {
            unavailable(s, req);
            return finish(s);
        }
        if (r.status == Reply::Status::unknownToken) {
            error(s, req, "unknown_token", "no account has this token");
            return finish(s);
        }
        const std::string player = r.account->playerId;
        endRooms(r, "participantLeft");
        // Those who challenged the player hear it as a decline.
        for (const Invitation& inv : r.invitations) {
            // The invited player never took a place in the challenger's room, so there is no
            // participant identifier to give and it is sent empty.
            json participant = playerJson(r, player);
            participant["participantId"] = "";
            deliverToPlayer(
                r, inv.fromPlayer,
                {{"type", "participantLeft"}, {"roomId", inv.roomId}, {"participant", participant}});
        }
        // If the account was online on another connection, that one is told through its own
        // process. This connection is left out here and handled just below.
        if (r.previous && *r.previous != here(s)) route(*r.previous, {{"elsewhere", player}});
        // The connection is looked up again by its id, because it may have closed before the store
        // answered; the Conn reference of the outer call must not be used here.
        if (Conn* c = conn(s)) {
            // Only a connection signed in as the deleted player loses its sign-in, and it then has
            // signInSeconds to sign in again. One signed in as somebody else keeps its state and
            // just gets the confirmation.
            if (c->playerId == player) {
                c->playerId.clear();
                c->room.reset();
                c->played.reset();
                setDeadline(s, *c, now_ + options_.signInSeconds);
            }
            out_.deliver(s, {{"type", "accountDeleted"}, {"playerId", player}});
        }
        finish(s);
    });
}

// Builds the public form of a match from the stored body and the record's own fields. Rolls change
// from [place, roll, force, cell] to objects that name the player.
json Lobby::matchJson(const MatchRecord& m, bool withRolls) {
    // Parsing without exceptions gives a discarded value on bad text, which is no object; the
    // answer then has the record's fields alone.
    json out = json::parse(m.body, nullptr, false);
    if (!out.is_object()) out = json::object();
    // Turns a roll's place into a player identifier: with players p3 and p8, the roll [1, 6,
    // "0.8", 42] is listed under p8.
    std::map<std::uint64_t, std::string> byPlace;
    if (auto players = out.find("players"); players != out.end() && players->is_array())
        for (std::size_t i = 0; i < players->size(); ++i)
            byPlace[i] = (*players)[i].value("playerId", "");
    json rolls = json::array();
    if (auto kept = out.find("rolls"); withRolls && kept != out.end() && kept->is_array())
        for (const json& r : *kept)
            if (r.is_array() && r.size() == 4 && r[0].is_number_unsigned())
                rolls.push_back({{"player", byPlace[r[0].get<std::uint64_t>()]},
                                 {"roll", r[1]},
                                 {"force", r[2]},
                                 {"cell", r[3]}});
    // The new list is built apart and swapped in only now, because the loop above still reads the
    // old one inside the same object.
    if (withRolls)
        out["rolls"] = rolls;
    else
        out.erase("rolls");
    // Set after the body is read, so the record's values win over equal keys in it. An empty
    // winner becomes null.
    out["matchId"] = m.matchId;
    out["status"] = m.status;
    out["winner"] = m.winner.empty() ? json() : json(m.winner);
    out["started"] = m.started;
    out["ended"] = m.ended;
    return out;
}

// The target must be "/matches" or start with "/matches/", as the identifier is cut off by length
// without looking at the prefix. The answer is called once on each path, either here or from the
// store's callback.
void Lobby::matchesRequest(const std::string& target, const std::string& authorization, HttpAnswer answer) {
    const std::string bearer = "Bearer ";
    // Any other scheme leaves the token empty, and the length test below then turns it away with
    // 401 before the store is asked.
    std::string token =
        authorization.compare(0, bearer.size(), bearer) == 0 ? authorization.substr(bearer.size()) : "";
    const bool hex = token.size() == 64 && std::all_of(token.begin(), token.end(), [](char ch) {
                         return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
                     });
    if (!hex) {
        answer(401, json{{"error", "send your token as \"Authorization: Bearer TOKEN\""}}.dump());
        return;
    }
    std::optional<std::string> matchId;
    if (target != "/matches") {
        matchId = target.substr(std::string("/matches/").size());
        const bool fine = !matchId->empty() && matchId->size() <= 64 &&
                          std::all_of(matchId->begin(), matchId->end(), [](char ch) {
                              // The cast is needed because isalnum is undefined for negative
                              // values, which a plain char above 127 may have.
                              return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
                          });
        if (!fine) {
            answer(404, json{{"error", "no such match"}}.dump());
            return;
        }
    }
    store_.matchesOf(sha256Hex(token), matchId, listedMatches, [answer, matchId](Reply r) {
        if (r.status == Reply::Status::unavailable)
            return answer(503, json{{"error", "try again soon"}}.dump());
        if (r.status == Reply::Status::unknownToken)
            return answer(401, json{{"error", "unknown token"}}.dump());
        // With an identifier the answer is that one match with its rolls; without one it is a list
        // whose entries leave the rolls out.
        if (matchId) {
            if (!r.match) return answer(404, json{{"error", "no such match among yours"}}.dump());
            return answer(200, matchJson(*r.match, true).dump());
        }
        json list = json::array();
        for (const MatchRecord& m : r.matches)
            list.push_back(matchJson(m, false));
        answer(200, json{{"matches", list}}.dump());
    });
}

} // namespace kestrune::server
