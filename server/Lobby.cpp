// Requests, checks and the events they cause.
#include "Lobby.hpp"

#include "Crypto.hpp"
#include "services/OnlineProtocol.hpp"

#include <algorithm>
#include <sstream>

namespace kestrune::server {

using nlohmann::json;

namespace {
// Upper bound that variantProblem accepts, inclusive. It fits in an int, so the cast there from
// long long loses nothing.
constexpr int highestVariant = 1000000;

// Accepts exactly 64 lowercase hex digits; uppercase is refused, so a token has one spelling and
// therefore one hash to look it up by.
bool isHexToken(const std::string& t) {
    return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Returns a pointer into `req`, or null when the key is absent, so a test for presence and a read
// need one lookup. The pointer lasts no longer than `req` itself and says nothing about the
// value's type; callers check that before reading.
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

// A member of a flat JSON object: a key and a string's text, or the text of a literal or a whole number.
struct Member {
    // Views into the parsed text, not copies: a Member must not outlive the text given to
    // flatObject. `value` excludes the quotes of a string, and `string` keeps "true" in quotes
    // apart from the literal true.
    std::string_view key, value;
    bool string = false;
};

// A JSON object of plain members only, as every client writes a relayed message: keys and strings without
// escapes or control characters, true, false or whole numbers, no spaces. Its members, or nothing when the
// text is anything else (which then takes the full parser's way).
bool flatObject(std::string_view text, Member* out, std::size_t max, std::size_t& count) {
    // `count` and `out` may hold part of an object when the answer is false, so callers use them
    // only after true. For {"a":"x","b":true} the result is count 2, with `string` set for the
    // first member and clear for the second.
    count = 0;
    std::size_t i = 0;
    // Reads one quoted string at `i` and leaves `i` just behind its closing quote. A backslash
    // ends the attempt, because the view would then differ from the decoded text.
    auto plainString = [&](std::string_view& into) {
        if (i >= text.size() || text[i] != '"') return false;
        const std::size_t start = ++i;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') {
                into = text.substr(start, i - start);
                ++i;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            ++i;
        }
        return false;
    };
    // Two bytes are the least an object takes, so text[1] below exists. A space before or after
    // the braces already fails here.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    i = 1;
    // An empty object is accepted with count 0, provided nothing follows its closing brace.
    if (text[i] == '}') return i + 1 == text.size();
    for (;;) {
        // Tested before the slot is used, so `out` is never written past `max` entries.
        if (count == max) return false;
        Member& m = out[count++];
        if (!plainString(m.key) || i >= text.size() || text[i++] != ':') return false;
        if (i < text.size() && text[i] == '"') {
            m.string = true;
            if (!plainString(m.value)) return false;
        } else {
            // A value without quotes runs up to the next comma or closing brace. A nested object
            // or array starts with a character that is neither part of true or false nor a digit
            // or minus, so the checks below refuse it.
            const std::size_t start = i;
            while (i < text.size() && text[i] != ',' && text[i] != '}')
                ++i;
            m.value = text.substr(start, i - start);
            m.string = false;
            const bool literal = m.value == "true" || m.value == "false";
            // The emptiness test comes first because value[0] is read afterwards. The limit of 18
            // characters keeps the number within 64 bits. "0" passes, while "07", "-" and "1.5" do
            // not.
            const bool number = !m.value.empty() && m.value.size() <= 18 &&
                                std::all_of(m.value.begin() + (m.value[0] == '-'), m.value.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }) &&
                                m.value != "-" && !(m.value.size() > 1 && m.value[0] == '0');
            if (!literal && !number) return false;
        }
        if (i >= text.size()) return false;
        // The closing brace must be the last byte of the text, so trailing data or a second object
        // fails.
        if (text[i] == '}') return i + 1 == text.size();
        if (text[i++] != ',') return false;
    }
}

// The bytes a text of strict base64 (as online::fromBase64 takes it) stands for, or -1.
long base64Size(std::string_view text) {
    // Base64 comes in groups of four characters. This also ensures that a text which is not empty
    // has at least four, so the look at the last but one character below stays inside it.
    if (text.size() % 4) return -1;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    // The padding is left out of the check, so '=' anywhere else is refused.
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/'))
            return -1;
    }
    // Four characters stand for three bytes, less one per padding sign: "QUI=" gives 4 / 4 * 3 - 1
    // = 2, "QQ==" gives 1, and an empty text gives 0.
    return static_cast<long>(text.size() / 4 * 3 - pad);
}

// Whether a text may go into JSON as it is, between quotes.
bool plainText(std::string_view text) {
    // Quotes, backslashes and control characters are what JSON requires to be escaped. The cast to
    // unsigned keeps bytes of UTF-8 above 0x7f from counting as negative and so as control
    // characters.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// Expired accounts looked at in one tick, so that a tick stays short however many expire at once.
constexpr std::size_t expiryBatch = 1000;
// How often buckets of new accounts that have filled up again are forgotten.
constexpr double signUpPruneSeconds = 60;
} // namespace

Lobby::Lobby(Store& store, Outbox& outbox, LobbyOptions options)
    : store_(store), out_(outbox), options_(std::move(options)) {
    // Every code counted from the start, so that a rate over them is defined before the first refusal.
    for (const char* code : {"malformed",      "too_large",           "rate_limited",   "lookup_rate_limited",
                             "unknown_type",   "unsupported_version", "out_of_order",   "not_signed_in",
                             "unavailable",    "bad_request",         "unknown_token",  "no_such_invitation",
                             "no_such_player", "not_in_room",         "timeout",        "too_many_accounts",
                             "too_many_links", "invite_used",         "invite_expired", "unknown_invite",
                             "inviter_away",   "own_invite"})
        counts_.refused[code] = 0;
}

// The identifier goes into the path unchanged and a slash is put before "avatars", so publicUrl is
// expected without one at its end.
std::string Lobby::avatarUrl(const std::string& playerId) const {
    return options_.publicUrl + "/avatars/" + playerId + ".bmp";
}

// Registers the connection with full buckets and its first deadline, the earlier of the two
// limits. With 10 s for hello and 30 s for signing in, a connection opened at 100 is due at 110;
// `hello` then moves that to 130, which is why openedAt is kept.
void Lobby::opened(ConnectionId connection, const std::string& address, double now) {
    if (now != latest) now_ = std::max(now_, now);
    Conn& c = connections_[connection];
    c.address = address;
    c.requests.tokens = options_.burst;
    c.lookups.tokens = options_.lookupsBurst;
    c.openedAt = now_;
    setDeadline(connection, c, now_ + std::min(options_.helloSeconds, options_.signInSeconds));
}

// Forgets the connection first and tells the store second, so callbacks that arrive later find no
// connection and deliver nothing to it. Closing an unknown connection does nothing.
void Lobby::closed(ConnectionId connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    // The entry in deadlines_ has to go while the Conn still holds its time, since that time is
    // part of the entry's key.
    setDeadline(connection, it->second, 0);
    // A copy, because the Conn it comes from is erased before the store is called.
    const std::string player = it->second.playerId;
    // What it sent and is not handled yet is dropped; a store call under way is answered to nobody.
    connections_.erase(it);
    if (player.empty()) return;
    // The flag true gives up the sign-in along with any room, as in signOut; leaveRoom passes
    // false and stays signed in. The other members hear "peersDisconnected", the wording for a
    // connection lost rather than a room left.
    store_.leave(player, here(connection), true, now_, [this](Reply r) { endRooms(r, "peersDisconnected"); });
}

