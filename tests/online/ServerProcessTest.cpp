// kestrune-server as a process: health and avatars over HTTP on the WebSocket's port, the handshake and
// the limits as a client meets them, a stored token that signs the same player in at the next start, image
// downloads within their limits, and a clean exit on SIGTERM.
#include "Processes.hpp"
#include "services/CurlDownloader.hpp"
#include "services/OnlineProtocol.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/stat.h>

#include <mutex>
#include <thread>

namespace kestrune::online_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Response {
    int status = 0;
    std::string contentType, body;
};

// One GET over HTTP/1.0, read to the end of the connection.
Response get(int port, const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string raw;
    beast::error_code ec;
    char chunk[4096];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        raw.append(chunk, n);
        if (ec) break;
    }
    Response r;
    if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
    const auto end = raw.find("\r\n\r\n");
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    const auto type = raw.find("Content-Type: ");
    if (type != std::string::npos && type < end)
        r.contentType = raw.substr(type + 14, raw.find("\r\n", type) - type - 14);
    return r;
}

// A WebSocket client of the protocol, one request and answer at a time.
class Client {
  public:
    explicit Client(int port) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        ws_.handshake("127.0.0.1", "/ws");
    }
    json ask(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
        return next();
    }
    json next() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

TEST(ServerProcess, ServesHealthAvatarsAndNothingElseOverHttpOnItsPort) {
    ServerProcess server;
    EXPECT_EQ(get(server.port(), "/healthz").status, 200);
    EXPECT_EQ(get(server.port(), "/healthz").body, "ok\n");
    EXPECT_EQ(get(server.port(), "/avatars/p1.bmp").status, 404); // nobody signed in yet
    Client c(server.port());
    c.ask(R"({"type":"hello","version":1})");
    const json in = c.ask(R"({"type":"signIn","name":"Ann"})");
    const std::string url = in["imageUrl"];
    const std::string path = url.substr(url.find("/avatars/"));
    const auto avatar = get(server.port(), path);
    EXPECT_EQ(avatar.status, 200);
    EXPECT_EQ(avatar.contentType, "image/bmp");
    EXPECT_EQ(avatar.body.substr(0, 2), "BM");
    EXPECT_EQ(get(server.port(), path).body, avatar.body) << "the same picture every time";
    for (const char* target : {"/", "/avatars/", "/avatars/../healthz", "/ws"})
        EXPECT_EQ(get(server.port(), target).status, 404) << target;
}

TEST(ServerProcess, TheHandshakeWantsItsVersionAndAFarTooLargeRequestClosesTheConnection) {
    ServerProcess server;
    {
        Client c(server.port());
        EXPECT_EQ(c.ask(R"({"type":"signIn","name":"Ann"})")["code"], "out_of_order");
        EXPECT_EQ(c.ask(R"({"type":"hello","version":99})")["code"], "unsupported_version");
        beast::flat_buffer buffer;
        beast::error_code ec;
        c.ws().read(buffer, ec);
        EXPECT_EQ(ec, websocket::error::closed);
    }
    {
        Client c(server.port());
        EXPECT_EQ(c.ask(R"({"type":"hello","version":1})")["type"], "welcome");
        EXPECT_EQ(c.ask(std::string(9000, ' '))["code"], "too_large");
        // The server may close while the frame is still being written; either way the connection ends, and
        // a client that reads on hears why.
        beast::error_code wrote, ec;
        c.ws().write(asio::buffer(std::string(100000, ' ')), wrote);
        beast::flat_buffer buffer;
        if (!wrote) c.ws().read(buffer, ec);
        EXPECT_TRUE(wrote || ec) << "the connection is still open";
        if (ec == websocket::error::closed) {
            EXPECT_EQ(c.ws().reason().code, websocket::close_code::too_big);
        }
    }
    // The server goes on serving others.
    EXPECT_EQ(get(server.port(), "/healthz").status, 200);
}

TEST(ServerProcess, SigtermClosesEveryConnectionAndExitsCleanly) {
    ServerProcess server;
    Client c(server.port());
    c.ask(R"({"type":"hello","version":1})");
    // The client reads as the server goes, so that it answers the closing handshake.
    beast::error_code ec;
    std::thread reader([&] {
        beast::flat_buffer buffer;
        c.ws().read(buffer, ec);
    });
    EXPECT_EQ(server.child().terminate(), 0);
    reader.join();
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(c.ws().reason().code, websocket::close_code::going_away);
}

