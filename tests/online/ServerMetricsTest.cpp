// kestrune-server's /metrics as Prometheus reads it: well formed, counting what two players in a room and a
// third in a search did, readable from the networks allowed only, and Redis's round trips and reconnections
// on a shared store.
#include "Processes.hpp"
#include "ProtocolClient.hpp"

#include <boost/asio.hpp>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace kestrune::online_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One GET over HTTP/1.0: the status and the body.
std::pair<int, std::string> get(int port, const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string raw;
    boost::system::error_code ec;
    char chunk[4096];
    // Without keep-alive, the end of the connection marks the end of the answer, so the loop stops
    // at the first error, end of file included; a read that fails adds its count of zero bytes.
    while (!ec)
        raw.append(chunk, socket.read_some(asio::buffer(chunk), ec));
    const auto end = raw.find("\r\n\r\n");
    // A status line such as "HTTP/1.0 200 OK" has its three digits at offsets 9 to 11, hence the
    // minimum of 12 bytes. An answer without a full header gives status 0 and the raw text, which
    // no expected status matches.
    if (raw.size() < 12 || end == std::string::npos) return {0, raw};
    return {std::stoi(raw.substr(9, 3)), raw.substr(end + 4)};
}

// The samples of an exposition text by their name and labels as written; a line of any other form, or a
// sample of a family whose HELP and TYPE did not come first, fails the test.
std::map<std::string, double> samples(const std::string& text) {
    // Group 1 is the name, group 2 the labels with their braces, group 4 the value; group 3 is
    // just the repeated label. Names with digits or capitals, and values such as NaN, do not
    // match.
    static const std::regex sample(R"(([a-z_]+)(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? (-?[0-9.]+(?:e[+-]?[0-9]+)?))");
    static const std::regex comment(R"(# (HELP|TYPE) ([a-z_]+) (.+))");
    std::map<std::string, double> out;
    std::set<std::string> helped, typed;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, comment)) {
            (m[1] == "HELP" ? helped : typed).insert(m[2]);
            continue;
        }
        if (!std::regex_match(line, m, sample)) {
            ADD_FAILURE() << "not a sample: " << line;
            continue;
        }
        // A histogram declares HELP and TYPE once under its bare name, so
        // kestrune_redis_round_trip_seconds_bucket has to be looked up as
        // kestrune_redis_round_trip_seconds. The suffix stays on when the full name was itself
        // declared, as for a counter that happens to end in _count.
        std::string family = m[1];
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (!typed.count(family) && family.size() > std::strlen(suffix) &&
                family.compare(family.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                family.erase(family.size() - std::strlen(suffix));
        EXPECT_TRUE(helped.count(family) && typed.count(family)) << "no HELP and TYPE before " << line;
        // Name and labels together make the key, so type="send" and type="signIn" of one family
        // are two samples, while the same pair printed twice is a failure.
        EXPECT_FALSE(out.count(m[1].str() + m[2].str())) << "twice: " << line;
        out[m[1].str() + m[2].str()] = std::stod(m[4]);
    }
    return out;
}

// Each call opens a connection of its own, which the server's count of accepted connections
// includes.
std::map<std::string, double> metrics(int port) {
    const auto [status, body] = get(port, "/metrics");
    EXPECT_EQ(status, 200);
    return samples(body);
}

// Connects and signs in.
void signIn(ProtocolClient& c, const std::string& name) {
    // The hello's answer is read and dropped here; left unread, it would be taken for the answer
    // to signIn.
    c.ask(R"({"type":"hello","version":1})");
    ASSERT_EQ(c.ask(R"({"type":"signIn","name":")" + name + R"("})")["type"], "signedIn");
}

// Drops messages of other types on the way. The read has no deadline, so the type must be one the
// server is sure to send.
json until(ProtocolClient& c, const std::string& type) {
    for (;;)
        if (json m = c.next(); m["type"] == type) return m;
}