// Null when the connection is gone. Store callbacks hold the identifier and look the Conn up here
// again, because the connection can close between the call and its answer.
Lobby::Conn* Lobby::conn(ConnectionId s) {
    auto it = connections_.find(s);
    return it == connections_.end() ? nullptr : &it->second;
}

// Ends the store call under way and works through what queued up behind it. A handler that sets
// `busy` must reach this on each path of its callback, or the connection's later requests wait
// without end.
void Lobby::finish(ConnectionId s) {
    Conn* c = conn(s);
    if (!c) return;
    c->busy = false;
    // Handling a queued request may start another store call, which sets `busy` again and stops
    // the loop; the rest then waits for that call's own finish. This keeps a connection's requests
    // in the order they came.
    while (!c->busy && !c->pending.empty()) {
        // Moved out and removed before it is handled, so a nested finish does not see the same
        // request again.
        std::optional<std::string> next = std::move(c->pending.front());
        c->pending.erase(c->pending.begin());
        // An emptied queue gives its memory back, so a connection that was busy once does not keep
        // the buffer while idle.
        if (c->pending.empty()) c->pending.shrink_to_fit();
        handleNext(s, *c, next);
        // Looked up again because handling the request may have ended the connection, which would
        // leave the old pointer dangling.
        c = conn(s);
        if (!c) return;
    }
}

// An empty optional stands for a binary frame. It went through the queue like a text, so its
// refusal comes in turn with the answers to the requests around it.
void Lobby::handleNext(ConnectionId s, Conn& c, const std::optional<std::string>& text) {
    if (text)
        handleText(s, c, *text);
    else
        error(s, json(), "malformed", "requests are text frames of JSON");
}

// Keeps c.deadline and the ordered set deadlines_ in step; a deadline changed elsewhere would
// leave a stale pair behind. Zero means no deadline, so passing 0 just removes the old one.
void Lobby::setDeadline(ConnectionId s, Conn& c, double at) {
    if (c.deadline) deadlines_.erase({c.deadline, s});
    c.deadline = at;
    if (at) deadlines_.insert({at, s});
}

// Periodic work: closes connections that are overdue, then lets the store expire accounts and
// settle reports, then trims the sign-up buckets. The clock moves forward only, even if a caller
// hands in an earlier time.
void Lobby::tick(double now) {
    now_ = std::max(now_, now);
    // The set is ordered by time, so the loop stops at the first deadline still ahead and does not
    // visit the other connections.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now_) {
        const ConnectionId s = deadlines_.begin()->second;
        // Removed before anything is sent or closed, so the loop makes progress whatever follows.
        // c.deadline is set to 0 below to match, or a later setDeadline would look for a pair that
        // is gone.
        deadlines_.erase(deadlines_.begin());
        auto it = connections_.find(s);
        if (it == connections_.end()) continue;
        Conn& c = it->second;
        c.deadline = 0;
        const json none;
        // One deadline serves both waits: without a hello it was the first one, otherwise the
        // sign-in's. The error goes out ahead of the close so that the client learns the reason.
        if (!c.greeted) {
            error(s, none, "timeout", "no \"hello\" within " + seconds(options_.helloSeconds));
            out_.close(s, "no hello in time");
        } else {
            error(s, none, "timeout", "not signed in within " + seconds(options_.signInSeconds));
            out_.close(s, "not signed in in time");
        }
    }
    // Nobody waits for these two calls, so their replies are dropped. Accounts beyond the batch
    // are left for the following ticks.
    store_.expire(now_, options_.accountUnusedSeconds, expiryBatch, [](Reply) {});
    // Works in calendar time, and the first argument is the cutoff: with a wait of 60 s, a call at
    // 1000 passes 940 and 1000.
    store_.settleReports(calendar() - options_.reportWaitSeconds, calendar(), [](Reply) {});
    if (now_ - lastSignUpPrune_ >= signUpPruneSeconds) {
        lastSignUpPrune_ = now_;
        const double perSecond = options_.accountsPerHour / 3600;
        // A bucket that would be full by now equals the fresh one `signIn` creates for an unknown
        // address, so dropping it changes no decision. At 5 accounts an hour, a bucket left with 4
        // tokens is full again after 720 s.
        std::erase_if(signUps_, [&](const auto& entry) {
            const Bucket& b = entry.second;
            return b.tokens + (now_ - b.last) * perSecond >= options_.accountsPerHour;
        });
    }
}

// Token bucket: time refills it up to `burst`, and a request takes one token. At 2 per second and
// a burst of 5, 0.5 tokens become 2.5 after a second, and the request leaves 1.5.
bool Lobby::Bucket::take(double now, double perSecond, double burst) {
    // Before the first use `last` holds no real time, so nothing is refilled then and the tokens
    // set at the start count as they are.
    if (seen) tokens = std::min(burst, tokens + (now - last) * perSecond);
    seen = true;
    // Moved on even when the request is refused, because the time up to now has already been
    // turned into tokens and must not be credited twice.
    last = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// Presence and search draw on one bucket of their own, on top of the general one in
// refuseOverRate. On false the error has been sent already, so the caller just returns; it must
// not have set `busy` yet.
bool Lobby::allowLookup(ConnectionId s, Conn& c, const json& req) {
    if (c.lookups.take(now_, options_.lookupsPerSecond, options_.lookupsBurst)) return true;
    std::ostringstream why;
    why << "presence and search are answered " << options_.lookupsPerSecond << " times a second (bursts of "
        << options_.lookupsBurst << "); this one was not answered";
    error(s, req, "lookup_rate_limited", why.str());
    return false;
}

// Counts the refusal and sends it. The request's "id" is echoed so that the client can match the
// two; `req` may be null when the request was not read, and then the answer carries none.
void Lobby::error(ConnectionId s, const json& req, const std::string& code, const std::string& message) {
    ++counts_.refused[code];
    json e = {{"type", "error"}, {"code", code}, {"message", message}};
    if (req.is_object())
        if (const json* id = field(req, "id")) e["id"] = *id;
    out_.deliver(s, e);
}

// Refusal in the shape a client waiting for a room expects. It is counted under the same codes as
// `error`, but carries no "id".
void Lobby::roomFailed(ConnectionId s, const std::string& code, const std::string& message) {
    ++counts_.refused[code];
    out_.deliver(s, {{"type", "roomFailed"}, {"code", code}, {"message", message}});
}

// Nothing when the request may proceed, otherwise the seconds until one whole token is there. With
// 0.25 tokens left and 5 per second, that is 0.75 / 5 = 0.15 s. The text has not been parsed at
// this point, so the error has no "id".
std::optional<double> Lobby::refuseOverRate(ConnectionId s, Conn& c, double now) {
    now_ = std::max(now_, now);
    if (c.requests.take(now, options_.perSecond, options_.burst)) return std::nullopt;
    error(s, json(), "rate_limited", "too many requests; this one was not read");
    return (1 - c.requests.tokens) / options_.perSecond;
}

// Binary frames are refused as malformed, yet they pay the same token and take the same place in
// the queue as texts. The result is the wait in seconds after a refusal over the rate, and 0
// otherwise, also for an unknown connection.
double Lobby::receivedBinary(ConnectionId connection, double now) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return 0;
    Conn& c = it->second;
    if (auto wait = refuseOverRate(connection, c, now)) return *wait;
    if (c.busy && c.pending.size() < options_.pendingRequests)
        c.pending.emplace_back(std::nullopt);
    else if (c.busy)
        error(connection, json(), "rate_limited",
              "too many requests wait for an answer; this one was not read");
    else
        handleNext(connection, c, std::nullopt);
    return 0;
}

