// Requests, checks and the events they cause.
#include "Hub.hpp"

#include "Crypto.hpp"
#include "services/OnlineProtocol.hpp"

#include <algorithm>
#include <sstream>

namespace kestrune::server {

using nlohmann::json;

namespace {
// Turns the requests of sessions into changes in the store and messages handed to the outbox. A
// request passes the rate limit, then the checks of its size and shape, then those of order (hello
// first, then sign-in), before its handler runs. The session's record names its player while the
// store leads from a player back to the session, so signing in, signing out and closing must
// change both. Leaving, signing out and disconnecting all end a room through leaveEverything,
// which tells the other member. Time comes from the callers and is kept in now_, which never moves
// back.
constexpr int highestVariant = 1000000;

// Accounts are found by the hash of the token's text, so only the exact form newToken writes can
// match; the same digits in upper case would hash differently and are refused here.
bool isHexToken(const std::string& t) {
    return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

const json* field(const json& req, const char* key) {
    auto it = req.find(key);
    return it == req.end() ? nullptr : &*it;
}

// "10 s", "0.5 s".
std::string seconds(double s) {
    std::ostringstream out;
    out << s << " s";
    return out.str();
}

// Expired accounts looked at in one tick, so that a tick stays short however many expire at once.
constexpr std::size_t expiryBatch = 1000;
// How often buckets of new accounts that have filled up again are forgotten.
constexpr double signUpPruneSeconds = 60;
} // namespace

Hub::Hub(Store& store, Outbox& outbox, HubOptions options)
    : store_(store), out_(outbox), options_(std::move(options)) {}

std::string Hub::avatarUrl(const std::string& playerId) const {
    return options_.publicUrl + "/avatars/" + playerId + ".bmp";
}

void Hub::opened(SessionId session, const std::string& address, double now) {
    if (now != latest) now_ = std::max(now_, now);
    Conn& c = sessions_[session];
    c.address = address;
    // Both buckets start full, so a new connection may spend its whole burst at once.
    c.requests.tokens = options_.burst;
    c.lookups.tokens = options_.lookupsBurst;
    c.openedAt = now_;
    // Until hello arrives the earlier of the two limits counts: with 10 s for hello and 30 s for
    // sign-in, the session is due 10 s after it opened.
    setDeadline(session, c, now_ + std::min(options_.helloSeconds, options_.signInSeconds));
}

// Takes away what the session holds: its deadline, its entry, then its player's place in a queue
// or room. An unknown session is ignored, so a second call for the same one does nothing.
void Hub::closed(SessionId session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    setDeadline(session, it->second, 0);
    // A copy, because erasing the entry destroys the Conn the name lives in.
    const std::string player = it->second.playerId;
    sessions_.erase(it);
    if (player.empty()) return;
    leaveEverything(player, "peersDisconnected");
    // Only the session the store still has for this player may set it offline; if the player is
    // registered on another one, that stays.
    if (store_.sessionOf(player) == session) store_.setOffline(player);
    store_.touchAccount(player, now_);
}

// Keeps the ordered set and the copy of the time in the Conn in step. The old time is needed to
// find the old entry, so changing c.deadline directly would leave an entry behind that fires
// later. A time of 0 means no deadline, and nothing is inserted for it.
void Hub::setDeadline(SessionId s, Conn& c, double at) {
    if (c.deadline) deadlines_.erase({c.deadline, s});
    c.deadline = at;
    if (at) deadlines_.insert({at, s});
}

void Hub::tick(double now) {
    now_ = std::max(now_, now);
    // The set is ordered by time, so the loop stops at the first deadline still ahead and never
    // walks the sessions that are not due.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now_) {
        const SessionId s = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        auto it = sessions_.find(s);
        if (it == sessions_.end()) continue;
        Conn& c = it->second;
        // The entry has just left the set, so the copy is cleared to match. The session itself
        // stays in sessions_ until closed() is called for it.
        c.deadline = 0;
        const json none;
        if (!c.greeted) {
            error(s, none, "timeout", "no \"hello\" within " + seconds(options_.helloSeconds));
            out_.close(s, "no hello in time");
        } else {
            error(s, none, "timeout", "not signed in within " + seconds(options_.signInSeconds));
            out_.close(s, "not signed in in time");
        }
    }
    store_.expireAccounts(now_, options_.accountUnusedSeconds, expiryBatch);
    if (now_ - lastSignUpPrune_ >= signUpPruneSeconds) {
        lastSignUpPrune_ = now_;
        const double perSecond = options_.accountsPerHour / 3600;
        // A bucket that would be full by now behaves just like the new one signIn makes for an
        // unknown address, so dropping it loses nothing. With 6 accounts an hour, an emptied
        // bucket gets there after 3600 s.
        std::erase_if(signUps_, [&](const auto& entry) {
            const Bucket& b = entry.second;
            return b.tokens + (now_ - b.last) * perSecond >= options_.accountsPerHour;
        });
    }
}

// A token bucket refilled only when asked, from the time passed since the last call and never
// above the burst. With 0.25 tokens left and 2 a second, a call 0.5 s later finds 1.25, takes one
// and leaves 0.25. The first call skips the refill unless the bucket was made with seen set, since
// last then holds no time to count from. A refusal takes no token but still books the refill.
bool Hub::Bucket::take(double now, double perSecond, double burst) {
    if (seen) tokens = std::min(burst, tokens + (now - last) * perSecond);
    seen = true;
    last = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// Lookups have a bucket of their own beside the one for all requests, so a presence or search
// request pays into both limits.
bool Hub::allowLookup(SessionId s, Conn& c, const json& req) {
    if (c.lookups.take(now_, options_.lookupsPerSecond, options_.lookupsBurst)) return true;
    std::ostringstream why;
    why << "presence and search are answered " << options_.lookupsPerSecond << " times a second (bursts of "
        << options_.lookupsBurst << "); this one was not answered";
    error(s, req, "lookup_rate_limited", why.str());
    return false;
}

// The request's id is copied into the error so that the client can match the two. Callers that
// have no usable request pass a null value, which is no object and so adds no id.
void Hub::error(SessionId s, const json& req, const std::string& code, const std::string& message) {
    json e = {{"type", "error"}, {"code", code}, {"message", message}};
    if (req.is_object())
        if (const json* id = field(req, "id")) e["id"] = *id;
    out_.deliver(s, e);
}

void Hub::roomFailed(SessionId s, const std::string& code, const std::string& message) {
    out_.deliver(s, {{"type", "roomFailed"}, {"code", code}, {"message", message}});
}

// Returns nothing when the request may go on, otherwise the seconds until a whole token is there
// again: with 0.25 tokens left and 5 a second, 0.75 / 5 = 0.15 s. The refused text is not parsed,
// so its error carries no id.
std::optional<double> Hub::refuseOverRate(SessionId s, Conn& c, double now) {
    now_ = std::max(now_, now);
    if (c.requests.take(now, options_.perSecond, options_.burst)) return std::nullopt;
    error(s, json(), "rate_limited", "too many requests; this one was not read");
    return (1 - c.requests.tokens) / options_.perSecond;
}

// A binary frame pays for a token like any other request before it is refused, so sending them is
// limited at the same rate.
double Hub::receivedBinary(SessionId session, double now) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    if (auto wait = refuseOverRate(session, it->second, now)) return *wait;
    error(session, json(), "malformed", "requests are text frames of JSON");
    return 0;
}

// The result is the wait in seconds after a refusal for rate, and 0 otherwise, also when the
// request was handled with an error or the session is unknown.
double Hub::received(SessionId session, std::string_view text, double now) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    Conn& c = it->second;
    if (auto wait = refuseOverRate(session, c, now)) return *wait;
    handleText(session, c, text);
    return 0;
}