TEST(ServerMetrics, CountPlayersRoomsSearchesRelayedMessagesAndRefusals) {
    ServerProcess server;
    // Lookups with at() throw when a sample is missing, so these checks also prove that the
    // samples exist before any player connects.
    const auto before = metrics(server.port());
    EXPECT_EQ(before.at("kestrune_connections"), 0);
    EXPECT_EQ(before.at("kestrune_refused_requests_total{reason=\"unknown_type\"}"), 0)
        << "every reason is there from the start";
    EXPECT_EQ(before.count("kestrune_redis_up"), 0u) << "no Redis, no Redis metrics";
    EXPECT_GT(before.at("process_max_fds"), 0);

    ProtocolClient ann(server.port()), bob(server.port()), cid(server.port());
    signIn(ann, "Ann");
    signIn(bob, "Bob");
    signIn(cid, "Cid");
    // Ann's first answer is consumed here, while Bob's are left for the loop below, since his
    // request may complete the room at once.
    ann.ask(R"({"type":"quickMatch","variant":101})");
    bob.say(R"({"type":"quickMatch","variant":101})");
    const json room = until(ann, "roomConnected");
    until(bob, "roomConnected");
    EXPECT_EQ(cid.ask(R"({"type":"quickMatch","variant":102})")["type"], "roomProgress");
    // The participants include Ann herself, so the one whose id differs from "you" is Bob.
    std::string to;
    for (const auto& p : room["participants"])
        if (p["participantId"] != room["you"]) to = p["participantId"];
    // "ROLL" in UTF-16LE: 8 bytes.
    for (int i = 0; i < 3; ++i)
        ann.say(R"({"type":"send","to":")" + to + R"(","reliable":true,"data":"UgBPAEwATAA="})");
    // A relayed send brings Ann no answer to wait for; reading all three at Bob's end proves they
    // were relayed before the metrics are read, and leaves his next message to be the answer to
    // "dance".
    for (int i = 0; i < 3; ++i)
        until(bob, "message");
    EXPECT_EQ(bob.ask(R"({"type":"dance"})")["code"], "unknown_type");
    EXPECT_EQ(bob.ask(R"({"type":"send","to":"x","reliable":true,"data":"%%"})")["code"], "bad_request");

    const auto m = metrics(server.port());
    // The connection that reads /metrics is not among these three, though it does count as
    // accepted below.
    EXPECT_EQ(m.at("kestrune_connections"), 3);
    EXPECT_EQ(m.at("kestrune_signed_in_players"), 3);
    EXPECT_EQ(m.at("kestrune_rooms"), 1);
    EXPECT_EQ(m.at("kestrune_searching_players"), 1);
    EXPECT_EQ(m.at("kestrune_relayed_messages_total"), 3);
    // Three payloads of 8 decoded bytes make 24; their base64 text would be 3 * 12 = 36.
    EXPECT_EQ(m.at("kestrune_relayed_bytes_total"), 24);
    // Ann's three and Bob's refused one: a request counts under its type even when its content is
    // bad, and "dance" falls under "other".
    EXPECT_EQ(m.at("kestrune_requests_total{type=\"send\"}"), 4);
    EXPECT_EQ(m.at("kestrune_requests_total{type=\"signIn\"}"), 3);
    EXPECT_EQ(m.at("kestrune_requests_total{type=\"other\"}"), 1);
    EXPECT_EQ(m.at("kestrune_refused_requests_total{reason=\"unknown_type\"}"), 1);
    EXPECT_EQ(m.at("kestrune_refused_requests_total{reason=\"bad_request\"}"), 1);
    // Three each of hello, signIn, quickMatch and Ann's sends make 12, and Bob's two refused
    // requests make 14.
    EXPECT_GE(m.at("kestrune_received_messages_total"), 14);
    EXPECT_GT(m.at("kestrune_sent_bytes_total"), 0);
    EXPECT_EQ(m.at("kestrune_write_queue_bytes"), 0);
    EXPECT_EQ(m.at("kestrune_accepted_connections_total"), 5) << "three WebSockets and two reads of /metrics";
    EXPECT_GT(m.at("process_resident_memory_bytes"), 0);
    EXPECT_GE(m.at("process_open_fds"), 3);

    // Bob leaves: the room ends, and so does Cid's search when Cid leaves it.
    bob.ask(R"({"type":"leaveRoom"})");
    cid.ask(R"({"type":"leaveRoom"})");
    const auto after = metrics(server.port());
    EXPECT_EQ(after.at("kestrune_rooms"), 0);
    EXPECT_EQ(after.at("kestrune_searching_players"), 0);
    EXPECT_EQ(after.at("kestrune_signed_in_players"), 3);
}