// Takes in one text frame: it is handled at once, or queued while a store call of this connection
// is under way. A full queue refuses the request but still returns 0, since that wait depends on
// the store and not on the rate.
double Lobby::received(ConnectionId connection, std::string_view text, double now) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return 0;
    Conn& c = it->second;
    if (auto wait = refuseOverRate(connection, c, now)) return *wait;
    // The queue needs its own copy, because the caller's text is only a view. The direct way below
    // works on the view and saves that copy.
    if (c.busy && c.pending.size() < options_.pendingRequests)
        c.pending.emplace_back(std::string(text));
    else if (c.busy)
        error(connection, json(), "rate_limited",
              "too many requests wait for an answer; this one was not read");
    else
        handleText(connection, c, text);
    return 0;
}

void Lobby::handleText(ConnectionId connection, Conn& c, std::string_view text) {
    // The short way for relayed messages comes first and answers true only when it has dealt with
    // the text. On false it has counted and sent nothing, so the full way starts from scratch.
    if (relayed(c, text)) return;
    const json none;
    // Checked before parsing, so an oversized text costs no JSON tree.
    if (text.size() > online::maxRequestBytes) {
        error(connection, none, "too_large",
              "a request is at most " + std::to_string(online::maxRequestBytes) + " bytes");
        return;
    }
    // The false switches exceptions off: bad input yields a discarded value, tested next, instead
    // of a throw through the caller.
    json req = json::parse(text, nullptr, false);
    if (req.is_discarded()) {
        error(connection, none, "malformed", "the request is not JSON");
        return;
    }
    if (!req.is_object()) {
        error(connection, none, "malformed", "the request is not a JSON object");
        return;
    }
    // The "id" is checked ahead of the other fields because each later error or reply may echo it;
    // this limits what a client can have sent back to it.
    if (const json* id = field(req, "id")) {
        const bool fine =
            id->is_number_integer() || (id->is_string() && id->get_ref<const std::string&>().size() <= 64);
        if (!fine) {
            // Removed so that `error`, which copies "id" from the request, does not echo the very
            // value it refuses.
            req.erase("id");
            error(connection, req, "malformed", "\"id\" is an integer or a text of at most 64 bytes");
            return;
        }
    }
    const json* type = field(req, "type");
    if (!type || !type->is_string()) {
        error(connection, req, "malformed", "the request has no \"type\" text");
        return;
    }
    handle(connection, c, req);
}

// Every request type, in the order the metrics count them. A type not here is refused, never relayed.
const Lobby::RequestKind Lobby::requestKinds[LobbyCounts::requestTypes] = {
    {"hello", RequestKind::Needs::nothing, &Lobby::hello},
    {"signIn", RequestKind::Needs::hello, &Lobby::signIn},
    {"deleteAccount", RequestKind::Needs::hello, &Lobby::deleteAccount},
    {"signOut", RequestKind::Needs::signIn, &Lobby::signOut},
    {"presence", RequestKind::Needs::signIn, &Lobby::presence},
    {"search", RequestKind::Needs::signIn, &Lobby::search},
    {"quickMatch", RequestKind::Needs::signIn, &Lobby::quickMatch},
    {"challenge", RequestKind::Needs::signIn, &Lobby::challenge},
    {"accept", RequestKind::Needs::signIn, &Lobby::accept},
    {"decline", RequestKind::Needs::signIn, &Lobby::decline},
    {"leaveRoom", RequestKind::Needs::signIn, &Lobby::leaveRoom},
    {"send", RequestKind::Needs::signIn, &Lobby::send},
    {"matchEnd", RequestKind::Needs::signIn, &Lobby::matchEnd},
    {"records", RequestKind::Needs::signIn, &Lobby::records},
    {"inviteLink", RequestKind::Needs::signIn, &Lobby::inviteLink},
    {"redeemInvite", RequestKind::Needs::signIn, &Lobby::redeemInvite},
};

// `i` indexes the table above and is not checked; it must be below LobbyCounts::requestTypes.
const char* Lobby::requestType(std::size_t i) {
    return requestKinds[i].type;
}

// Finds the request in the table, checks what it needs and calls its handler. handleText has made
// sure that "type" is a text, which the unchecked read here relies on.
void Lobby::handle(ConnectionId s, Conn& c, const json& req) {
    const std::string& type = req["type"].get_ref<const std::string&>();
    const RequestKind* kind = std::find_if(std::begin(requestKinds), std::end(requestKinds),
                                           [&](const RequestKind& k) { return type == k.type; });
    // For an unknown type the index is one past the table, so counts_.requests needs one slot more
    // than there are request types. Requests are counted before the checks below, so refused ones
    // are included.
    ++counts_.requests[static_cast<std::size_t>(kind - std::begin(requestKinds))];
    if (kind == std::end(requestKinds)) {
        error(s, req, "unknown_type", "there is no request \"" + type + "\"");
        return;
    }
    // The missing hello is reported ahead of the missing sign-in, so a client is told the first
    // step it left out.
    if (kind->needs != RequestKind::Needs::nothing && !c.greeted) {
        error(s, req, "out_of_order", "the first request is \"hello\" with the protocol version");
        return;
    }
    // An empty playerId is how a connection that is not signed in is marked, throughout this
    // class.
    if (kind->needs == RequestKind::Needs::signIn && c.playerId.empty()) {
        error(s, req, "not_signed_in", "\"" + type + "\" needs a signed-in player");
        return;
    }
    (this->*kind->answer)(s, c, req);
}

// Settles the protocol version, once per connection. A version out of range ends the connection,
// whereas a second hello is just refused.
void Lobby::hello(ConnectionId s, Conn& c, const json& req) {
    if (c.greeted) {
        error(s, req, "out_of_order", "\"hello\" comes once");
        return;
    }
    const json* v = field(req, "version");
    // The order matters: the type test precedes get, which would throw on a text. Both ends of the
    // range are accepted.
    if (!v || !v->is_number_integer() || v->get<long long>() < online::oldestProtocolVersion ||
        v->get<long long>() > online::protocolVersion) {
        error(s, req, "unsupported_version",
              "this server speaks protocol versions " + std::to_string(online::oldestProtocolVersion) +
                  " to " + std::to_string(online::protocolVersion));
        out_.close(s, "unsupported protocol version");
        return;
    }
    c.greeted = true;
    // Kept because later behaviour depends on it: redeemInvite treats versions from 3 on
    // differently.
    c.version = static_cast<int>(v->get<long long>());
    // Counted from the opening and not from now, so a late hello does not lengthen the time left
    // to sign in.
    setDeadline(s, c, c.openedAt + options_.signInSeconds);
    out_.deliver(s, {{"type", "welcome"}, {"version", *v}, {"server", "kestrune-server"}});
}

// A player the reply does not describe gets an empty name rather than failing the whole message.
json Lobby::playerJson(const Reply& r, const std::string& playerId) const {
    auto it = r.players.find(playerId);
    return {{"playerId", playerId},
            {"name", it == r.players.end() ? std::string() : it->second.name},
            {"imageUrl", avatarUrl(playerId)}};
}

// The same player as seen within a room, where messages are addressed by participantId instead of
// playerId.
json Lobby::participantJson(const Reply& r, const RoomMember& m) const {
    json p = playerJson(r, m.playerId);
    p["participantId"] = m.participantId;
    return p;
}

void Lobby::unavailable(ConnectionId s, const json& req) {
    error(s, req, "unavailable",
          "the game's servers cannot reach their player base just now; try again soon");
}

// A reply that says the player is not signed in on this connection any more: it was signed in elsewhere,
// and the note that says so is on its way.
namespace {
// The two outcomes in which the store did nothing for the player. Callers test this before they
// touch the reply's rooms or invitations, then tell the two apart for the error text.
bool refusedForState(const Reply& r) {
    return r.status == Reply::Status::notHeld || r.status == Reply::Status::unavailable;
}
} // namespace

