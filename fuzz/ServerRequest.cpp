// Fuzz target of the server's request parsing: any bytes as one text request of a connection, through
// Lobby::received with an in-memory store and an outbox that records what the lobby sends.
//
// The first byte picks the connection's state (not greeted, greeted, signed in, searching, in a room with
// another connection, challenging, invited, out of requests for the moment); three other players are signed
// in on their own connections, one of them waiting in the quick-match queue. The rest is the request, in
// which every "$token" stands for the sign-in token of one of the others (Bea, who has an invitation or
// plays in a room while the connection is only greeted), so that signing in as a player already online is
// reached. Afterwards:
// - a request that is not JSON, not an object, has no "type" text or a bad "id", names no known request, or
//   lacks a field of the form docs/server-protocol.md gives (judged here from that document, with the same
//   JSON reader and base64 decoder) gets exactly one reply, an error to its own connection, and changes
//   nothing: the store equals a copy taken before;
// - any request whose reply is an error or a refused room is answered with that alone and changes nothing;
// - every request is answered (a relayed message is the answer to a send); nothing goes to a connection
//   that does not exist; only a hello closes a connection, its own;
// - an error carries the request's "id" when that is valid, and no "id" otherwise;
// - the store stays whole: a player in a room is one of its members, and never searching at the same time.
//
// The world of each state is prepared once, in a snapshot heap (SnapshotHeap.hpp) that is saved then; every
// input starts by putting the saved heap back, which gives the world exactly as the preparation left it.
#include "Lobby.hpp"
#include "MemoryStore.hpp"
#include "SnapshotHeap.hpp"
#include "services/OnlineProtocol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {
namespace {

using nlohmann::json;
using server::ConnectionId;

// JSON text of a value, with U+FFFD for what is not UTF-8.
std::string show(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[noreturn]] void violated(const std::string& what, std::string_view request) {
    std::fprintf(stderr, "server request: %s\nrequest (%zu bytes): %s\n", what.c_str(), request.size(),
                 show(std::string(request)).c_str());
    std::fflush(stderr);
    std::abort();
}

struct Recorder : server::Outbox {
    struct Delivery {
        ConnectionId to;
        json message;
    };
    std::vector<Delivery> delivered;
    std::vector<ConnectionId> closed;
    void deliver(ConnectionId s, const json& message, bool) override { delivered.push_back({s, message}); }
    void close(ConnectionId s, const std::string&) override { closed.push_back(s); }
    json last() const { return delivered.empty() ? json() : delivered.back().message; }
};

constexpr ConnectionId self = 1, bea = 2, cid = 3, dee = 4;

enum class Start {
    fresh,             // opened, no hello yet
    greeted,           // hello done, signed out; Cid has challenged Bea
    greetedBeaPlaying, // hello done, signed out; Bea and Cid play in a room
    signedIn,          // signed in as Ann
    searching,         // Ann waits for a quick match
    inRoom,            // Ann plays Bea in a room
    challenging,       // Ann has challenged Bea
    invited,           // Cid has challenged Ann
    rateLimited,       // Ann has made as many requests as the rate allows at this moment
    count
};

// The rate limit's bucket; the state that has used it up has a smaller one, which takes fewer requests.
constexpr double burst = 80;
constexpr int smallBurst = 3;

struct World {
    explicit World(double bucket) : lobby(store, out, {"http://127.0.0.1:9", 40, bucket}) {}
    server::MemoryStore store;
    Recorder out;
    server::Lobby lobby;
    double now = 0;
    std::vector<std::string> players;
    std::string beasToken;