void Hub::handleText(SessionId session, Conn& c, std::string_view text) {
    const json none;
    // Checked before parsing, so that an oversized text costs no parsing work.
    if (text.size() > online::maxRequestBytes) {
        error(session, none, "too_large",
              "a request is at most " + std::to_string(online::maxRequestBytes) + " bytes");
        return;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
    json req = json::parse(text, nullptr, false);
    if (req.is_discarded()) {
        error(session, none, "malformed", "the request is not JSON");
        return;
    }
    if (!req.is_object()) {
        error(session, none, "malformed", "the request is not a JSON object");
        return;
    }
    if (const json* id = field(req, "id")) {
        const bool fine =
            id->is_number_integer() || (id->is_string() && id->get_ref<const std::string&>().size() <= 64);
        if (!fine) {
            // Removed first, because error() would otherwise echo the very id that was refused.
            req.erase("id");
            error(session, req, "malformed", "\"id\" is an integer or a text of at most 64 bytes");
            return;
        }
    }
    const json* type = field(req, "type");
    if (!type || !type->is_string()) {
        error(session, req, "malformed", "the request has no \"type\" text");
        return;
    }
    handle(session, c, req);
}

// Relies on handleText having checked that "type" is there and is a text. An unknown type is
// reported before any order error, so a client hears of a misspelt request even before hello. What
// falls through to the last line can only be "send": a name added to the list without a branch of
// its own would end up there too.
void Hub::handle(SessionId s, Conn& c, const json& req) {
    const std::string& type = req["type"].get_ref<const std::string&>();
    if (type == "hello") return hello(s, c, req);
    static const char* known[] = {"signIn",    "signOut", "presence", "search",    "quickMatch",
                                  "challenge", "accept",  "decline",  "leaveRoom", "send"};
    if (std::find(std::begin(known), std::end(known), type) == std::end(known)) {
        error(s, req, "unknown_type", "there is no request \"" + type + "\"");
        return;
    }
    if (!c.greeted) {
        error(s, req, "out_of_order", "the first request is \"hello\" with the protocol version");
        return;
    }
    if (type == "signIn") return signIn(s, c, req);
    if (c.playerId.empty()) {
        error(s, req, "not_signed_in", "\"" + type + "\" needs a signed-in player");
        return;
    }
    if (type == "signOut") return signOut(s, c);
    if (type == "presence") return presence(s, c, req);
    if (type == "search") return search(s, c, req);
    if (type == "quickMatch") return quickMatch(s, c, req);
    if (type == "challenge") return challenge(s, c, req);
    if (type == "accept") return answer(s, c, req, true);
    if (type == "decline") return answer(s, c, req, false);
    if (type == "leaveRoom") return leaveRoom(s, c);
    send(s, c, req);
}

void Hub::hello(SessionId s, Conn& c, const json& req) {
    if (c.greeted) {
        error(s, req, "out_of_order", "\"hello\" comes once");
        return;
    }
    const json* v = field(req, "version");
    if (!v || !v->is_number_integer() || v->get<long long>() != online::protocolVersion) {
        error(s, req, "unsupported_version",
              "this server speaks protocol version " + std::to_string(online::protocolVersion));
        out_.close(s, "unsupported protocol version");
        return;
    }
    c.greeted = true;
    // Counted from the opening and not from now, so a late hello gains no extra time: with 30 s to
    // sign in, a hello after 8 s leaves 22 s.
    setDeadline(s, c, c.openedAt + options_.signInSeconds);
    out_.deliver(s,
                 {{"type", "welcome"}, {"version", online::protocolVersion}, {"server", "kestrune-server"}});
}

// A player the store no longer knows gets an empty name rather than an error, since messages about
// it may still have to go out.
json Hub::playerJson(const std::string& playerId) const {
    const auto a = store_.account(playerId);
    return {{"playerId", playerId}, {"name", a ? a->name : std::string()}, {"imageUrl", avatarUrl(playerId)}};
}

json Hub::participantJson(const RoomMember& m) const {
    json p = playerJson(m.playerId);
    p["participantId"] = m.participantId;
    return p;
}

void Hub::signIn(SessionId s, Conn& c, const json& req) {
    if (!c.playerId.empty()) {
        error(s, req, "out_of_order", "already signed in; sign out first");
        return;
    }
    const json* name = field(req, "name");
    const json* token = field(req, "token");
    // True when both are given and when neither is, so past this point exactly one of them is set.
    if ((name != nullptr) == (token != nullptr)) {
        error(s, req, "bad_request", "\"signIn\" takes either \"name\" (the first time) or \"token\"");
        return;
    }
    Account account;
    std::string newTokenText;
    if (name) {
        if (!name->is_string()) {
            error(s, req, "bad_request", "\"name\" is a text");
            return;
        }
        const std::string& n = name->get_ref<const std::string&>();
        if (std::string why = online::displayNameProblem(n); !why.empty()) {
            error(s, req, "bad_request", why);
            return;
        }
        // The name has passed its checks by now, so a refused name uses up none of the address's
        // accounts. A new address starts with a full bucket, its clock set to now_.
        auto bucket = signUps_.find(c.address);
        if (bucket == signUps_.end())
            bucket = signUps_.emplace(c.address, Bucket{options_.accountsPerHour, now_, true}).first;
        if (!bucket->second.take(now_, options_.accountsPerHour / 3600, options_.accountsPerHour)) {
            // Closed as well, so that a client that waits for its sign-in hears that it failed.
            error(s, req, "too_many_accounts",
                  "too many new accounts from your address this hour; sign in with your token or try later");
            out_.close(s, "too many new accounts");
            return;
        }
        // The store is given only the hash; the text goes out once, in the reply below, and cannot
        // be got back from the store later.
        newTokenText = newToken();
        account = store_.createAccount(n, sha256Hex(newTokenText), now_);
    } else {
        if (!token->is_string() || !isHexToken(token->get_ref<const std::string&>())) {
            error(s, req, "bad_request", "\"token\" is the 64 hex digits the first sign-in gave");
            return;
        }
        auto found = store_.accountByTokenHash(sha256Hex(token->get_ref<const std::string&>()));
        if (!found) {
            error(s, req, "unknown_token", "no account has this token");
            return;
        }
        account = *found;
    }
    // The same player signed in on another connection: that one is signed out.
    if (auto other = store_.sessionOf(account.playerId); other && *other != s) {
        // Done while the store still leads to the old session, before setOnline moves the player
        // to this one.
        leaveEverything(account.playerId, "peersDisconnected");
        if (auto oc = sessions_.find(*other); oc != sessions_.end()) {
            // With its player cleared, the old connection counts as not signed in: its later
            // closing cannot take the player offline, and it must sign in again within the usual
            // time or be closed by tick().
            oc->second.playerId.clear();
            setDeadline(*other, oc->second, now_ + options_.signInSeconds);
        }
        out_.deliver(*other, {{"type", "signedOut"}, {"reason", "signed in elsewhere"}});
    }
    c.playerId = account.playerId;
    // A signed-in session has no deadline; signing out sets one again.
    setDeadline(s, c, 0);
    store_.setOnline(account.playerId, s);
    store_.touchAccount(account.playerId, now_);
    json reply = playerJson(account.playerId);
    reply["type"] = "signedIn";
    if (!newTokenText.empty()) reply["token"] = newTokenText;
    if (const json* id = field(req, "id")) reply["id"] = *id;
    // The reply goes first, so the client knows who it is before invitations that were waiting for
    // it arrive.
    out_.deliver(s, reply);
    for (const Invitation& inv : store_.invitationsFor(account.playerId))
        deliverInvitation(s, inv);
}

void Hub::signOut(SessionId s, Conn& c) {
    // A copy, because c.playerId is cleared below while the name is still in use.
    const std::string player = c.playerId;
    leaveEverything(player, "participantLeft");
    store_.setOffline(player);
    store_.touchAccount(player, now_);
    c.playerId.clear();
    setDeadline(s, c, now_ + options_.signInSeconds);
    out_.deliver(s, {{"type", "signedOut"}, {"reason", "signed out"}});
}

void Hub::presence(SessionId s, Conn& c, const json& req) {
    if (!allowLookup(s, c, req)) return;
    // A page: the players this one met lately first, then others in the order they came online; never the
    // asker.
    json players = json::array();
    // Starts with the asker, which therefore never passes the insert below. The insert comes last
    // in the condition, so a player skipped for being offline is not marked as listed.
    std::set<std::string> listed{c.playerId};
    auto add = [&](const std::string& p) {
        if (players.size() < options_.presencePage && store_.sessionOf(p) && listed.insert(p).second)
            players.push_back(playerJson(p));
    };
    for (const std::string& p : store_.acquaintances(c.playerId))
        add(p);
    // Up to listed.size() of the players returned may be the asker or already on the page, so that
    // many more are asked for: with a page of 20 and 3 friends listed, 24 are fetched and at least
    // 20 of them are new, if so many are online.
    for (const std::string& p : store_.onlinePlayers(options_.presencePage + listed.size()))
        add(p);
    // Counts everyone else online, not just those on the page.
    const std::size_t others = store_.onlineCount() - (store_.sessionOf(c.playerId) ? 1 : 0);
    out_.deliver(s, {{"type", "presence"}, {"players", players}, {"online", others}});
}

void Hub::search(SessionId s, Conn& c, const json& req) {
    const json* name = field(req, "name");
    if (!name || !name->is_string()) {
        error(s, req, "bad_request", "\"search\" takes the \"name\" to look for");
        return;
    }
    const std::string& n = name->get_ref<const std::string&>();
    if (std::string why = online::displayNameProblem(n); !why.empty()) {
        error(s, req, "bad_request", why);
        return;
    }
    // Comes after the checks of the name, so a malformed search costs no lookup token.
    if (!allowLookup(s, c, req)) return;
    json players = json::array();
    // One more than is shown, because the asker may have the same name and is left out; without it
    // the list could come out one short.
    for (const Account& a : store_.accountsNamed(n, maxSearchResults + 1)) {
        if (a.playerId == c.playerId || players.size() == maxSearchResults) continue;
        json p = playerJson(a.playerId);
        p["online"] = store_.sessionOf(a.playerId).has_value();
        players.push_back(p);
    }
    out_.deliver(s, {{"type", "searchResult"}, {"name", n}, {"players", players}});
}

namespace {
// The variant number of a request, or a refusal's text.
std::string variantProblem(const json& req, int& variant) {
    auto it = req.find("variant");
    if (it == req.end() || !it->is_number_integer()) return "\"variant\" is a whole number";
    // Read at full width before the range check, so 4294967297 is refused instead of being cut
    // down to 1. Unsigned values too big for this type turn negative and are refused as well.
    const long long v = it->get<long long>();
    if (v < 0 || v > highestVariant) return "\"variant\" lies from 0 to " + std::to_string(highestVariant);
    variant = static_cast<int>(v);
    return {};
}
} // namespace

void Hub::quickMatch(SessionId s, Conn& c, const json& req) {
    int variant = 0;
    if (std::string why = variantProblem(req, variant); !why.empty()) {
        error(s, req, "bad_request", why);
        return;
    }
    // A player is in at most one queue or room. This also keeps a second quickMatch from pairing
    // the player with its own waiting entry.
    if (store_.roomOf(c.playerId) || store_.isQueued(c.playerId)) {
        error(s, req, "out_of_order", "already searching or in a room; leave it first");
        return;
    }
    if (auto waiting = store_.takeWaiting(variant)) {
        // First come, first served: the one who waited is first in the room and moves first.
        Room r = store_.createRoom(variant, *waiting);
        // joinRoom hands back the room with both members, which connectRoom needs; the value from
        // createRoom knows only the first.
        r = store_.joinRoom(r.roomId, c.playerId);
        connectRoom(r);
        return;
    }
    store_.enqueue(variant, c.playerId);
    out_.deliver(s, {{"type", "roomProgress"}, {"percent", 20}, {"variant", variant}});
}

void Hub::challenge(SessionId s, Conn& c, const json& req) {
    int variant = 0;
    if (std::string why = variantProblem(req, variant); !why.empty()) {
        error(s, req, "bad_request", why);
        return;
    }
    const json* to = field(req, "to");
    if (!to || !to->is_string()) {
        error(s, req, "bad_request", "\"to\" is the invited player's identifier");
        return;
    }
    const std::string& invitee = to->get_ref<const std::string&>();
    if (store_.roomOf(c.playerId) || store_.isQueued(c.playerId)) {
        error(s, req, "out_of_order", "already searching or in a room; leave it first");
        return;
    }
    if (invitee == c.playerId) {
        roomFailed(s, "bad_request", "a player cannot challenge itself");
        return;
    }
    if (!store_.account(invitee)) {
        roomFailed(s, "no_such_player", "there is no player " + invitee);
        return;
    }
    store_.addAcquaintance(c.playerId, invitee);
    store_.addAcquaintance(invitee, c.playerId);
    // The room exists before the invitation, which must name it; the room then gets the
    // invitation's identifier, so that endRoom can withdraw it if the inviter leaves early.
    Room r = store_.createRoom(variant, c.playerId);
    const Invitation inv = store_.addInvitation(c.playerId, invitee, variant, r.roomId);
    store_.setRoomInvitation(r.roomId, inv.invitationId);
    json reply = {{"type", "roomProgress"},
                  {"percent", 20},
                  {"variant", variant},
                  {"roomId", r.roomId},
                  {"invitationId", inv.invitationId}};
    out_.deliver(s, reply);
    // An invitee who is offline gets no message now; the invitation stays in the store, and signIn
    // delivers it.
    if (auto other = store_.sessionOf(invitee)) deliverInvitation(*other, inv);
}

void Hub::deliverInvitation(SessionId s, const Invitation& inv) {
    out_.deliver(s, {{"type", "invitation"},
                     {"invitationId", inv.invitationId},
                     {"variant", inv.variant},
                     {"from", playerJson(inv.fromPlayer)}});
}

void Hub::answer(SessionId s, Conn& c, const json& req, bool accept) {
    const json* id = field(req, "invitationId");
    if (!id || !id->is_string()) {
        error(s, req, "bad_request", "\"invitationId\" is the invitation's identifier");
        return;
    }
    const auto inv = store_.invitation(id->get_ref<const std::string&>());
    // An invitation meant for someone else gets the same answer as one that does not exist, so
    // identifiers cannot be probed for other players' invitations.
    if (!inv || inv->toPlayer != c.playerId) {
        if (accept)
            roomFailed(s, "no_such_invitation", "no invitation " + id->get<std::string>() + " waits for you");
        else
            error(s, req, "no_such_invitation", "no invitation " + id->get<std::string>() + " waits for you");
        return;
    }
    // Used up by either answer. Once accepted it can no longer be found by endRoom, so the end of
    // the game does not send the player an invitationRemoved.
    store_.removeInvitation(inv->invitationId);
    const auto room = store_.room(inv->roomId);
    if (!accept) {
        // The invited player never joined, so endRoom would find no leaver among the members and
        // tell nobody. The message is built here instead, with an empty participantId because none
        // was given out.
        if (room) {
            // The inviter hears that its friend is not coming, as the other member leaving.
            deliverToPlayer(inv->fromPlayer, {{"type", "participantLeft"},
                                              {"roomId", room->roomId},
                                              {"participant",
                                               {{"participantId", ""},
                                                {"playerId", c.playerId},
                                                {"name", playerJson(c.playerId)["name"]},
                                                {"imageUrl", avatarUrl(c.playerId)}}}});
            store_.removeRoom(room->roomId);
        }
        out_.deliver(s, {{"type", "declined"}, {"invitationId", inv->invitationId}});
        return;
    }
    // The invitation can outlast its room, so the room is looked up afresh and must still be
    // waiting for its second member.
    if (!room || room->connected) {
        roomFailed(s, "no_such_invitation", "the inviter has left");
        return;
    }
    // Accepting ends any search or room of the invited player first.
    leaveEverything(c.playerId, "participantLeft");
    // Joining comes after leaving: the other way round, leaveEverything could find the room just
    // joined and end it.
    connectRoom(store_.joinRoom(room->roomId, c.playerId));
}

// Expects a room with all its members. The list is completed in a first pass, so that every member
// receives the same full one and differs only in "you".
void Hub::connectRoom(const Room& room) {
    json participants = json::array();
    for (const RoomMember& m : room.members) {
        participants.push_back(participantJson(m));
        for (const RoomMember& other : room.members)
            store_.addAcquaintance(m.playerId, other.playerId);
    }
    for (const RoomMember& m : room.members) {
        deliverToPlayer(m.playerId, {{"type", "roomConnected"},
                                     {"roomId", room.roomId},
                                     {"variant", room.variant},
                                     {"you", m.participantId},
                                     {"participants", participants}});
    }
}

void Hub::leaveRoom(SessionId s, Conn& c) {
    // Asked before leaving, since the room is gone afterwards. A player who was only queued, or
    // nowhere, still gets leftRoom, without a roomId.
    const auto room = store_.roomOf(c.playerId);
    leaveEverything(c.playerId, "participantLeft");
    json reply = {{"type", "leftRoom"}};
    if (room) reply["roomId"] = *room;
    out_.deliver(s, reply);
}

// The one way out of a queue or room, harmless for a player in neither. The reason chooses the
// message the other member gets: "participantLeft" for a choice, "peersDisconnected" for a lost or
// replaced connection.
void Hub::leaveEverything(const std::string& playerId, const char* why) {
    store_.dequeue(playerId);
    if (auto roomId = store_.roomOf(playerId))
        if (auto room = store_.room(*roomId)) endRoom(*room, playerId, why);
}

void Hub::withdrawInvitation(const Invitation& inv) {
    store_.removeInvitation(inv.invitationId);
    deliverToPlayer(inv.toPlayer, {{"type", "invitationRemoved"}, {"invitationId", inv.invitationId}});
}

// Ends the room for everyone, not just the leaver. A challenge still unanswered has one member and
// an open invitation, so the invited player is told that it is withdrawn; in a connected room the
// other member is told who went. The room is removed last, after the messages that describe it are
// built.
void Hub::endRoom(const Room& room, const std::string& leaver, const char* why) {
    if (!room.invitationId.empty())
        if (auto inv = store_.invitation(room.invitationId)) withdrawInvitation(*inv);
    const RoomMember* gone = nullptr;
    for (const RoomMember& m : room.members)
        if (m.playerId == leaver) gone = &m;
    for (const RoomMember& m : room.members) {
        if (m.playerId == leaver || !gone) continue;
        if (std::string(why) == "participantLeft")
            deliverToPlayer(m.playerId, {{"type", "participantLeft"},
                                         {"roomId", room.roomId},
                                         {"participant", participantJson(*gone)}});
        else
            deliverToPlayer(m.playerId, {{"type", "peersDisconnected"},
                                         {"roomId", room.roomId},
                                         {"participantIds", json::array({gone->participantId})}});
    }
    store_.removeRoom(room.roomId);
}

// Nothing is kept for a player without a session: the message is simply not sent.
void Hub::deliverToPlayer(const std::string& playerId, const json& message, bool droppable) {
    if (auto s = store_.sessionOf(playerId)) out_.deliver(*s, message, droppable);
}

void Hub::send(SessionId s, Conn& c, const json& req) {
    const json* to = field(req, "to");
    const json* reliable = field(req, "reliable");
    const json* data = field(req, "data");
    if (!to || !to->is_string() || !reliable || !reliable->is_boolean() || !data || !data->is_string()) {
        error(s, req, "bad_request",
              "\"send\" takes \"to\" (a participant), \"reliable\" and \"data\" (base64)");
        return;
    }
    const std::string& text = data->get_ref<const std::string&>();
    // Decoded only to check the form and the size of the payload; the text itself is passed on
    // unchanged.
    const auto bytes = online::fromBase64(text);
    if (!bytes) {
        error(s, req, "bad_request", "\"data\" is not base64");
        return;
    }
    if (bytes->size() > online::maxPayloadBytes) {
        error(s, req, "too_large",
              "a payload is at most " + std::to_string(online::maxPayloadBytes) + " bytes");
        return;
    }
    const auto roomId = store_.roomOf(c.playerId);
    const auto room = roomId ? store_.room(*roomId) : std::nullopt;
    if (!room || !room->connected) {
        error(s, req, "not_in_room", "you are in no connected room");
        return;
    }
    // Both point into the local room, which must outlive them. The target is looked for among this
    // room's members only, so a participant of another room cannot be reached.
    const RoomMember *self = nullptr, *target = nullptr;
    for (const RoomMember& m : room->members) {
        if (m.playerId == c.playerId) self = &m;
        if (m.participantId == to->get_ref<const std::string&>()) target = &m;
    }
    if (!self || !target || target == self) {
        error(s, req, "not_in_room", "\"to\" is not the other participant of your room");
        return;
    }
    // The sender's identifier comes from the room and not from the request, so a client cannot
    // speak as someone else. An unreliable message is marked droppable for the outbox.
    deliverToPlayer(target->playerId,
                    {{"type", "message"},
                     {"roomId", room->roomId},
                     {"from", self->participantId},
                     {"reliable", reliable->get<bool>()},
                     {"data", text}},
                    !reliable->get<bool>());
}

} // namespace kestrune::server