// Signs in with a new name, which creates an account and a token, or with a token from before. The
// checks run here; the store decides in the callback, and only there is the connection marked as
// signed in.
void Lobby::signIn(ConnectionId s, Conn& c, const json& req) {
    if (!c.playerId.empty()) {
        error(s, req, "out_of_order", "already signed in; sign out first");
        return;
    }
    const json* name = field(req, "name");
    const json* token = field(req, "token");
    // The two sides are equal when both fields are present or both are missing, so this refuses
    // everything but exactly one of them.
    if ((name != nullptr) == (token != nullptr)) {
        error(s, req, "bad_request", "\"signIn\" takes either \"name\" (the first time) or \"token\"");
        return;
    }
    std::optional<std::string> newName;
    std::string newTokenText, tokenHash;
    if (name) {
        if (!name->is_string()) {
            error(s, req, "bad_request", "\"name\" is a text");
            return;
        }
        const std::string& n = name->get_ref<const std::string&>();
        // The name is judged before the address's bucket is touched, so a mistyped name does not
        // use up one of the hour's accounts.
        if (std::string why = online::displayNameProblem(n); !why.empty()) {
            error(s, req, "bad_request", why);
            return;
        }
        // Buckets belong to the address and not to the connection, so reconnecting does not refill
        // them. An unknown address starts with a full hour's allowance.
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
        newName = n;
        // The plain token stays in this process and goes to the client once, in the reply; the
        // store receives its hash. Signing in later hashes the presented token the same way and so
        // arrives at the same value.
        newTokenText = newToken();
        tokenHash = sha256Hex(newTokenText);
    } else {
        if (!token->is_string() || !isHexToken(token->get_ref<const std::string&>())) {
            error(s, req, "bad_request", "\"token\" is the 64 hex digits the first sign-in gave");
            return;
        }
        tokenHash = sha256Hex(token->get_ref<const std::string&>());
    }
    // Only the "id" is carried into the callback, not the whole request, which may hold the
    // player's token.
    json id = req.contains("id") ? req["id"] : json();
    // Set before the call, because the callback may clear it again through finish; from here on,
    // further requests of this connection queue up.
    c.busy = true;
    store_.signIn(newName, tokenHash, here(s), now_, [this, s, id, newTokenText](Reply r) {
        const json asked = id.is_null() ? json::object() : json{{"id", id}};
        if (r.status == Reply::Status::unavailable) {
            unavailable(s, asked);
            return finish(s);
        }
        if (r.status == Reply::Status::unknownToken) {
            error(s, asked, "unknown_token", "no account has this token");
            return finish(s);
        }
        const std::string player = r.account->playerId;
        // The same player signed in on another connection: that one is signed out, its room ended.
        endRooms(r, "peersDisconnected");
        // Tells the earlier connection, on whichever node it is, to sign out. This and the ended
        // rooms come before the look at this connection, since the store has made the change even
        // if the new connection is gone.
        if (r.previous) route(*r.previous, {{"elsewhere", player}});
        Conn* c = conn(s);
        // The store holds the player as signed in on a connection that no longer exists, and
        // `closed` could not undo that because playerId was still empty then. So the leave is made
        // up for here.
        if (!c) {
            // Gone while the store signed it in.
            store_.leave(player, here(s), true, now_,
                         [this](Reply gone) { endRooms(gone, "peersDisconnected"); });
            return;
        }
        // Set before anything is delivered or finish runs, since `arrive` and the queued requests
        // go by it. The sign-in deadline is lifted along with it.
        c->playerId = player;
        setDeadline(s, *c, 0);
        json reply = playerJson(r, player);
        reply["type"] = "signedIn";
        // Present only for a new account; whoever signs in by token has it already.
        if (!newTokenText.empty()) reply["token"] = newTokenText;
        if (json records = recordsJson(r, player, {}); !records.is_null()) reply["records"] = records;
        if (!id.is_null()) reply["id"] = id;
        out_.deliver(s, reply);
        // Invitations the store returns for the player follow the "signedIn" message, so the
        // client knows who it is before it hears of them.
        for (const Invitation& inv : r.invitations)
            out_.deliver(s, invitationJson(r, inv));
        finish(s);
    });
}

// Gives up the sign-in but keeps the connection, which may sign in again. The request is captured
// by value, because the original is gone by the time the store answers.
void Lobby::signOut(ConnectionId s, Conn& c, const json& req) {
    c.busy = true;
    store_.leave(c.playerId, here(s), true, now_, [this, s, req](Reply r) {
        if (r.status == Reply::Status::unavailable) {
            unavailable(s, req);
            return finish(s);
        }
        endRooms(r, "participantLeft");
        if (Conn* c = conn(s)) {
            // Back to the state after hello. The deadline starts anew from now, so a connection
            // that stays signed out is closed by `tick` like one that never signed in.
            c->playerId.clear();
            c->room.reset();
            c->searching = false;
            setDeadline(s, *c, now_ + options_.signInSeconds);
            out_.deliver(s, {{"type", "signedOut"}, {"reason", "signed out"}});
        }
        finish(s);
    });
}

// The lookup allowance is taken before `busy` is set: a refusal returns at once, with no callback
// to clear the flag.
void Lobby::presence(ConnectionId s, Conn& c, const json& req) {
    if (!allowLookup(s, c, req)) return;
    c.busy = true;
    store_.presence(c.playerId, options_.presencePage, [this, s, req](Reply r) {
        if (r.status == Reply::Status::unavailable) {
            unavailable(s, req);
            return finish(s);
        }
        // A page: the players this one met lately first, then others in the order they came online; never
        // the asker.
        json players = json::array();
        // Sent in the order the store gave, which is the order of the page; sorting here would
        // lose it.
        for (const std::string& p : r.playerIds)
            players.push_back(playerJson(r, p));
        out_.deliver(s, {{"type", "presence"}, {"players", players}, {"online", r.count}});
        finish(s);
    });
}

void Lobby::search(ConnectionId s, Conn& c, const json& req) {
    const json* name = field(req, "name");
    if (!name || !name->is_string()) {
        error(s, req, "bad_request", "\"search\" takes the \"name\" to look for");
        return;
    }
    const std::string& n = name->get_ref<const std::string&>();
    // The text must meet the rules for a display name. This is checked ahead of the allowance, so
    // a bad name costs no lookup token.
    if (std::string why = online::displayNameProblem(n); !why.empty()) {
        error(s, req, "bad_request", why);
        return;
    }
    if (!allowLookup(s, c, req)) return;
    c.busy = true;
    // One more than is shown, since the asker may be among the hits and is skipped. With a limit
    // of 10, 11 hits including the asker leave 10, and 11 without the asker are cut to 10.
    store_.search(n, maxSearchResults + 1, [this, s, req, n, self = c.playerId](Reply r) {
        if (r.status == Reply::Status::unavailable) {
            unavailable(s, req);
            return finish(s);
        }
        json players = json::array();
        for (const std::string& p : r.playerIds) {
            if (p == self || players.size() == maxSearchResults) continue;
            json found = playerJson(r, p);
            auto it = r.players.find(p);
            // Online means the store knows a connection for the player; a player missing from the
            // reply counts as offline.
            found["online"] = it != r.players.end() && it->second.at.has_value();
            players.push_back(found);
        }
        out_.deliver(s, {{"type", "searchResult"}, {"name", n}, {"players", players}});
        finish(s);
    });
}

