// The Redis store: its two connections, the scripts and their answers.
#include "RedisStore.hpp"

#include "RedisScripts.hpp"

#include <boost/asio/post.hpp>
#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include <poll.h>

namespace kestrune::server {

using nlohmann::json;

namespace {

// Turns store calls into Redis script runs and their JSON answers into Replies. The public methods
// flatten their arguments to strings and queue them through run; the command thread sends what is
// queued in batches, decodes the answers with replyOf and posts them to the io context, where the
// callbacks run. A second thread keeps a subscription to this node's channel and posts its
// messages the same way. The job queue is shared under mutex_. Once a connection attempt has
// failed, calls are answered unavailable until Redis is back.
enum Script {
    signInScript,
    leaveScript,
    quickMatchScript,
    challengeScript,
    answerScript,
    presenceScript,
    searchScript,
    findAccountScript,
    expireScript,
    reapScript,
    reportMatchScript,
    settleReportsScript,
    tallyScript,
    matchesOfScript,
    deleteAccountScript,
    makeInviteCodeScript,
    redeemInviteCodeScript,
    scriptCount
};

const std::string& scriptText(int script) {
    static const std::vector<std::string> texts = [] {
        // The order must be that of the Script enum, since the enum value is the index into texts.
        // A new script needs the same place in both, before scriptCount.
        const char* bodies[] = {
            redis_scripts::signIn,         redis_scripts::leave,           redis_scripts::quickMatch,
            redis_scripts::challenge,      redis_scripts::answer,          redis_scripts::presence,
            redis_scripts::search,         redis_scripts::findAccount,     redis_scripts::expire,
            redis_scripts::reap,           redis_scripts::reportMatch,     redis_scripts::settleReports,
            redis_scripts::tally,          redis_scripts::matchesOf,       redis_scripts::deleteAccount,
            redis_scripts::makeInviteCode, redis_scripts::redeemInviteCode};
        std::vector<std::string> out;
        // The shared parts are put in front of each body, because a Redis script cannot use
        // functions defined in another.
        for (const char* body : bodies)
            out.push_back(std::string(redis_scripts::common) + "\n" + redis_scripts::records + "\n" + body);
        return out;
    }();
    return texts[static_cast<std::size_t>(script)];
}

struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;
struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

// Gives null when no connection is made within a second. Each of the two threads calls this for a
// connection of its own, since a hiredis context must not be used by two threads at once.
Context connect(const RedisOptions& o) {
    timeval tv{1, 0};
    Context c(redisConnectWithTimeout(o.host.c_str(), o.port, tv));
    if (!c || c->err) return nullptr;
    // A Redis that stops answering is taken for lost this long after a command went unanswered; with the
    // heartbeat every quarter second, within a second of its last answer.
    timeval io{0, 750000};
    redisSetTimeout(c.get(), io);
    // The subscription connection sends nothing while it listens, so TCP keepalive is what lets it
    // notice a peer that vanished without closing.
    redisEnableKeepAlive(c.get());
    return c;
}

// Sends one command and waits for its answer, which is null when the connection failed or timed
// out. The lengths go along with the pointers, so arguments may hold spaces or zero bytes.
ReplyPtr command(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    return ReplyPtr(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

// A missing key and a value that is not a string both read as empty, so an id encoded as a JSON
// number would be lost here.
std::string text(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty Lua table is encoded as an object: either stands for an empty list.
const json& list(const json& j, const char* key) {
    // The result refers either into j or to this static array, so j must outlive its use.
    static const json none = json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : none;
}

// Text that is empty, not numeric or too large makes stoull throw and gives 0. Trailing characters
// are ignored, so 12x gives 12.
ConnectionId connectionNumber(const std::string& s) {
    try {
        return static_cast<ConnectionId>(std::stoull(s));
    } catch (const std::exception&) {
        return 0;
    }
}

Invitation invitationOf(const json& j) {
    return {text(j, "invitationId"), text(j, "roomId"), text(j, "fromPlayer"), text(j, "toPlayer"),
            j.value("variant", 0)};
}

Room roomOf(const json& j) {
    Room r;
    r.roomId = text(j, "roomId");
    r.variant = j.value("variant", 0);
    for (const json& m : list(j, "members"))
        r.members.push_back({text(m, "participantId"), text(m, "playerId")});
    r.connected = j.value("connected", false);
    r.invitationId = text(j, "invitationId");
    return r;
}

Reply::Status statusOf(const std::string& s) {
    using St = Reply::Status;
    static const std::pair<const char*, St> names[] = {{"done", St::done},
                                                       {"notHeld", St::notHeld},
                                                       {"busy", St::busy},
                                                       {"waiting", St::waiting},
                                                       {"unknownToken", St::unknownToken},
                                                       {"self", St::self},
                                                       {"noSuchPlayer", St::noSuchPlayer},
                                                       {"noSuchInvitation", St::noSuchInvitation},
                                                       {"inviterLeft", St::inviterLeft},
                                                       {"rateLimited", St::rateLimited},
                                                       {"noSuchCode", St::noSuchCode},
                                                       {"codeUsed", St::codeUsed},
                                                       {"codeExpired", St::codeExpired}};
    for (const auto& [name, status] : names)
        if (s == name) return status;
    // A missing or unknown status counts as a failure, so a status added to the scripts must be
    // added to the table above as well.
    return St::unavailable;
}

// Match records in a script's answer.
MatchRecord matchOf(const json& j) {
    MatchRecord m;
    m.matchId = text(j, "matchId");
    for (const json& p : list(j, "players"))
        if (p.is_string()) m.players.push_back(p.get<std::string>());
    m.body = text(j, "body");
    m.winner = text(j, "winner");
    m.status = text(j, "status");
    m.started = j.value("started", 0.0);
    m.ended = j.value("ended", 0.0);
    return m;
}

Tally tallyOf(const json& j) {
    return {j.value("wins", std::uint64_t{0}), j.value("losses", std::uint64_t{0}),
            j.value("unfinished", std::uint64_t{0})};
}

void readRecords(const json& j, Reply& r) {
    if (auto m = j.find("match"); m != j.end() && m->is_object()) r.match = matchOf(*m);
    for (const json& m : list(j, "matches"))
        r.matches.push_back(matchOf(m));
    auto recordsOf = [](const json& rec) {
        Records out;
        out.overall = tallyOf(rec.value("overall", json::object()));
        // Stays empty unless the script sent a tally, so that no opponent asked for does not look
        // like no matches played.
        if (auto a = rec.find("against"); a != rec.end() && a->is_object()) out.against = tallyOf(*a);
        return out;
    };
    if (auto rec = j.find("records"); rec != j.end() && rec->is_object()) r.records = recordsOf(*rec);
    if (auto each = j.find("recordsOf"); each != j.end() && each->is_object())
        for (const auto& [id, rec] : each->items())
            if (rec.is_object()) r.recordsOf[id] = recordsOf(rec);
}

Reply replyOf(const std::string& encoded) {
    Reply r;
    // With exceptions off, a parse error yields a value that is not an object, so broken text ends
    // in the unavailable branch. Fields that a script leaves out stay empty, which lets one
    // decoder serve all the scripts.
    const json j = json::parse(encoded, nullptr, false);
    if (!j.is_object()) {
        r.status = Reply::Status::unavailable;
        return r;
    }
    r.status = statusOf(text(j, "status"));
    if (auto a = j.find("account"); a != j.end() && a->is_object())
        r.account = Account{text(*a, "playerId"), text(*a, "name"), text(*a, "tokenHash")};
    if (auto p = j.find("previous"); p != j.end() && p->is_object())
        r.previous = Where{text(*p, "node"), connectionNumber(text(*p, "session"))};
    if (auto room = j.find("room"); room != j.end() && room->is_object()) r.room = roomOf(*room);
    if (auto inv = j.find("invitation"); inv != j.end() && inv->is_object())
        r.invitation = invitationOf(*inv);
    for (const json& e : list(j, "ended")) {
        Ended ended{roomOf(e.value("room", json::object())), text(e, "leaver"), std::nullopt};
        if (auto w = e.find("withdrawn"); w != e.end() && w->is_object()) ended.withdrawn = invitationOf(*w);
        r.ended.push_back(std::move(ended));
    }
    for (const json& inv : list(j, "invitations"))
        r.invitations.push_back(invitationOf(inv));
    if (auto left = j.find("leftRoom"); left != j.end() && left->is_string())
        r.leftRoom = left->get<std::string>();
    for (const json& p : list(j, "playerIds"))
        if (p.is_string()) r.playerIds.push_back(p.get<std::string>());
    r.count = j.value("count", std::size_t{0});
    readRecords(j, r);
    if (auto players = j.find("players"); players != j.end() && players->is_object())
        for (const auto& [id, d] : players->items()) {
            PlayerInfo info{text(d, "name"), std::nullopt};
            // Only a player whose entry has a node gets a place; for the others at stays empty.
            if (d.contains("node")) info.at = Where{text(d, "node"), connectionNumber(text(d, "session"))};
            r.players[id] = info;
        }
    return r;
}

std::string number(double d) {
    char buffer[64];
    // Seventeen significant digits bring a double back exactly, which the six decimals of
    // std::to_string would not. 0.1 goes out as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

std::string channelOf(const std::string& node) {
    return "kestrune:node:" + node;
}

} // namespace

RedisStore::RedisStore(boost::asio::io_context& io, RedisOptions options)
    : io_(io), options_(std::move(options)) {
    using namespace std::chrono;
    // Added to a steady clock time, this gives wall clock time. Steady clocks on different
    // machines start from unrelated points, so times that several nodes share need the wall clock.
    // If the steady clock shows 500 at wall time 1700000000, the offset is 1699999500. It is taken
    // once, so later changes to the wall clock are not followed.
    clockOffset_ = duration<double>(system_clock::now().time_since_epoch()).count() -
                   duration<double>(steady_clock::now().time_since_epoch()).count();
    commands_ = std::thread([this] { commands(); });
    subscription_ = std::thread([this] { subscription(); });
}

RedisStore::~RedisStore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a thread that has just found stop_ false cannot go to sleep
        // and miss the notification.
        stop_ = true;
    }
    wake_.notify_all();
    // Both threads use this object's members, so they must end before the members do.
    commands_.join();
    subscription_.join();
}

// Callbacks run from the io context, not inside the call that asked and not on the command thread.
// A null done, as publish passes, is dropped.
void RedisStore::answerLater(Done done, Reply r) {
    if (!done) return;
    boost::asio::post(io_, [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
}

void RedisStore::run(int script, std::vector<std::string> args, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Until the first connection attempt has ended, starting_ lets jobs wait for its outcome.
        // After that only a live connection takes them, so calls do not pile up behind an outage.
        if (up_ || starting_) {
            jobs_.push_back({script, std::move(args), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    Reply r;
    r.status = Reply::Status::unavailable;
    answerLater(std::move(done), std::move(r));
}

void RedisStore::publish(const std::string& node, std::string text) {
    // The number -1 marks a plain Redis command whose answer nobody receives. While Redis is away
    // the message is dropped.
    run(-1, {"PUBLISH", channelOf(node), std::move(text)}, nullptr);
}

// The command connection: connects (again) with backoff, loads the scripts, and carries out what waits in
// batches, every command of a batch sent before the first answer is read.
void RedisStore::commands() {
    Context c;
    std::vector<std::string> shas(scriptCount);
    double backoff = 0.1;
    bool reported = false, wasUp = false;
    while (!stop_) {
        if (!c) {
            c = connect(options_);
            bool loaded = c != nullptr;
            // One failed load counts as a failed connection, so jobs are taken only after the
            // whole set was accepted.
            for (int i = 0; loaded && i < scriptCount; ++i) {
                ReplyPtr r = command(c.get(), {"SCRIPT", "LOAD", scriptText(i)});
                loaded = r && r->type == REDIS_REPLY_STRING;
                if (loaded)
                    shas[static_cast<std::size_t>(i)] = std::string(r->str, r->len);
                else if (r && r->type == REDIS_REPLY_ERROR)
                    std::cerr << "kestrune-server: Redis refused a script: " << std::string(r->str, r->len)
                              << std::endl;
            }
            if (!loaded) {
                c.reset();
                // After the first failed attempt this also ends the starting phase, so run refuses
                // new jobs from then on.
                failWaiting();
                if (!reported)
                    std::cerr << "kestrune-server: Redis at " << options_.host << ":" << options_.port
                              << " cannot be reached; trying again" << std::endl;
                reported = true;
                std::unique_lock<std::mutex> lock(mutex_);
                // The pauses are 0.1, 0.2, 0.4, 0.8 and 1.6 seconds and then 2 seconds each, cut
                // short when the store stops.
                wake_.wait_for(lock, std::chrono::duration<double>(backoff), [this] { return stop_.load(); });
                backoff = std::min(2.0, backoff * 2);
                continue;
            }
            if (reported) std::cerr << "kestrune-server: Redis is back" << std::endl;
            reported = false;
            backoff = 0.1;
            // Set only now that the scripts are loaded, since run queues jobs as soon as it sees
            // this.
            up_ = true;
            starting_ = false;
            if (wasUp) ++counts_.reconnections;
            if (wasUp)
                boost::asio::post(io_, [this] {
                    if (onReconnect_) onReconnect_();
                });
            wasUp = true;
        }
        std::deque<Job> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) break;
            // The cap bounds how much is sent before answers are read: 600 waiting jobs go out as
            // 512 and then 88.
            const std::size_t n = std::min<std::size_t>(jobs_.size(), 512);
            // Jobs are moved out under the lock, so the network work below runs without it and run
            // never waits for Redis.
            batch.insert(batch.end(), std::make_move_iterator(jobs_.begin()),
                         std::make_move_iterator(jobs_.begin() + static_cast<std::ptrdiff_t>(n)));
            jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        const auto sent = std::chrono::steady_clock::now();
        for (const Job& job : batch) {
            std::vector<std::string> args;
            if (job.script < 0) {
                args = job.args;
            } else {
                // The 0 says that no keys follow, so the script finds its arguments in ARGV.
                args = {"EVALSHA", shas[static_cast<std::size_t>(job.script)], "0"};
                args.insert(args.end(), job.args.begin(), job.args.end());
            }
            std::vector<const char*> argv;
            std::vector<std::size_t> lengths;
            for (const std::string& a : args) {
                argv.push_back(a.data());
                lengths.push_back(a.size());
            }
            // This only copies the command into hiredis's output buffer, so args may go out of
            // scope. The first redisGetReply below writes the buffer out.
            redisAppendCommandArgv(c.get(), static_cast<int>(argv.size()), argv.data(), lengths.data());
        }
        bool lost = false, forgotten = false;
        // Redis answers the commands of one connection in order, so the answers are matched to the
        // jobs by position alone.
        for (Job& job : batch) {
            Reply answer;
            answer.status = Reply::Status::unavailable;
            void* raw = nullptr;
            if (!lost && redisGetReply(c.get(), &raw) == REDIS_OK) {
                ReplyPtr r(static_cast<redisReply*>(raw));
                if (r->type == REDIS_REPLY_STRING) {
                    answer = replyOf(std::string(r->str, r->len));
                } else if (r->type == REDIS_REPLY_ERROR) {
                    const std::string why(r->str, r->len);
                    // Redis's scripts were flushed: they are loaded again before the next batch.
                    if (why.rfind("NOSCRIPT", 0) == 0) forgotten = true;
                    std::cerr << "kestrune-server: Redis: " << why << std::endl;
                }
            } else {
                // After one failed read the rest of the batch is not read and is answered
                // unavailable. Redis may already have carried out those commands, so unavailable
                // does not mean that nothing happened.
                lost = true;
            }
            if (job.script >= 0) answerLater(std::move(job.done), std::move(answer));
        }
        if (!lost) {
            // A lost batch is left out, as its time would measure the failure and not a round
            // trip.
            counts_.roundTrips.observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            counts_.commands += batch.size();
        }
        // The hashes in shas stay valid, because Redis derives them from the script text, which
        // has not changed. The jobs that met NOSCRIPT were already answered unavailable and are
        // not sent again.
        for (int i = 0; forgotten && !lost && i < scriptCount; ++i) {
            ReplyPtr r = command(c.get(), {"SCRIPT", "LOAD", scriptText(i)});
            if (!r || r->type != REDIS_REPLY_STRING) lost = true;
        }
        if (lost) {
            // This must come before failWaiting. A job queued while up_ was still true is then
            // found there, and later ones are refused by run; the other way round, a job could
            // slip in between and wait out the outage.
            up_ = false;
            c.reset();
            std::cerr << "kestrune-server: the connection to Redis was lost; trying again" << std::endl;
            reported = true;
            failWaiting();
            boost::asio::post(io_, [this] {
                if (onSubscription_) onSubscription_(false);
            });
        }
    }
    up_ = false;
}

// What waits is answered: Redis is away.
void RedisStore::failWaiting() {
    std::deque<Job> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starting_ = false;
        waiting.swap(jobs_);
    }
    for (Job& job : waiting) {
        Reply r;
        r.status = Reply::Status::unavailable;
        answerLater(std::move(job.done), std::move(r));
    }
}

// The subscription to this node's channel: each message is handed to the io context's thread.
void RedisStore::subscription() {
    double backoff = 0.1;
    bool wasUp = false;
    while (!stop_) {
        // The subscription has a connection of its own, because Redis accepts few other commands
        // on one that is subscribed.
        Context c = connect(options_);
        bool subscribed = false;
        if (c) {
            ReplyPtr r = command(c.get(), {"SUBSCRIBE", channelOf(options_.node)});
            subscribed = r && r->type == REDIS_REPLY_ARRAY;
        }
        if (subscribed) {
            backoff = 0.1;
            if (wasUp) ++counts_.resubscriptions;
            wasUp = true;
            boost::asio::post(io_, [this] {
                if (onSubscription_) onSubscription_(true);
            });
            while (!stop_) {
                void* raw = nullptr;
                // Takes a message that is already buffered, without touching the socket; null
                // means that no complete one is there. One read can bring several messages, and
                // polling first would leave the rest lying until more bytes arrive.
                if (redisGetReplyFromReader(c.get(), &raw) != REDIS_OK) break;
                if (!raw) {
                    pollfd p{c->fd, POLLIN, 0};
                    // The limit of 100 ms lets the loop notice stop_ on a quiet channel. Reading
                    // only when the socket is ready keeps the connection's read timeout from
                    // ending a subscription that merely has no messages.
                    const int ready = ::poll(&p, 1, 100);
                    if (ready < 0) break;
                    if (ready > 0 && redisBufferRead(c.get()) != REDIS_OK) break;
                    continue;
                }
                ReplyPtr r(static_cast<redisReply*>(raw));
                // Redis delivers a message as kind, channel and payload, and only the payload is
                // passed on. An array whose third element is not a string, like the count in a
                // subscribe confirmation, is skipped.
                if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 &&
                    r->element[2]->type == REDIS_REPLY_STRING) {
                    std::string message(r->element[2]->str, r->element[2]->len);
                    boost::asio::post(io_, [this, message = std::move(message)]() mutable {
                        if (onMessage_) onMessage_(std::move(message));
                    });
                }
            }
            if (stop_) break;
            boost::asio::post(io_, [this] {
                if (onSubscription_) onSubscription_(false);
            });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::duration<double>(backoff), [this] { return stop_.load(); });
        backoff = std::min(2.0, backoff * 2);
    }
}

namespace {
std::string whereNode(const Where& at) {
    return at.node;
}
std::string whereConnection(const Where& at) {
    // Sent as text, since a Lua number in Redis would round whole numbers above 2^53.
    return std::to_string(at.connection);
}
} // namespace

void RedisStore::signIn(const std::optional<std::string>& newName, const std::string& tokenHash,
                        const Where& at, double now, Done done) {
    // The leading flag tells a missing name from an empty one, which value_or alone would merge.
    run(signInScript,
        {newName ? "1" : "0", newName.value_or(""), tokenHash, whereNode(at), whereConnection(at),
         number(now + clockOffset_)},
        std::move(done));
}

void RedisStore::leave(const std::string& playerId, const Where& at, bool signOff, double now, Done done) {
    run(leaveScript,
        {playerId, whereNode(at), whereConnection(at), signOff ? "1" : "0", number(now + clockOffset_)},
        std::move(done));
}

void RedisStore::quickMatch(const std::string& playerId, const Where& at, int variant, Done done) {
    run(quickMatchScript, {playerId, whereNode(at), whereConnection(at), std::to_string(variant)},
        std::move(done));
}

void RedisStore::challenge(const std::string& playerId, const Where& at, const std::string& invitee,
                           int variant, Done done) {
    run(challengeScript, {playerId, whereNode(at), whereConnection(at), invitee, std::to_string(variant)},
        std::move(done));
}

void RedisStore::answer(const std::string& playerId, const Where& at, const std::string& invitationId,
                        bool accept, Done done) {
    run(answerScript, {playerId, whereNode(at), whereConnection(at), invitationId, accept ? "1" : "0"},
        std::move(done));
}

void RedisStore::presence(const std::string& playerId, std::size_t page, Done done) {
    run(presenceScript, {playerId, std::to_string(page)}, std::move(done));
}

void RedisStore::search(const std::string& name, std::size_t limit, Done done) {
    run(searchScript, {name, std::to_string(limit)}, std::move(done));
}

void RedisStore::findAccount(const std::string& playerId, Done done) {
    run(findAccountScript, {playerId}, std::move(done));
}

void RedisStore::expire(double now, double unusedFor, std::size_t limit, Done done) {
    // The offset moves now to the wall clock; unusedFor is a length of time and takes none.
    run(expireScript, {number(now + clockOffset_), number(unusedFor), std::to_string(limit)},
        std::move(done));
}

void RedisStore::reportMatch(const MatchReport& report, double now, Done done) {
    // The times are sent as given, without clockOffset_. settleReports does the same, so its
    // before must come from the same clock as this now.
    run(reportMatchScript,
        {report.matchId, report.reporter, report.opponent, report.body, report.winner, number(report.started),
         number(now)},
        std::move(done));
}

void RedisStore::settleReports(double before, double now, Done done) {
    run(settleReportsScript, {number(before), number(now)}, std::move(done));
}

void RedisStore::records(const std::string& playerId, const std::optional<std::string>& opponent, Done done) {
    // An empty string stands for no opponent, so an empty id cannot be asked about.
    run(tallyScript, {playerId, opponent.value_or("")}, std::move(done));
}

void RedisStore::matchesOf(const std::string& tokenHash, const std::optional<std::string>& matchId,
                           std::size_t limit, Done done) {
    run(matchesOfScript, {tokenHash, matchId.value_or(""), std::to_string(limit)}, std::move(done));
}

void RedisStore::deleteAccount(const std::string& tokenHash, Done done) {
    run(deleteAccountScript, {tokenHash}, std::move(done));
}

void RedisStore::makeInviteCode(const std::string& playerId, const std::string& codeHash, int variant,
                                double now, double expiresAt, std::size_t perHour,
                                const std::optional<Where>& waitAt, Done done) {
    // Without waitAt two empty strings hold its places, so the number of arguments stays the same.
    run(makeInviteCodeScript,
        {playerId, codeHash, std::to_string(variant), number(now), number(expiresAt), std::to_string(perHour),
         waitAt ? whereNode(*waitAt) : "", waitAt ? whereConnection(*waitAt) : ""},
        std::move(done));
}

void RedisStore::redeemInviteCode(const std::string& codeHash, double now,
                                  const std::optional<std::string>& taker, Done done) {
    // As with the opponent in records, an empty taker means that none was given.
    run(redeemInviteCodeScript, {codeHash, number(now), taker.value_or("")}, std::move(done));
}

void RedisStore::reap(Done done) {
    // The heartbeat goes out in whole milliseconds, so 0.25 seconds is sent as 250. The last
    // argument is 1 on this object's first call and 0 on later ones.
    run(reapScript,
        {options_.node, std::to_string(static_cast<long long>(options_.heartbeatSeconds * 1000)),
         beaten_ ? "0" : "1"},
        std::move(done));
    beaten_ = true;
}

} // namespace kestrune::server
