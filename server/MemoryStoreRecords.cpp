// The in-memory store's match records: reports waiting for their pair, kept matches and counts.
#include "MemoryStore.hpp"

#include <algorithm>

namespace kestrune::server {

namespace {
// Pairs the two players' match reports, keeps their recent matches and win counts, and carries out
// account deletion and invite codes, all in memory. A first report waits in reports_, indexed by
// time in reportsByTime_, until the opponent's report or settleReports turns it into a record for
// settle. recentMatches_ lists ids only, and dropMatchUnlessKept removes a record from matches_
// once none of its players lists it. The two report containers must change together, and since no
// lock is taken here, calls must not overlap.
void count(Tally& t, const MatchRecord& m, const std::string& playerId) {
    if (m.winner.empty())
        ++t.unfinished;
    else if (m.winner == playerId)
        ++t.wins;
    else
        ++t.losses;
}
} // namespace

// Lists are newest first and hold at most keptMatches ids, so a full list loses its last id here,
// and the record goes with it unless the other player still lists it.
void MemoryStore::keepMatch(const std::string& playerId, const std::string& matchId) {
    std::deque<std::string>& kept = recentMatches_[playerId];
    kept.push_front(matchId);
    if (kept.size() <= keptMatches) return;
    // A copy, because pop_back destroys the string that the search still needs.
    const std::string dropped = kept.back();
    kept.pop_back();
    dropMatchUnlessKept(dropped);
}

// Searches the lists of the match's own players, so the id must have left a list before this is
// called for it. An unknown id is ignored.
void MemoryStore::dropMatchUnlessKept(const std::string& matchId) {
    auto m = matches_.find(matchId);
    if (m == matches_.end()) return;
    for (const std::string& p : m->second.players) {
        auto kept = recentMatches_.find(p);
        if (kept != recentMatches_.end() &&
            std::find(kept->second.begin(), kept->second.end(), matchId) != kept->second.end())
            return;
    }
    matches_.erase(m);
}

// A player without an account gets no list entry and no tally, but still appears as the opponent
// in the other's head-to-head. If A beats B and both have accounts, A gains a win overall and
// against B, and B a loss overall and against A.
void MemoryStore::settle(const MatchRecord& match) {
    matches_[match.matchId] = match;
    for (const std::string& p : match.players) {
        if (!accounts_.count(p)) continue;
        keepMatch(p, match.matchId);
        count(tallies_[p], match, p);
        for (const std::string& other : match.players)
            if (other != p) count(headToHead_[p][other], match, p);
    }
    // With no account on either side no list took the id, and the record would stay in matches_
    // for good.
    dropMatchUnlessKept(match.matchId);
}

void MemoryStore::forgetRecords(const std::string& playerId) {
    std::deque<std::string> kept;
    if (auto it = recentMatches_.find(playerId); it != recentMatches_.end()) {
        // The list must leave recentMatches_ before the loop below, or dropMatchUnlessKept would
        // find the ids still in it and keep the records.
        kept = std::move(it->second);
        recentMatches_.erase(it);
    }
    for (const std::string& m : kept)
        dropMatchUnlessKept(m);
    tallies_.erase(playerId);
    if (auto h = headToHead_.find(playerId); h != headToHead_.end()) {
        for (const auto& [other, tally] : h->second)
            if (auto theirs = headToHead_.find(other); theirs != headToHead_.end())
                theirs->second.erase(playerId);
        headToHead_.erase(h);
    }
    for (auto it = reports_.begin(); it != reports_.end();) {
        if (it->second.first.reporter == playerId || it->second.first.opponent == playerId) {
            reportsByTime_.erase({it->second.second, it->first});
            it = reports_.erase(it);
        } else {
            ++it;
        }
    }
}

// The first report of a match waits, and the named opponent's report settles it. Busy answers a
// match already kept, a reporter without an account, and a second report that does not mirror the
// first one's pair, such as the first reporter's again.
void MemoryStore::reportMatch(const MatchReport& report, double now, Done done) {
    Reply r;
    auto waiting = reports_.find(report.matchId);
    if (matches_.count(report.matchId) || !accounts_.count(report.reporter)) {
        r.status = Reply::Status::busy;
    } else if (waiting == reports_.end()) {
        reports_[report.matchId] = {report, now};
        reportsByTime_.insert({now, report.matchId});
        r.status = Reply::Status::waiting;
    } else {
        const MatchReport& first = waiting->second.first;
        if (first.reporter != report.opponent || first.opponent != report.reporter) {
            r.status = Reply::Status::busy;
        } else {
            // Unless body and winner both match, the record keeps the first report's body but no
            // winner, and count then adds it to unfinished for both players.
            const bool agree = first.body == report.body && first.winner == report.winner;
            MatchRecord m{report.matchId,
                          {first.reporter, report.reporter},
                          first.body,
                          agree ? first.winner : std::string(),
                          agree ? "recorded" : "disputed",
                          std::min(first.started, report.started),
                          now};
            reportsByTime_.erase({waiting->second.second, report.matchId});
            // The reference first ends with this entry; m holds copies.
            reports_.erase(waiting);
            settle(m);
            r.match = m;
            r.playerIds = m.players;
            describeAll(r);
        }
    }
    done(std::move(r));
}

// Lone reports made no later than before become matches without a winner, which count as
// unfinished. reportsByTime_ is ordered by time, so the loop can stop at the first later one.
void MemoryStore::settleReports(double before, double now, Done done) {
    Reply r;
    while (!reportsByTime_.empty() && reportsByTime_.begin()->first <= before) {
        const std::string id = reportsByTime_.begin()->second;
        reportsByTime_.erase(reportsByTime_.begin());
        auto it = reports_.find(id);
        if (it == reports_.end()) continue;
        const MatchReport& lone = it->second.first;
        settle({id, {lone.reporter, lone.opponent}, lone.body, {}, "unconfirmed", lone.started, now});
        // Erased only after settle, since lone refers into the entry.
        reports_.erase(it);
        ++r.count;
    }
    done(std::move(r));
}

Records MemoryStore::recordsOf(const std::string& playerId, const std::optional<std::string>& opponent) const {
    Records rec;
    if (auto t = tallies_.find(playerId); t != tallies_.end()) rec.overall = t->second;
    if (opponent) {
        // A zero tally says that no match against this opponent was counted; an empty against says
        // that no opponent was asked for.
        rec.against = Tally{};
        if (auto h = headToHead_.find(playerId); h != headToHead_.end())
            if (auto t = h->second.find(*opponent); t != h->second.end()) rec.against = t->second;
    }
    return rec;
}

void MemoryStore::records(const std::string& playerId, const std::optional<std::string>& opponent,
                          Done done) {
    Reply r;
    r.records = recordsOf(playerId, opponent);
    done(std::move(r));
}

void MemoryStore::matchesOf(const std::string& tokenHash, const std::optional<std::string>& matchId,
                            std::size_t limit, Done done) {
    Reply r;
    r.account = accountByTokenHash(tokenHash);
    if (!r.account) {
        r.status = Reply::Status::unknownToken;
        return done(std::move(r));
    }
    auto kept = recentMatches_.find(r.account->playerId);
    if (kept != recentMatches_.end())
        for (const std::string& id : kept->second) {
            // Only the player's own list is searched, so an id that is not in it leaves match
            // empty with the status unchanged. The limit applies only without a matchId.
            if (matchId && id != *matchId) continue;
            if (!matchId && r.matches.size() == limit) break;
            if (auto m = matches_.find(id); m != matches_.end()) {
                if (matchId)
                    r.match = m->second;
                else
                    r.matches.push_back(m->second);
            }
        }
    done(std::move(r));
}

void MemoryStore::deleteAccount(const std::string& tokenHash, Done done) {
    Reply r;
    r.account = accountByTokenHash(tokenHash);
    if (!r.account) {
        r.status = Reply::Status::unknownToken;
        return done(std::move(r));
    }
    const std::string playerId = r.account->playerId;
    r.previous = whereOf(playerId);
    r.ended = leaveEverything(playerId);
    for (const Invitation& inv : invitationsFor(playerId)) {
        removeInvitation(inv.invitationId);
        removeRoom(inv.roomId);
        r.invitations.push_back(inv);
    }
    // The reply names the player as it was, and where the others are.
    describeAll(r);
    setOffline(playerId);
    forget(playerId);
    done(std::move(r));
}

void MemoryStore::makeInviteCode(const std::string& playerId, const std::string& codeHash, int variant,
                                 double now, double expiresAt, std::size_t perHour,
                                 const std::optional<Where>& waitAt, Done done) {
    Reply r;
    // Codes go an hour after their time; a player's codes of the last hour count against the limit.
    while (!codesByTime_.empty() && codesByTime_.front().first + 3600 <= now) {
        inviteCodes_.erase(codesByTime_.front().second);
        codesByTime_.pop_front();
    }
    auto& made = codesMade_[playerId];
    // With perHour 3 and codes made at 0, 1000 and 2000, a fourth is refused at 3600 and allowed
    // just after.
    while (!made.empty() && made.front() < now - 3600)
        made.pop_front();
    if (waitAt && !holds(playerId, *waitAt))
        r.status = Reply::Status::notHeld;
    else if (waitAt && (roomOf(playerId) || isQueued(playerId)))
        r.status = Reply::Status::busy;
    else if (made.size() >= perHour)
        r.status = Reply::Status::rateLimited;
    if (r.status != Reply::Status::done) return done(std::move(r));
    made.push_back(now);
    codesByTime_.emplace_back(expiresAt, codeHash);
    InviteCode& code = inviteCodes_[codeHash] = {playerId, variant, expiresAt, false, ""};
    if (waitAt) {
        r.room = createRoom(variant, playerId);
        code.roomId = r.room->roomId;
    }
    done(std::move(r));
}

void MemoryStore::redeemInviteCode(const std::string& codeHash, double now,
                                   const std::optional<std::string>& taker, Done done) {
    Reply r;
    auto c = inviteCodes_.find(codeHash);
    // An expired code stays known for an hour: with expiresAt 1000 the answer is codeExpired from
    // 1000 and noSuchCode from 4600. A used one says codeUsed until then.
    if (c == inviteCodes_.end() || now >= c->second.expiresAt + 3600)
        r.status = Reply::Status::noSuchCode;
    else if (c->second.used)
        r.status = Reply::Status::codeUsed;
    else if (now >= c->second.expiresAt)
        r.status = Reply::Status::codeExpired;
    if (r.status != Reply::Status::done) return done(std::move(r));
    const InviteCode& code = c->second;
    // Set before the taker is checked, so self and inviterLeft still tell whose code it was.
    r.invitation = Invitation{"", "", code.playerId, "", code.variant};
    if (taker) {
        // The maker's room still waits when it is there with its maker alone and nobody invited yet.
        const auto waiting = code.roomId.empty() ? std::nullopt : room(code.roomId);
        if (*taker == code.playerId)
            r.status = Reply::Status::self;
        else if (!waiting || waiting->connected || !waiting->invitationId.empty())
            r.status = Reply::Status::inviterLeft;
        else {
            addAcquaintance(code.playerId, *taker);
            addAcquaintance(*taker, code.playerId);
            r.invitation = addInvitation(code.playerId, *taker, code.variant, code.roomId);
            setRoomInvitation(code.roomId, r.invitation->invitationId);
            r.room = room(code.roomId);
        }
    }
    // Those two refusals leave the code unspent, while a redemption without a taker spends it.
    if (r.status == Reply::Status::done) c->second.used = true;
    describeAll(r);
    done(std::move(r));
}

} // namespace kestrune::server