namespace {
// The variant number of a request, or a refusal's text.
std::string variantProblem(const json& req, int& variant) {
    // An empty text means success, and `variant` is written only then. The range is tested on the
    // long long before the cast, so a large number cannot wrap into a valid one.
    auto it = req.find("variant");
    if (it == req.end() || !it->is_number_integer()) return "\"variant\" is a whole number";
    const long long v = it->get<long long>();
    if (v < 0 || v > highestVariant) return "\"variant\" lies from 0 to " + std::to_string(highestVariant);
    variant = static_cast<int>(v);
    return {};
}

const char* const busyText = "already searching or in a room; leave it first";
const char* const notHeldText = "signed in elsewhere";
} // namespace

// Joins a waiting player or starts to wait. On a match the asker is not answered here: connectRoom
// sends "roomConnected" to both members by the same path.
void Lobby::quickMatch(ConnectionId s, Conn& c, const json& req) {
    int variant = 0;
    if (std::string why = variantProblem(req, variant); !why.empty()) {
        error(s, req, "bad_request", why);
        return;
    }
    c.busy = true;
    store_.quickMatch(c.playerId, here(s), variant, [this, s, req, variant](Reply r) {
        if (r.status == Reply::Status::unavailable)
            unavailable(s, req);
        else if (r.status == Reply::Status::notHeld)
            error(s, req, "not_signed_in", notHeldText);
        else if (r.status == Reply::Status::busy)
            error(s, req, "out_of_order", busyText);
        else if (r.status == Reply::Status::waiting) {
            // Only the counting flag for `searching` changes here; the search itself is in the
            // store. The flag is cleared when a room connects or ends, or when the player leaves
            // or signs out.
            if (Conn* c = conn(s)) c->searching = true;
            out_.deliver(s, {{"type", "roomProgress"}, {"percent", 20}, {"variant", variant}});
        } else
            connectRoom(r);
        finish(s);
    });
}

// Checks the fields and leaves the rest to challengeOf, which redeemInvite uses as well.
void Lobby::challenge(ConnectionId s, Conn& c, const json& req) {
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
    challengeOf(s, c, req, to->get<std::string>(), variant, false);
}

void Lobby::challengeOf(ConnectionId s, Conn& c, const json& req, const std::string& invitee, int variant,
                        bool link) {
    // Already set when redeemInvite calls from its own callback; the callback below then ends both
    // steps with a single finish.
    c.busy = true;
    store_.challenge(c.playerId, here(s), invitee, variant, [this, s, req, variant, invitee, link](Reply r) {
        using St = Reply::Status;
        if (refusedForState(r)) {
            if (r.status == St::unavailable)
                unavailable(s, req);
            else
                error(s, req, "not_signed_in", notHeldText);
        } else if (r.status == St::busy) {
            error(s, req, "out_of_order", busyText);
        } else if (r.status == St::self) {
            roomFailed(s, "bad_request", "a player cannot challenge itself");
        } else if (r.status == St::noSuchPlayer) {
            roomFailed(s, "no_such_player", "there is no player " + invitee);
        } else {
            // The inviter waits in a room that is not connected yet, so c->room stays empty and
            // `send` is refused until the invitee accepts.
            if (Conn* c = conn(s)) c->searching = true;
            out_.deliver(s, {{"type", "roomProgress"},
                             {"percent", 20},
                             {"variant", variant},
                             {"roomId", r.room->roomId},
                             {"invitationId", r.invitation->invitationId}});
            // The invitee gets this at once if it is connected; deliverToPlayer drops it
            // otherwise. The mark "link" tells the maker of a link that the challenge comes from
            // it.
            json invitation = invitationJson(r, *r.invitation);
            if (link) invitation["link"] = true;
            deliverToPlayer(r, invitee, invitation);
        }
        finish(s);
    });
}

// Built from a reply that has to describe the inviter, or the name stays empty. The mark "link" is
// added by the callers that need it.
json Lobby::invitationJson(const Reply& r, const Invitation& inv) const {
    return {{"type", "invitation"},
            {"invitationId", inv.invitationId},
            {"variant", inv.variant},
            {"from", playerJson(r, inv.fromPlayer)}};
}

// Accepting and declining share one path, told apart by `accept`. The checks run in a fixed order:
// store trouble, unknown invitation, decline, inviter gone, and only then the connected room.
void Lobby::answer(ConnectionId s, Conn& c, const json& req, bool accept) {
    const json* id = field(req, "invitationId");
    if (!id || !id->is_string()) {
        error(s, req, "bad_request", "\"invitationId\" is the invitation's identifier");
        return;
    }
    const std::string invitationId = id->get<std::string>();
    c.busy = true;
    store_.answer(c.playerId, here(s), invitationId, accept,
                  [this, s, req, accept, invitationId, self = c.playerId](Reply r) {
                      using St = Reply::Status;
                      if (refusedForState(r)) {
                          if (r.status == St::unavailable)
                              unavailable(s, req);
                          else
                              error(s, req, "not_signed_in", notHeldText);
                          return finish(s);
                      }
                      if (r.status == St::noSuchInvitation) {
                          const std::string why = "no invitation " + invitationId + " waits for you";
                          // Who accepts is waiting for a room and hears "roomFailed"; who declines
                          // gets a plain error with the request's "id".
                          if (accept)
                              roomFailed(s, "no_such_invitation", why);
                          else
                              error(s, req, "no_such_invitation", why);
                          return finish(s);
                      }
                      if (!accept) {
                          if (r.room) {
                              // The inviter hears that its friend is not coming, as the other member leaving.
                              json participant = playerJson(r, self);
                              // Empty because this message is built from the declining player and
                              // not from a room member, so there is no participant to name.
                              participant["participantId"] = "";
                              deliverToPlayer(r, r.invitation->fromPlayer,
                                              {{"type", "participantLeft"},
                                               {"roomId", r.room->roomId},
                                               {"participant", participant}});
                          }
                          out_.deliver(s, {{"type", "declined"}, {"invitationId", invitationId}});
                          return finish(s);
                      }
                      // Comes after the decline, so declining works the same whether the inviter
                      // is still there or not.
                      if (r.status == St::inviterLeft) {
                          roomFailed(s, "no_such_invitation", "the inviter has left");
                          return finish(s);
                      }
                      // Accepting ended any search or room of the invited player first.
                      endRooms(r, "participantLeft");
                      // Has to happen before connectRoom: for a connection on this node that call
                      // sets c->room through `arrive` at once, and a reset afterwards would throw
                      // the new room away.
                      if (Conn* c = conn(s)) {
                          c->room.reset();
                          c->searching = false;
                      }
                      connectRoom(r);
                      finish(s);
                  });
}

// Tells each member of a complete room about it. The list of participants is the same for all, and
// "you" says which of them the receiver is.
void Lobby::connectRoom(const Reply& r) {
    const Room& room = *r.room;
    json participants = json::array();
    for (const RoomMember& m : room.members)
        participants.push_back(participantJson(r, m));
    for (const RoomMember& m : room.members) {
        // The route to the other member, kept beside the message and not in it: arriveConnected
        // stores it for `send`, and the client does not see node or session. It stays null when
        // the other has no connection, and then no room is stored.
        json peer;
        for (const RoomMember& other : room.members) {
            if (other.playerId == m.playerId) continue;
            auto it = r.players.find(other.playerId);
            if (it == r.players.end() || !it->second.at) continue;
            peer = {{"room", room.roomId},         {"self", m.participantId},
                    {"id", other.participantId},   {"player", other.playerId},
                    {"node", it->second.at->node}, {"session", it->second.at->connection}};
        }
        json connected = {{"type", "roomConnected"},
                          {"roomId", room.roomId},
                          {"variant", room.variant},
                          {"you", m.participantId},
                          {"participants", participants}};
        for (const RoomMember& other : room.members)
            if (other.playerId != m.playerId)
                if (json records = recordsJson(r, m.playerId, other.playerId); !records.is_null())
                    connected["records"] = records;
        // Not droppable, since a client that missed it would not know it is in a room.
        deliverToPlayer(r, m.playerId, connected, false, peer);
    }
}