    void request(ConnectionId s, const json& j) {
        now += 1;
        lobby.received(s, j.dump(), now);
    }
    void greet(ConnectionId s) {
        lobby.opened(s);
        request(s, {{"type", "hello"}, {"version", online::protocolVersion}});
    }
    std::string signIn(ConnectionId s, const char* name) {
        request(s, {{"type", "signIn"}, {"name", name}});
        const json reply = out.last();
        if (reply.value("type", "") != "signedIn") violated("the prepared state was not reached", name);
        players.push_back(reply["playerId"]);
        if (s == bea) beasToken = reply["token"];
        return players.back();
    }
};

// Whether the request has every field its type needs, of the kind and within the limits the protocol
// gives; the connection's state aside.
bool wellFormed(const std::string& type, const json& req) {
    auto text = [&req](const char* key) -> const std::string* {
        auto it = req.find(key);
        return it != req.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    auto variant = [&req] {
        auto it = req.find("variant");
        if (it == req.end() || !it->is_number_integer()) return false;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>() <= 1000000;
        const auto v = it->get<std::int64_t>();
        return v >= 0 && v <= 1000000;
    };
    if (type == "hello") {
        auto it = req.find("version");
        return it != req.end() && it->is_number_integer() &&
               it->get<std::int64_t>() >= online::oldestProtocolVersion &&
               it->get<std::int64_t>() <= online::protocolVersion;
    }
    auto goodName = [&] {
        const std::string* name = text("name");
        return name && !name->empty() && name->size() <= online::maxNameBytes &&
               std::none_of(name->begin(), name->end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) &&
               name->find_first_not_of(' ') != std::string::npos;
    };
    if (type == "search") return goodName();
    if (type == "signIn") {
        const bool hasName = req.contains("name"), hasToken = req.contains("token");
        if (hasName == hasToken) return false;
        if (hasName) return goodName();
        const std::string* token = text("token");
        return token && token->size() == 64 && std::all_of(token->begin(), token->end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    }
    if (type == "signOut" || type == "presence" || type == "leaveRoom") return true;
    if (type == "quickMatch") return variant();
    if (type == "challenge") return variant() && text("to");
    if (type == "accept" || type == "decline") return text("invitationId") != nullptr;
    if (type == "send") {
        auto reliable = req.find("reliable");
        const std::string* data = text("data");
        if (!text("to") || reliable == req.end() || !reliable->is_boolean() || !data) return false;
        const auto bytes = online::fromBase64(*data);
        return bytes && bytes->size() <= online::maxPayloadBytes;
    }
    return false; // not a request of the protocol
}

// Brings the connection to its state; the time of the request to come.
double prepare(World& w, Start start) {
    // Bea and Cid are signed in; Dee waits for a quick match of variant 101.
    w.greet(bea);
    const std::string beaId = w.signIn(bea, "Bea");
    w.greet(cid);
    const std::string cidId = w.signIn(cid, "Cid");
    w.greet(dee);
    w.signIn(dee, "Dee");
    w.request(dee, {{"type", "quickMatch"}, {"variant", 101}});
    w.lobby.opened(self);
    if (start == Start::fresh) return w.now + 1;
    w.request(self, {{"type", "hello"}, {"version", online::protocolVersion}});
    if (start == Start::greeted) {
        w.request(cid, {{"type", "challenge"}, {"to", beaId}, {"variant", 206}});
        if (w.store.invitationsFor(beaId).size() != 1) violated("the prepared state was not reached", "Bea");
        return w.now + 1;
    }
    if (start == Start::greetedBeaPlaying) {
        w.request(bea, {{"type", "quickMatch"}, {"variant", 102}});
        w.request(cid, {{"type", "quickMatch"}, {"variant", 102}});
        if (!w.store.roomOf(beaId)) violated("the prepared state was not reached", "Bea's room");
        return w.now + 1;
    }
    const std::string annId = w.signIn(self, "Ann");
    switch (start) {
    case Start::searching:
        w.request(self, {{"type", "quickMatch"}, {"variant", 105}});
        break;
    case Start::inRoom:
        w.request(bea, {{"type", "quickMatch"}, {"variant", 100}});
        w.request(self, {{"type", "quickMatch"}, {"variant", 100}});
        break;
    case Start::challenging:
        w.request(self, {{"type", "challenge"}, {"to", beaId}, {"variant", 203}});
        break;
    case Start::invited:
        w.request(cid, {{"type", "challenge"}, {"to", annId}, {"variant", 204}});
        break;
    case Start::rateLimited: {
        w.now += 1;
        const std::size_t before = w.out.delivered.size();
        for (int i = 0; i < smallBurst; ++i)
            w.lobby.received(self, R"({"type":"presence"})", w.now);
        if (w.out.delivered.size() != before + std::size_t{smallBurst} ||
            w.out.last().value("type", "") != "presence")
            violated("the prepared state was not reached", "the rate");
        return w.now;
    }
    default:
        break;
    }
    const bool expectRoom = start == Start::inRoom || start == Start::challenging || start == Start::invited;
    if (expectRoom != w.store.roomOf(start == Start::invited ? cidId : annId).has_value())
        violated("the prepared state was not reached", "a room");
    return w.now + 1;
}

// The world of each state as its preparation leaves it, in the saved heap, and the time of the request.
struct Prepared {
    SnapshotHeap::Image image;
    World* world = nullptr;
    double at = 0;
};

SnapshotHeap& heap() {
    static SnapshotHeap* h = new SnapshotHeap(std::size_t{64} << 20);
    return *h;
}

const Prepared& prepared(Start start) {
    static Prepared* table[static_cast<int>(Start::count)] = {};
    Prepared*& p = table[static_cast<int>(start)];
    if (p) return *p;
    HeapScope ordinary(nullptr);
    static const bool warm = (warmUpLibrary(), true);
    (void)warm;
    p = new Prepared;
    heap().clear();
    {
        HeapScope inHeap(&heap());
        p->world = new World(start == Start::rateLimited ? smallBurst : burst);
        p->at = prepare(*p->world, start);
    }
    p->image = heap().save();
    return *p;
}

void checkStoreWhole(const World& w, std::string_view text) {
    for (const std::string& p : w.players) {
        const auto roomId = w.store.roomOf(p);
        if (!roomId) continue;
        const auto room = w.store.room(*roomId);
        if (!room) violated(p + " is in room " + *roomId + ", which does not exist", text);
        if (std::none_of(room->members.begin(), room->members.end(),
                         [&](const server::RoomMember& m) { return m.playerId == p; }))
            violated(p + " is in room " + *roomId + " but not one of its members", text);
        if (w.store.isQueued(p)) violated(p + " is in a room and searching", text);
    }
}

} // namespace
} // namespace kestrune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    using namespace kestrune::fuzz;
    if (size == 0) return 0;
    const auto start = static_cast<Start>(data[0] % static_cast<int>(Start::count));
    const Prepared& ready = prepared(start);
    heap().restore(ready.image);
    HeapScope inHeap(&heap());
    World& w = *ready.world;
    const double at = ready.at;
    std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string placeholder = "$token";
    for (std::size_t p = request.find(placeholder); p != std::string::npos;
         p = request.find(placeholder, p + w.beasToken.size()))
        request.replace(p, placeholder.size(), w.beasToken);
    const std::string_view text = request;