TEST(ServerProcess, ASignedInGameStartsSignedInAgainWithItsStoredTokenAsTheSamePlayer) {
    ServerProcess server;
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-token-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "preferences.json") << R"({"isFirstTimeFinished": 1})";
    std::string firstId;
    {
        Game g(server.url(), "Ann", 1, dir);
        g.ok("advance 7");
        g.ok("tap buttonSignIn");
        g.ok("until toast SignIn Successful!");
        firstId = g.state()["Myprofile"]["userID"];
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "online-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // "isSigned" is "1": the next start signs in by itself, with the token, under another name given.
        Game g(server.url(), "Someone else", 2, dir);
        g.ok("until toast SignIn Successful!");
        const json s = g.state();
        EXPECT_EQ(s["Myprofile"]["userID"], firstId);
        EXPECT_EQ(s["Myprofile"]["userName"], "Ann");
        EXPECT_EQ(s["preferences"]["isSigned"], "1");
        g.ok("advance 7");
        g.ok("tap buttonSignOut");
        EXPECT_EQ(g.state()["preferences"]["isSigned"], "0");
    }
    {
        // Signed out: the next start stays signed out until the player signs in.
        Game g(server.url(), "Ann", 3, dir);
        g.ok("advance 7");
        const json s = g.state();
        EXPECT_FALSE(s["isSigned"]);
        EXPECT_EQ(s["labels"]["textNameInMenu"], "My Name");
        for (const json& e : g.events("online"))
            EXPECT_NE(e.value("type", ""), "signedIn");
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerProcess, ImagesDownloadOnlyOverHttpWithinTheirSizeAndGiveTheirSize) {
    ServerProcess server;
    Client c(server.port());
    c.ask(R"({"type":"hello","version":1})");
    const std::string url = c.ask(R"({"type":"signIn","name":"Ann"})")["imageUrl"];
    std::mutex m;
    std::vector<std::function<void()>> posted;
    auto post = [&](std::function<void()> f) {
        std::lock_guard lock(m);
        posted.push_back(std::move(f));
    };
    auto fetch = [&](services::CurlDownloader& d, const std::string& address) {
        std::optional<platform::DownloadResult> got;
        d.fetchImage(address, [&](platform::DownloadResult r) { got = std::move(r); });
        for (int i = 0; i < 1000 && !got; ++i) {
            std::vector<std::function<void()>> now;
            {
                std::lock_guard lock(m);
                now.swap(posted);
            }
            for (auto& f : now)
                f();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    };
    services::DownloadLimits limits;
    limits.allowedHosts = {{"127.0.0.1", server.port()}};
    services::CurlDownloader downloads(post, limits);
    const auto ok = fetch(downloads, url);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->error, "");
    ASSERT_TRUE(ok->picture);
    EXPECT_EQ(ok->picture->width, 64);
    EXPECT_EQ(ok->picture->height, 64);
    for (const std::string& bad : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"),
                                   std::string(""), url.substr(0, url.rfind('/')) + "/nobody.bmp"}) {
        const auto r = fetch(downloads, bad);
        ASSERT_TRUE(r) << bad;
        EXPECT_FALSE(r->error.empty()) << bad;
        EXPECT_FALSE(r->picture) << bad;
    }
    limits.maxBytes = 100;
    services::CurlDownloader small(post, limits);
    const auto tooLarge = fetch(small, url);
    ASSERT_TRUE(tooLarge);
    EXPECT_NE(tooLarge->error.find("larger"), std::string::npos) << tooLarge->error;
}

} // namespace
} // namespace kestrune::online_test

namespace kestrune::online_test {
namespace {

// Two raw clients in one room; the second does not read while the first floods it.
TEST(ServerProcess, AReaderThatFallsBehindLosesUnreliableMessagesFirstAndIsLetGoRatherThanLoseAReliableOne) {
    ServerProcess server;
    Client a(server.port()), b(server.port());
    for (Client* c : {&a, &b}) {
        c->ask(R"({"type":"hello","version":1})");
        c->ask(std::string(R"({"type":"signIn","name":")") + (c == &a ? "Ann" : "Bob") + "\"}");
    }
    a.ask(R"({"type":"quickMatch","variant":100})"); // roomProgress
    const json room = b.ask(R"({"type":"quickMatch","variant":100})");
    ASSERT_EQ(room["type"], "roomConnected");
    ASSERT_EQ(a.next()["type"], "roomConnected");
    const std::string to = room["you"];
    const std::string payload = online::toBase64(std::vector<std::uint8_t>(online::maxPayloadBytes, 'x'));
    auto send = [&](bool reliable, const std::string& data) {
        a.ws().text(true);
        a.ws().write(
            asio::buffer(json{{"type", "send"}, {"to", to}, {"reliable", reliable}, {"data", data}}.dump()));
    };
    // Far more than the socket buffers and the queue hold, unreliably, then one reliable marker.
    constexpr int flood = 20000;
    for (int i = 0; i < flood; ++i)
        send(false, payload);
    send(true, online::toBase64({'E', 0, 'N', 0, 'D', 0}));
    int unreliable = 0;
    for (;;) {
        const json m = b.next();
        ASSERT_EQ(m["type"], "message");
        if (m["reliable"]) {
            EXPECT_EQ(m["data"], online::toBase64({'E', 0, 'N', 0, 'D', 0}));
            break;
        }
        ++unreliable;
    }
    EXPECT_LT(unreliable, flood) << "some unreliable messages were dropped";
    EXPECT_GT(unreliable, 0);
    // Reliable ones are never dropped: the reader that cannot keep up is disconnected, and Ann hears so.
    for (int i = 0; i < flood; ++i)
        send(true, payload);
    EXPECT_EQ(a.next()["type"], "peersDisconnected");
}

} // namespace
} // namespace kestrune::online_test