// Ends a search, a waiting or a connected room but keeps the sign-in. Without a room it still
// answers "leftRoom", just without a "roomId".
void Lobby::leaveRoom(ConnectionId s, Conn& c, const json& req) {
    c.busy = true;
    store_.leave(c.playerId, here(s), false, now_, [this, s, req](Reply r) {
        if (refusedForState(r)) {
            if (r.status == Reply::Status::unavailable)
                unavailable(s, req);
            else
                error(s, req, "not_signed_in", notHeldText);
            return finish(s);
        }
        endRooms(r, "participantLeft");
        // The leaver's own state is reset here because endRooms informs the remaining members and
        // skips the leaver.
        if (Conn* c = conn(s)) {
            c->room.reset();
            c->searching = false;
        }
        json reply = {{"type", "leftRoom"}};
        if (r.leftRoom) reply["roomId"] = *r.leftRoom;
        out_.deliver(s, reply);
        finish(s);
    });
}

// Passes on what the store ended: a withdrawn invitation goes to its invitee, and the remaining
// members learn who is gone. `why` picks the message, "participantLeft" for a room left on purpose
// and the other for a lost connection.
void Lobby::endRooms(const Reply& r, const char* why) {
    for (const Ended& e : r.ended) {
        if (e.withdrawn)
            deliverToPlayer(r, e.withdrawn->toPlayer,
                            {{"type", "invitationRemoved"}, {"invitationId", e.withdrawn->invitationId}});
        // Points into the ended room's member list. If the leaver is not in it, nobody can be
        // named and the members are not told.
        const RoomMember* gone = nullptr;
        for (const RoomMember& m : e.room.members)
            if (m.playerId == e.leaver) gone = &m;
        for (const RoomMember& m : e.room.members) {
            if (m.playerId == e.leaver || !gone) continue;
            // Compared as text; comparing the pointers would depend on where the compiler puts
            // equal literals.
            if (std::string(why) == "participantLeft")
                deliverToPlayer(r, m.playerId,
                                {{"type", "participantLeft"},
                                 {"roomId", e.room.roomId},
                                 {"participant", participantJson(r, *gone)}});
            else
                deliverToPlayer(r, m.playerId,
                                {{"type", "peersDisconnected"},
                                 {"roomId", e.room.roomId},
                                 {"participantIds", json::array({gone->participantId})}});
        }
    }
}

// Wraps a message in an envelope: "p" is the player it is for, "m" the message, "d" marks it as
// droppable and "peer" carries the route for a new room. The receiving side checks "p" again, as
// the connection may have changed hands meanwhile.
void Lobby::deliverToPlayer(const Reply& r, const std::string& playerId, json message, bool droppable,
                            json extra) {
    auto it = r.players.find(playerId);
    // A player without a known connection is skipped silently; the message is not stored for
    // later.
    if (it == r.players.end() || !it->second.at) return;
    json envelope = {{"p", playerId}, {"m", std::move(message)}};
    if (droppable) envelope["d"] = true;
    if (!extra.is_null()) envelope["peer"] = std::move(extra);
    route(*it->second.at, std::move(envelope));
}

void Lobby::route(const Where& at, json envelope) {
    // On the same node the envelope goes straight to `arrive`, with no text in between. Local and
    // remote messages thus pass the same checks.
    if (at.node == options_.node) {
        arrive(at.connection, envelope);
        return;
    }
    if (!remote_) return;
    // The connection is added only for another node, where `arrived` reads it back; locally it is
    // passed as an argument.
    envelope["s"] = at.connection;
    remote_(at, envelope.dump());
}

// Entry for envelopes from other nodes. The quick form is tried first; what cannot be parsed or
// lacks a usable "s" is dropped without an answer.
void Lobby::arrived(std::string_view text) {
    if (arrivedMessage(text)) return;
    const json envelope = json::parse(text, nullptr, false);
    if (!envelope.is_object()) return;
    auto s = envelope.find("s");
    if (s == envelope.end() || !s->is_number_unsigned()) return;
    arrive(s->get<ConnectionId>(), envelope);
}

// Message types that change or depend on the connection's room. The function runs before delivery
// and may stop it by returning false; types not listed, such as "invitation", are delivered as
// they are.
const Lobby::Arrival Lobby::arrivals[] = {
    {"message", &Lobby::arriveInRoom},
    {"roomConnected", &Lobby::arriveConnected},
    {"participantLeft", &Lobby::arriveRoomEnded},
    {"peersDisconnected", &Lobby::arriveRoomEnded},
};

// A message for one of this node's connections: it reaches the connection only while that is signed in as
// the player it is for, and a room's messages only while the connection is in that room.
void Lobby::arrive(ConnectionId s, const json& envelope) {
    Conn* c = conn(s);
    if (!c || c->playerId.empty()) return;
    // Looked at first, because this envelope has neither "p" nor "m" and would fail the checks
    // below.
    if (auto elsewhere = envelope.find("elsewhere"); elsewhere != envelope.end()) {
        // The note may come late, when the connection has signed in as somebody else; that newer
        // sign-in must stand.
        if (*elsewhere != c->playerId) return;
        c->playerId.clear();
        c->room.reset();
        c->searching = false;
        setDeadline(s, *c, now_ + options_.signInSeconds);
        out_.deliver(s, {{"type", "signedOut"}, {"reason", "signed in elsewhere"}});
        return;
    }
    auto p = envelope.find("p");
    auto m = envelope.find("m");
    if (p == envelope.end() || *p != c->playerId || m == envelope.end() || !m->is_object()) return;
    const std::string type = m->value("type", "");
    for (const Arrival& a : arrivals)
        if (type == a.type && !(this->*a.take)(*c, envelope, *m)) return;
    out_.deliver(s, *m, envelope.value("d", false));
}

// Stops messages of a room the connection has left meanwhile, which may still be on their way.
bool Lobby::arriveInRoom(Conn& c, const json&, const json& m) {
    return c.room && c.room->roomId == m.value("roomId", "");
}

bool Lobby::arriveConnected(Conn& c, const json& envelope, const json& m) {
    // The old state goes first, so an envelope without "peer" leaves the connection without a room
    // instead of in the previous one.
    c.room.reset();
    c.searching = false;
    if (auto peer = envelope.find("peer"); peer != envelope.end() && peer->is_object())
        c.room = Conn::Peer{peer->value("room", ""),
                            peer->value("self", ""),
                            peer->value("id", ""),
                            peer->value("player", ""),
                            {peer->value("node", ""), peer->value("session", ConnectionId{0})}};
    keepPlayed(c, m);
    return true;
}

bool Lobby::arriveRoomEnded(Conn& c, const json&, const json& m) {
    // The identifier is compared so that a late note about an earlier room does not end the
    // current one. The client gets the message either way.
    if (c.room && c.room->roomId == m.value("roomId", "")) c.room.reset();
    // The invitee declined, or left before the room connected.
    if (!c.room) c.searching = false;
    return true;
}

// Ends each room whose other member is on another node, as if that member had disconnected; rooms
// within this node go on. The store is told as well, with false, so the players stay signed in.
void Lobby::remoteLost() {
    for (auto& [s, c] : connections_) {
        if (!c.room || c.room->at.node == options_.node) continue;
        // Copied because the reset in the next line destroys the strings they come from.
        const std::string roomId = c.room->roomId, gone = c.room->participant;
        c.room.reset();
        out_.deliver(
            s, {{"type", "peersDisconnected"}, {"roomId", roomId}, {"participantIds", json::array({gone})}});
        store_.leave(c.playerId, here(s), false, now_, [this](Reply r) { endRooms(r, "peersDisconnected"); });
    }
}