TEST(ServerMetrics, AreReadOnlyFromTheNetworksAllowed) {
    struct Case {
        std::vector<std::string> from;
        int status;
    };
    for (const Case& c : {Case{{}, 200}, Case{{"10.0.0.0/8"}, 404}, Case{{"10.0.0.0/8", "127.0.0.1/32"}, 200},
                          Case{{"::1/128"}, 404}}) {
        std::vector<std::string> options;
        for (const auto& f : c.from)
            options.insert(options.end(), {"--metrics-from", f});
        ServerProcess server(0, options);
        EXPECT_EQ(get(server.port(), "/metrics").first, c.status) << ::testing::PrintToString(c.from);
        EXPECT_EQ(get(server.port(), "/healthz").first, 200);
    }
    // An IPv4 prefix has at most 32 bits, so the server does not start and the constructor throws.
    EXPECT_THROW(ServerProcess(0, {"--metrics-from", "10.0.0.0/33"}), std::runtime_error);
}

TEST(ServerMetrics, CountRedisRoundTripsAndItsReconnections) {
    if (!processes::RedisProcess::available()) GTEST_SKIP() << "redis-server is not installed";
    processes::RedisProcess redis;
    // Declared after redis, the server is destroyed before it.
    ServerProcess server(0, {"--redis", redis.address()});
    // Waits, as the test's guard, for what the server's heartbeat and Redis's restart bring about.
    auto await = [&](const std::string& name, double atLeast) {
        // Up to 500 tries 20 ms apart, about 10 s plus the reads. Declared outside the loop so
        // that the last reading is returned even on failure.
        std::map<std::string, double> m;
        for (int i = 0; i < 500; ++i) {
            m = metrics(server.port());
            if (m.count(name) && m.at(name) >= atLeast) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << name << " never reached " << atLeast;
        return m;
    };
    auto m = await("kestrune_redis_round_trip_seconds_count", 2);
    EXPECT_EQ(m.at("kestrune_redis_up"), 1);
    EXPECT_GE(m.at("kestrune_redis_commands_total"), m.at("kestrune_redis_round_trip_seconds_count"));
    // Histogram buckets are cumulative: +Inf holds every observation, and a lower bound never
    // holds more than a higher one.
    EXPECT_EQ(m.at("kestrune_redis_round_trip_seconds_bucket{le=\"+Inf\"}"),
              m.at("kestrune_redis_round_trip_seconds_count"));
    EXPECT_LE(m.at("kestrune_redis_round_trip_seconds_bucket{le=\"0.001\"}"),
              m.at("kestrune_redis_round_trip_seconds_bucket{le=\"0.01\"}"));
    EXPECT_GT(m.at("kestrune_redis_round_trip_seconds_sum"), 0);
    EXPECT_EQ(m.at("kestrune_redis_reconnections_total"), 0);

    redis.restart();
    m = await("kestrune_redis_reconnections_total", 1);
    // The wait accepts one or more; a single restart must give exactly one.
    EXPECT_EQ(m.at("kestrune_redis_reconnections_total"), 1);
    // Resubscribing is counted apart from reconnecting, so it gets a wait of its own.
    m = await("kestrune_redis_resubscriptions_total", 1);
    EXPECT_EQ(m.at("kestrune_redis_up"), 1);
}

} // namespace
} // namespace kestrune::online_test