    // What the protocol makes of the request, judged before the lobby sees it.
    const json req = json::parse(text, nullptr, false);
    std::string code; // the error it must get; empty when it may be refused for any reason or accepted
    bool knownType = false, formed = false;
    const json* id = nullptr;
    if (start == Start::rateLimited)
        code = "rate_limited";
    else if (text.size() > online::maxRequestBytes)
        code = "too_large";
    else if (req.is_discarded() || !req.is_object())
        code = "malformed";
    else {
        auto i = req.find("id");
        if (i != req.end()) {
            if (i->is_number_integer() || (i->is_string() && i->get_ref<const std::string&>().size() <= 64))
                id = &*i;
            else
                code = "malformed";
        }
        auto t = req.find("type");
        if (code.empty() && (t == req.end() || !t->is_string())) code = "malformed";
        if (code.empty()) {
            const std::string& type = t->get_ref<const std::string&>();
            formed = wellFormed(type, req);
            knownType = formed || type == "hello" || type == "signIn" || type == "search" ||
                        type == "quickMatch" || type == "challenge" || type == "accept" ||
                        type == "decline" || type == "send";
            if (!knownType) code = "unknown_type";
        }
    }

    const server::MemoryStore before = w.store;
    const std::size_t connections = w.lobby.connections();
    w.out.delivered.clear();
    w.out.closed.clear();
    w.lobby.received(self, text, at);

    const auto& sent = w.out.delivered;
    if (sent.empty()) violated("no answer", text);
    for (const auto& d : sent)
        if (d.to < self || d.to > dee) violated("a message to connection " + std::to_string(d.to), text);
    for (ConnectionId s : w.out.closed)
        if (s != self || !knownType || req["type"] != "hello")
            violated("connection " + std::to_string(s) + " closed", text);
    if (w.lobby.connections() != connections) violated("the number of connections changed", text);

    bool refused = false;
    for (const auto& d : sent) {
        if (d.to != self) continue;
        const std::string type = d.message.value("type", "");
        if (type != "error" && type != "roomFailed") continue;
        refused = true;
        if (!d.message.contains("code") || !d.message["code"].is_string() ||
            d.message.value("message", "").empty())
            violated("a refusal without a code and a message: " + show(d.message), text);
        if (type == "error" &&
            (id ? !d.message.contains("id") || d.message["id"] != *id : d.message.contains("id")))
            violated("an error whose id is not the request's: " + show(d.message), text);
    }
    if (!formed || !code.empty()) {
        if (sent.size() != 1 || sent[0].to != self || sent[0].message.value("type", "") != "error")
            violated("a malformed request not refused by one error alone: " + show(sent[0].message), text);
        if (!code.empty() && sent[0].message["code"] != code)
            violated("the error is not " + code + ": " + show(sent[0].message), text);
    }
    if (refused) {
        if (sent.size() != 1) violated("a refused request had other effects", text);
        if (!(w.store == before)) violated("a refused request changed the store", text);
    }
    for (const auto& d : sent)
        if (d.message.value("type", "") == "signedIn") w.players.push_back(d.message.value("playerId", ""));
    checkStoreWhole(w, text);
    return 0;
}