// The full way for a relayed message, which also words the refusals. Success is not answered; the
// sender hears something only when the message is refused.
void Lobby::send(ConnectionId s, Conn& c, const json& req) {
    const json* to = field(req, "to");
    const json* reliable = field(req, "reliable");
    const json* data = field(req, "data");
    if (!to || !to->is_string() || !reliable || !reliable->is_boolean() || !data || !data->is_string()) {
        error(s, req, "bad_request",
              "\"send\" takes \"to\" (a participant), \"reliable\" and \"data\" (base64)");
        return;
    }
    const std::string& text = data->get_ref<const std::string&>();
    // Decoded to check it and to know its size; what travels on is the original text, so nothing
    // is encoded again.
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
    if (!c.room) {
        error(s, req, "not_in_room", "you are in no connected room");
        return;
    }
    // A room has one peer here, so "to" must name it. This also refuses a message meant for the
    // participant of an earlier room.
    if (c.room->participant != to->get_ref<const std::string&>()) {
        error(s, req, "not_in_room", "\"to\" is not the other participant of your room");
        return;
    }
    const bool isReliable = reliable->get<bool>();
    json envelope = {{"p", c.room->playerId},
                     {"m",
                      {{"type", "message"},
                       {"roomId", c.room->roomId},
                       {"from", c.room->self},
                       {"reliable", isReliable},
                       {"data", text}}}};
    // Marks the message as one the outbox may drop. The key is left out for reliable messages, and
    // arrivedMessage knows both forms.
    if (!isReliable) envelope["d"] = true;
    ++counts_.relayed;
    counts_.relayedBytes += bytes->size();
    route(c.room->at, std::move(envelope));
}

// A relayed message in the shape every client writes, going where `send` would send it, without building
// JSON: the other participant's message is written from the texts as they are. Anything else, and any
// request `send` would refuse, takes the full way (false).
bool Lobby::relayed(Conn& c, std::string_view text) {
    // Four members are the exact shape: a request with an "id" has five, overruns the array's
    // limit in flatObject and takes the full way.
    Member members[4];
    std::size_t count = 0;
    if (text.size() > online::maxRequestBytes || !flatObject(text, members, 4, count) || count != 4)
        return false;
    const Member *type = nullptr, *to = nullptr, *reliable = nullptr, *data = nullptr;
    for (const Member& m : members) {
        const Member** slot = m.key == "type"       ? &type
                              : m.key == "to"       ? &to
                              : m.key == "reliable" ? &reliable
                              : m.key == "data"     ? &data
                                                    : nullptr;
        // An unknown or repeated key gives up. Four members with four different known keys fill
        // all four slots, so the pointers below are not null.
        if (!slot || *slot) return false;
        *slot = &m;
    }
    if (!type->string || type->value != "send" || !to->string || reliable->string || !data->string)
        return false;
    // The same conditions that `handle` and `send` check. They are left to those to refuse, so the
    // error texts exist in one place.
    if (!c.greeted || c.playerId.empty() || !c.room || c.room->participant != to->value) return false;
    const long bytes = base64Size(data->value);
    if (bytes < 0 || static_cast<std::size_t>(bytes) > online::maxPayloadBytes) return false;
    const Conn::Peer& room = *c.room;
    // These texts are put between quotes unescaped below. The payload needs no such test, since
    // base64 contains none of the characters in question.
    if (!plainText(room.roomId) || !plainText(room.self) || !plainText(room.playerId)) return false;
    const bool isReliable = reliable->value == "true";
    // Looked up once, on the first message relayed this way; the table is constant, so the index
    // stays right.
    static const auto sendIndex = static_cast<std::size_t>(
        std::find_if(std::begin(requestKinds), std::end(requestKinds),
                     [](const RequestKind& k) { return std::string_view(k.type) == "send"; }) -
        std::begin(requestKinds));
    // `handle` is bypassed, so its count is made here. It comes after the last check that can
    // return false, or the full way would count the same request twice.
    ++counts_.requests[sendIndex];
    ++counts_.relayed;
    counts_.relayedBytes += static_cast<std::size_t>(bytes);
    // As json::dump writes it: the keys in order.
    std::string message;
    // Room for the fixed parts, which take at most 67 bytes with "false", so the appends need no
    // second allocation.
    message.reserve(data->value.size() + room.self.size() + room.roomId.size() + 72);
    // Keys in alphabetical order, data, from, reliable, roomId, type, so that both ways yield the
    // same bytes.
    message.append(R"({"data":")").append(data->value).append(R"(","from":")").append(room.self);
    message.append(R"(","reliable":)").append(isReliable ? "true" : "false");
    message.append(R"(,"roomId":")").append(room.roomId).append(R"(","type":"message"})");
    if (room.at.node == options_.node) {
        // What `arrive` checks: the connection is still the player's, in the same room.
        const Conn* peer = conn(room.at.connection);
        // A peer that has gone or changed rooms loses the message, and the answer is still true:
        // it has been dealt with, and the full way would drop it too.
        if (peer && !peer->playerId.empty() && peer->playerId == room.playerId && peer->room &&
            peer->room->roomId == room.roomId)
            out_.deliverText(room.at.connection, std::move(message), !isReliable);
        return true;
    }
    if (!remote_) return true;
    // The order d, m, p, s is what arrivedMessage looks for. A change here without one there sends
    // relayed messages through the full parser.
    std::string envelope = isReliable ? R"({"m":)" : R"({"d":true,"m":)";
    envelope.append(message).append(R"(,"p":")").append(room.playerId).append(R"(","s":)");
    envelope.append(std::to_string(room.at.connection)).append("}");
    remote_(room.at, std::move(envelope));
    return true;
}

// A room's message from another node in the form `relayed` writes it: handed to the connection as the bytes
// it came in, when `arrive` would hand it on. Anything else takes the full way (false).
bool Lobby::arrivedMessage(std::string_view text) {
    bool droppable = false;
    std::size_t at = 0;
    // `at` is the index of the message's opening brace: the longer prefix has 15 characters with
    // the brace last, hence 14, and the shorter one has 6, hence 5.
    if (text.rfind(R"({"d":true,"m":{)", 0) == 0)
        droppable = true, at = 14;
    else if (text.rfind(R"({"m":{)", 0) == 0)
        at = 5;
    else
        return false;
    // The first closing brace ends the message, as it has no nested objects. A brace inside a
    // string cuts it short, and the checks below then send it the full way.
    const std::size_t end = text.find('}', at);
    if (end == std::string_view::npos) return false;
    const std::string_view message = text.substr(at, end + 1 - at), tail = text.substr(end + 1);
    const std::string_view player = R"(,"p":")";
    if (tail.rfind(player, 0) != 0) return false;
    const std::size_t quote = tail.find('"', player.size());
    // The six characters compared end in a colon, so the closing brace at the end lies beyond them
    // and the subtraction for `number` cannot fall below zero.
    if (quote == std::string_view::npos || tail.compare(quote, 6, R"(","s":)") != 0 || tail.back() != '}')
        return false;
    const std::string_view playerId = tail.substr(player.size(), quote - player.size());
    // In ,"p":"ab","s":12} the quote is at 8 and the length is 17, so the number starts at 14 and
    // is 17 - 8 - 7 = 2 characters long.
    const std::string_view number = tail.substr(quote + 6, tail.size() - quote - 7);
    // Eighteen digits always fit an unsigned 64-bit number, so std::stoull below cannot throw for
    // range, nor for an empty or odd text.
    if (number.empty() || number.size() > 18 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    Member members[5];
    std::size_t count = 0;
    // Exactly the five members `relayed` writes; anything with more or fewer is left to the full
    // parser.
    if (!flatObject(message, members, 5, count) || count != 5) return false;
    std::string_view type, roomId;
    for (const Member& m : members) {
        if (m.key == "type" && m.string) type = m.value;
        if (m.key == "roomId" && m.string) roomId = m.value;
    }
    if (type != "message" || roomId.empty()) return false;
    const Conn* c = conn(static_cast<ConnectionId>(std::stoull(std::string(number))));
    // The conditions of `arrive` and arriveInRoom together. True here means dealt with by
    // dropping, since the full way would come to the same result.
    if (!c || c->playerId.empty() || c->playerId != playerId || !c->room || c->room->roomId != roomId)
        return true;
    // The received bytes are passed on as they are, so a relayed message is neither parsed into a
    // tree nor written again on this node.
    out_.deliverText(static_cast<ConnectionId>(std::stoull(std::string(number))), std::string(message),
                     droppable);
    return true;
}

// Connections with a player, counted anew by walking over all of them, so the cost grows with
// their number.
std::size_t Lobby::signedIn() const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                  [](const auto& e) { return !e.second.playerId.empty(); }));
}

std::size_t Lobby::rooms() const {
    // A room with both players here is seen from both.
    std::size_t both = 0, one = 0;
    // A room with a member elsewhere is seen from one connection here, a local one from two. Four
    // connections in local rooms and one in a shared room make 4 / 2 + 1 = 3.
    for (const auto& [s, c] : connections_)
        if (c.room) ++(c.room->at.node == options_.node ? both : one);
    return both / 2 + one;
}

// Includes players who wait for an invitee or for the taker of a link, since those set the same
// flag as a quick match.
std::size_t Lobby::searching() const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                  [](const auto& e) { return e.second.searching; }));
}

// Invitation links.
void Lobby::inviteLink(ConnectionId s, Conn& c, const json& req) {
    int variant = 0;
    if (std::string why = variantProblem(req, variant); !why.empty())
        return error(s, req, "bad_request", why);
    // Optional: a missing "wait" counts as false, while a value of another type is refused rather
    // than read as false.
    const json* wait = field(req, "wait");
    if (wait && !wait->is_boolean()) return error(s, req, "bad_request", "\"wait\" is true or false");
    const bool waits = wait && wait->get<bool>();
    // The code is the link's secret: only its hash is stored, as with tokens.
    std::string code = newToken().substr(0, 32);
    // Calendar times: the servers that share a store share the codes' clock.
    const double expires = calendar() + options_.inviteLinkSeconds;
    c.busy = true;
    // The maker's connection is passed only when the maker waits; without it the link is made and
    // the player's state here stays as it was.
    store_.makeInviteCode(
        c.playerId, sha256Hex(code), variant, calendar(), expires, options_.inviteLinksPerHour,
        waits ? std::optional<Where>(here(s)) : std::nullopt, [this, s, req, variant, code](Reply r) {
            using St = Reply::Status;
            if (r.status == St::unavailable) {
                unavailable(s, req);
            } else if (r.status == St::notHeld) {
                error(s, req, "not_signed_in", notHeldText);
            } else if (r.status == St::busy) {
                error(s, req, "out_of_order", busyText);
            } else if (r.status == St::rateLimited) {
                error(s, req, "too_many_links",
                      "at most " + std::to_string(options_.inviteLinksPerHour) + " invitation links an hour");
            } else {
                json link = {{"type", "inviteLink"},
                             {"code", code},
                             {"variant", variant},
                             {"url", options_.publicUrl + "/?invite=" + code},
                             {"expiresIn", options_.inviteLinkSeconds}};
                // A room in the reply means the maker is waiting. The link is sent first, so the
                // client has it before the progress message that names the same room.
                if (r.room) link["roomId"] = r.room->roomId;
                out_.deliver(s, link);
                // The maker waits for the link's taker as a challenge waits for its invitee.
                if (r.room) {
                    if (Conn* c = conn(s)) c->searching = true;
                    out_.deliver(s, {{"type", "roomProgress"},
                                     {"percent", 20},
                                     {"variant", variant},
                                     {"roomId", r.room->roomId}});
                }
            }
            finish(s);
        });
}

// Takes a link. Depending on the taker's protocol version it ends in an invitation to accept or in
// a challenge to the maker.
void Lobby::redeemInvite(ConnectionId s, Conn& c, const json& req) {
    auto code = req.find("code");
    // The shape inviteLink gives out, 32 lowercase hex digits. The type test comes first, because
    // reading a text from another type would throw.
    if (code == req.end() || !code->is_string() || code->get_ref<const std::string&>().size() != 32 ||
        code->get_ref<const std::string&>().find_first_not_of("0123456789abcdef") != std::string::npos)
        return error(s, req, "bad_request", "\"code\" is the 32 hex digits of an invitation link");
    // Since version 3 the taker joins the maker's waiting room; before, the taker challenged the maker.
    const bool joins = c.version >= 3;
    c.busy = true;
    // Looked up by hash, as it was stored. The taker's identifier goes along only for the joining
    // way; otherwise the store returns the invitation's data and challengeOf does the rest.
    store_.redeemInviteCode(
        sha256Hex(code->get<std::string>()), calendar(),
        joins ? std::optional<std::string>(c.playerId) : std::nullopt, [this, s, req](Reply r) {
            using St = Reply::Status;
            // May be null if the taker closed the connection meanwhile; it is tested before the
            // challenge, the one branch that uses it.
            Conn* c = conn(s);
            if (r.status == St::unavailable) {
                unavailable(s, req);
            } else if (r.status == St::codeUsed) {
                error(s, req, "invite_used", "this invitation link was used already");
            } else if (r.status == St::codeExpired) {
                error(s, req, "invite_expired", "this invitation link has expired");
            } else if (r.status == St::self) {
                error(s, req, "own_invite", "this is your own invitation link");
            } else if (r.status == St::inviterLeft && r.invitation) {
                // Who made it, and whether they are online at all: the taker's game says which.
                const auto maker = r.players.find(r.invitation->fromPlayer);
                const bool online = maker != r.players.end() && maker->second.at.has_value();
                // Written out because it carries more fields than `error` takes. The "id" and the
                // count, which `error` would see to, are therefore done here too.
                json e = {{"type", "error"},
                          {"code", "inviter_away"},
                          {"message", "the link's maker is not waiting for it"},
                          {"from", playerJson(r, r.invitation->fromPlayer)},
                          {"online", online}};
                if (const json* id = field(req, "id")) e["id"] = *id;
                ++counts_.refused["inviter_away"];
                out_.deliver(s, e);
            } else if (r.status != St::done || !r.invitation) {
                // Also covers a reply that is done but has no invitation, so the branches below
                // may read it.
                error(s, req, "unknown_invite", "there is no such invitation link");
            } else if (r.room) {
                // Taking the link is the invitation's answer: the taker hears it, marked as a link's, and
                // accepts it as any other.
                json invitation = invitationJson(r, *r.invitation);
                invitation["link"] = true;
                out_.deliver(s, invitation);
            } else if (c && !c->playerId.empty()) {
                // Taking the link challenges its maker, who hears the challenge marked as their link's.
                return challengeOf(s, *c, req, r.invitation->fromPlayer, r.invitation->variant, true);
            }
            finish(s);
        });
}

} // namespace kestrune::server
