// kestrune-server as a process: health and avatars over HTTP on the WebSocket's port, the handshake and
// the limits as a client meets them, a stored token that signs the same player in at the next start, image
// downloads within their limits, a clean exit on SIGTERM, and what the server holds against clients that
// attack it: the descriptor limit, connections that never say hello or sign in, readers that never read,
// new accounts from one address.
#include "Processes.hpp"
#include "ProtocolClient.hpp"
#include "services/CurlDownloader.hpp"
#include "services/OnlineProtocol.hpp"
#include "support/Posted.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kestrune::online_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Response {
    int status = 0;
    std::string contentType, body;
    bool gzipped = false;
};

// One GET over HTTP/1.0 (with more header lines, each ending in CRLF), read to the end of the connection.
Response get(int port, const std::string& target, const std::string& headers = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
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
    r.gzipped = raw.find("Content-Encoding: gzip\r\n") < end;
    return r;
}

using Client = ProtocolClient;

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

// The browser version's folder on the game's port, beside the WebSocket: its files with their types, the
// gzip'd copy for a client that takes it, and nothing outside the folder however the path is written.
TEST(ServerProcess, ServesTheBrowserVersionsFilesAndNothingOutsideTheirFolder) {
    const fs::path base = fs::temp_directory_path() / ("kestrune-web-site-" + std::to_string(::getpid()));
    fs::create_directories(base / "site");
    std::ofstream(base / "site" / "index.html") << "<!doctype html><title>Kestrune</title>";
    std::ofstream(base / "site" / "kestrune.wasm") << "wasm";
    std::ofstream(base / "site" / "kestrune.wasm.gz") << "packed";
    std::ofstream(base / "secret.txt") << "secret";
    {
        ServerProcess server(0, {"--web", (base / "site").string()});
        const Response page = get(server.port(), "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_EQ(page.body, "<!doctype html><title>Kestrune</title>");
        EXPECT_EQ(get(server.port(), "/index.html?profile=second").body, page.body);
        const Response plain = get(server.port(), "/kestrune.wasm");
        EXPECT_EQ(plain.contentType, "application/wasm");
        EXPECT_EQ(plain.body, "wasm");
        EXPECT_FALSE(plain.gzipped);
        const Response packed = get(server.port(), "/kestrune.wasm", "Accept-Encoding: gzip, br\r\n");
        EXPECT_EQ(packed.body, "packed");
        EXPECT_TRUE(packed.gzipped);
        for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2Fsecret.txt", "//secret.txt",
                                   "/site/../secret.txt", "/./../secret.txt", "/secret.txt", "/missing.js",
                                   "../secret.txt", "http://127.0.0.1/../secret.txt"}) {
            const Response r = get(server.port(), target);
            EXPECT_EQ(r.status, 404) << target;
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
        }
        // The game services answer beside it as before.
        EXPECT_EQ(get(server.port(), "/healthz").body, "ok\n");
    }
    // A folder without the browser version is refused at the start, with what to do.
    EXPECT_THROW(ServerProcess(0, {"--web", base.string()}), std::runtime_error);
    fs::remove_all(base);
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

// The server's own framing as clients meet it: a message in fragments is one request, a ping is answered,
// a binary frame is refused; a frame no client may send, or a text that is not UTF-8, closes the connection
// with the status that says so.
TEST(ServerProcess, FramesInFragmentsPingsAndBadFramesAreHandledAsWebSocketHasThem) {
    ServerProcess server;
    {
        Client c(server.port());
        const std::string hello = R"({"type":"hello","version":1})";
        c.ws().text(true);
        c.ws().write_some(false, asio::buffer(hello.substr(0, 10)));
        c.ws().write_some(false, asio::buffer(hello.substr(10, 5)));
        c.ws().write_some(true, asio::buffer(hello.substr(15)));
        EXPECT_EQ(c.next()["type"], "welcome");
        bool ponged = false;
        c.ws().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong && payload == "are you there") ponged = true;
        });
        c.ws().ping("are you there");
        c.ws().binary(true);
        c.ws().write(asio::buffer(std::string("\x01\x02")));
        EXPECT_EQ(c.next()["code"], "malformed");
        EXPECT_TRUE(ponged) << "the pong came before the answer to what was sent after the ping";
    }
    const struct {
        const char* what;
        std::vector<std::uint8_t> frame; // masked with a zero key, so the payload reads as it is
        websocket::close_code code;
    } cases[] = {
        {"a reserved bit", {0xc1, 0x82, 0, 0, 0, 0, '{', '}'}, websocket::close_code::protocol_error},
        {"an unmasked frame", {0x81, 0x02, '{', '}'}, websocket::close_code::protocol_error},
        {"a continuation of nothing",
         {0x80, 0x82, 0, 0, 0, 0, '{', '}'},
         websocket::close_code::protocol_error},
        {"text that is not UTF-8", {0x81, 0x82, 0, 0, 0, 0, 0xc3, '('}, websocket::close_code::bad_payload},
    };
    for (const auto& c : cases) {
        Client client(server.port());
        asio::write(beast::get_lowest_layer(client.ws()).socket(), asio::buffer(c.frame));
        beast::flat_buffer buffer;
        beast::error_code ec;
        client.ws().read(buffer, ec);
        EXPECT_EQ(ec, websocket::error::closed) << c.what << ": " << ec.message();
        EXPECT_EQ(client.ws().reason().code, c.code) << c.what;
    }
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

namespace {
std::filesystem::path tokenTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-token-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "preferences.json") << R"({"isFirstTimeFinished": 1})";
    return dir;
}
int toasts(const Game& g, const std::string& text) {
    int n = 0;
    for (const json& t : g.events("toast"))
        n += t["text"] == text;
    return n;
}
} // namespace

// A server started again has forgotten every account: a game that starts signed in with its stored token
// (and no name given) signs in as a new account under the name it had, or, with no name kept beside the
// token, asks the player for one; the token the server no longer knows is not tried again.
TEST(ServerProcess, AGameWhoseTokenTheServerForgotSignsInUnderItsNameOrAsksForOne) {
    for (const bool nameKept : {true, false}) {
        SCOPED_TRACE(nameKept ? "the name kept beside the token" : "a token file of the token alone");
        const std::filesystem::path dir = tokenTestFolder();
        std::string url;
        std::string firstToken;
        {
            ServerProcess server;
            Game g(server.url(), "", 1, dir);
            g.ok("advance 7");
            g.ok("tap buttonSignIn");
            g.ok("signin Dee Lee");
            g.ok("until toast SignIn Successful!");
            std::ifstream in(dir / "online-token");
            std::getline(in, firstToken);
        }
        if (!nameKept) std::ofstream(dir / "online-token", std::ios::trunc) << firstToken << '\n';
        ServerProcess restarted;
        Game g(restarted.url(), "", 2, dir);
        if (nameKept) {
            g.ok("until toast SignIn Successful!");
        } else {
            g.ok("until online signInScreen");
            EXPECT_EQ(g.state()["platformScreen"], "signIn");
            EXPECT_EQ(toasts(g, "SignIn Failed!"), 0);
            g.ok("signin Eve");
            g.ok("until toast SignIn Successful!");
        }
        EXPECT_EQ(toasts(g, "SignIn Failed!"), 0);
        const json s = g.state();
        EXPECT_EQ(s["Myprofile"]["userName"], nameKept ? "Dee Lee" : "Eve");
        EXPECT_EQ(s["preferences"]["isSigned"], "1");
        std::ifstream in(dir / "online-token");
        std::string token, name;
        std::getline(in, token);
        std::getline(in, name);
        EXPECT_EQ(token.size(), 64u);
        EXPECT_NE(token, firstToken) << "the forgotten token was kept";
        EXPECT_EQ(name, nameKept ? "Dee Lee" : "Eve");
        std::filesystem::remove_all(dir);
    }
}

// A token the server no longer knows is forgotten at once, not only once a new account replaces it: here
// the sign-in under the kept name is refused (the address has used up its new accounts), or the player
// cancels the screen that asks for a name.
TEST(ServerProcess, ATokenTheServerForgotIsForgottenWhenNoNewAccountFollows) {
    for (const bool nameKept : {true, false}) {
        SCOPED_TRACE(nameKept ? "the sign-in under the kept name is refused"
                              : "the name screen is cancelled");
        const std::filesystem::path dir = tokenTestFolder();
        std::string firstToken;
        {
            ServerProcess server;
            Game g(server.url(), "", 1, dir);
            g.ok("advance 7");
            g.ok("tap buttonSignIn");
            g.ok("signin Dee Lee");
            g.ok("until toast SignIn Successful!");
            std::ifstream in(dir / "online-token");
            std::getline(in, firstToken);
        }
        ASSERT_EQ(firstToken.size(), 64u);
        if (!nameKept) std::ofstream(dir / "online-token", std::ios::trunc) << firstToken << '\n';
        ServerProcess restarted(0, {"--accounts-per-hour", "1"});
        Game other(restarted.url(), "Zed", 3);
        other.ok("advance 7");
        other.ok("tap buttonSignIn");
        other.ok("until toast SignIn Successful!"); // the one new account this address may make
        Game g(restarted.url(), "", 2, dir);
        if (!nameKept) {
            g.ok("until online signInScreen");
            g.ok("cancel");
        }
        g.ok("until toast SignIn Failed!");
        std::string token;
        if (std::ifstream in(dir / "online-token"); in) std::getline(in, token);
        EXPECT_NE(token, firstToken) << "the token the server refused is still kept";
        std::filesystem::remove_all(dir);
    }
}

// Signing out and in again asks the name: the account's own name keeps the account, another makes a new
// one under it, which the next start signs in to.
TEST(ServerProcess, SigningOutAndInAgainKeepsTheNameOrChangesIt) {
    ServerProcess server;
    const std::filesystem::path dir = tokenTestFolder();
    std::string firstId;
    {
        Game g(server.url(), "Ann", 1, dir);
        g.ok("advance 7");
        g.ok("tap buttonSignIn");
        g.ok("until toast SignIn Successful!");
        firstId = g.state()["Myprofile"]["userID"];
        g.ok("advance 2");
        g.ok("tap buttonSignOut");
        g.ok("tap buttonSignIn");
        EXPECT_EQ(g.state()["platformScreen"], "signIn");
        g.ok("signin Ann");
        g.ok("until toast SignIn Successful!");
        EXPECT_EQ(g.state()["Myprofile"]["userID"], firstId) << "the same name is the same account";
        g.ok("advance 2");
        g.ok("tap buttonSignOut");
        g.ok("tap buttonSignIn");
        g.ok("signin Annie");
        g.ok("until toast SignIn Successful!");
        const json s = g.state();
        EXPECT_EQ(s["Myprofile"]["userName"], "Annie");
        EXPECT_EQ(s["labels"]["textNameInMenu"], "Annie");
        EXPECT_NE(s["Myprofile"]["userID"], firstId);
        firstId = s["Myprofile"]["userID"];
    }
    {
        Game g(server.url(), "Ann", 2, dir);
        g.ok("until toast SignIn Successful!");
        EXPECT_EQ(g.state()["Myprofile"]["userName"], "Annie");
        EXPECT_EQ(g.state()["Myprofile"]["userID"], firstId);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerProcess, ImagesDownloadOnlyOverHttpWithinTheirSizeAndGiveTheirSize) {
    ServerProcess server;
    Client c(server.port());
    c.ask(R"({"type":"hello","version":1})");
    const std::string url = c.ask(R"({"type":"signIn","name":"Ann"})")["imageUrl"];
    processes::Posted posted;
    const auto post = posted.poster();
    auto fetch = [&](services::CurlDownloader& d, const std::string& address) {
        std::optional<platform::DownloadResult> got;
        d.fetchImage(address, [&](platform::DownloadResult r) { got = std::move(r); });
        posted.runUntil([&] { return got.has_value(); });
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

namespace kestrune::online_test {
namespace {

std::string prlimitPath() {
    for (const char* p : {"/usr/bin/prlimit", "/bin/prlimit"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// kestrune-server on a free port with the options of a test and the default limits otherwise, under a
// descriptor limit when one is given (through prlimit, soft and hard alike).
class LimitedServer {
  public:
    explicit LimitedServer(const std::vector<std::string>& options, int descriptors = 0)
        : child_(argv(options, descriptors)), port_(processes::ServerProcess::listeningPort(child_)) {}
    int port() const { return port_; }
    tcp::endpoint endpoint() const {
        return {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)};
    }

  private:
    static std::vector<std::string> argv(const std::vector<std::string>& options, int descriptors) {
        std::vector<std::string> a;
        if (descriptors > 0) {
            const std::string n = std::to_string(descriptors);
            a = {prlimitPath(), "--nofile=" + n + ":" + n, "--"};
        }
        a.insert(a.end(), {KESTRUNE_SERVER, "--listen", "127.0.0.1", "--port", "0"});
        a.insert(a.end(), options.begin(), options.end());
        return a;
    }
    Child child_;
    int port_ = 0;
};

// A driver reads the port from the server's first line, standard error and output alike: with Redis (here
// one that cannot be reached) the line naming the node comes after it.
TEST(ServerProcess, TheFirstLineGivesThePortWhateverTheOptions) {
    processes::Child server(
        {"/bin/sh", "-c",
         std::string("exec ") + KESTRUNE_SERVER + " --listen 127.0.0.1 --port 0 --redis 127.0.0.1:1 2>&1"});
    EXPECT_GT(processes::ServerProcess::listeningPort(server), 0);
}

// The status of a GET over HTTP/1.0 answered within `seconds`, or 0 when none came (the test's guard).
int statusWithin(const tcp::endpoint& server, const std::string& target, double seconds) {
    asio::io_context io;
    tcp::socket socket(io);
    // Connecting succeeds against the kernel's backlog even while the server accepts nothing.
    socket.connect(server);
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string raw;
    char chunk[4096];
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            raw.append(chunk, n);
            if (!ec) readMore();
        });
    };
    readMore();
    io.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

TEST(ServerUnderAttack, AnAcceptThatFailsAtTheDescriptorLimitIsTriedAgainSoTheServerServesOnceConnectionsGo) {
    if (prlimitPath().empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    LimitedServer server({}, 64);
    {
        // More connections than 64 descriptors hold, each with a request on it: the server answers those
        // it could accept and runs out of descriptors for the others.
        asio::io_context io;
        std::vector<std::unique_ptr<tcp::socket>> open;
        const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        int answered = 0;
        std::vector<std::array<char, 512>> chunks(100);
        for (int i = 0; i < 100; ++i) {
            open.push_back(std::make_unique<tcp::socket>(io));
            open.back()->connect(server.endpoint());
            asio::write(*open.back(), asio::buffer(request));
            open.back()->async_read_some(asio::buffer(chunks[i]), [&](beast::error_code ec, std::size_t) {
                if (!ec) ++answered;
            });
        }
        io.run_for(std::chrono::milliseconds(1500));
        ASSERT_GT(answered, 0);
        ASSERT_LT(answered, 100) << "the server never reached its descriptor limit";
    } // every connection closes
    EXPECT_EQ(statusWithin(server.endpoint(), "/healthz", 30), 200) << "the server no longer accepts";
    Client c(server.port());
    EXPECT_EQ(c.ask(R"({"type":"hello","version":1})")["type"], "welcome");
    EXPECT_EQ(c.ask(R"({"type":"signIn","name":"Ann"})")["type"], "signedIn");
}

TEST(ServerUnderAttack, AWebSocketThatSaysNoHelloOrDoesNotSignInIsClosedEvenThoughItAnswersPings) {
    LimitedServer server({"--hello-timeout", "0.5", "--sign-in-timeout", "1.5"});
    // Each says what it says at once after it opens, well within the deadlines on a busy machine too.
    Client player(server.port());
    EXPECT_EQ(player.ask(R"({"type":"hello","version":1})")["type"], "welcome");
    EXPECT_EQ(player.ask(R"({"type":"signIn","name":"Ann"})")["type"], "signedIn");
    Client greeted(server.port());
    EXPECT_EQ(greeted.ask(R"({"type":"hello","version":1})")["type"], "welcome");
    Client silent(server.port());
    for (Client* c : {&silent, &greeted}) {
        std::vector<json> got;
        // Read as a live client does, pings answered.
        EXPECT_EQ(c->readToTheEnd(got), websocket::error::closed);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]["code"], "timeout");
        EXPECT_EQ(c->ws().reason().code, websocket::close_code::going_away);
    }
    // Both deadlines have passed for the player too, who stays; signed out, it has its time to sign in.
    EXPECT_EQ(player.ask(R"({"type":"presence"})")["type"], "presence");
    EXPECT_EQ(player.ask(R"({"type":"signOut"})")["type"], "signedOut");
    std::vector<json> got;
    EXPECT_EQ(player.readToTheEnd(got), websocket::error::closed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["code"], "timeout");
}

TEST(ServerUnderAttack, AClientThatNeverReadsIsLetGoWhenItsQueueHoldsItsBytesLongBeforeItsMessages) {
    LimitedServer server({"--rate", "1000000", "--lookup-rate", "1000000", "--accounts-per-hour", "1000000",
                          "--write-queue-bytes", "16384", "--write-queue-messages", "1000000"});
    // Twenty accounts called Sam: every search answers with about 2 KB.
    {
        Client maker(server.port());
        maker.ask(R"({"type":"hello","version":1})");
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(maker.ask(R"({"type":"signIn","name":"Sam"})")["type"], "signedIn");
            maker.ask(R"({"type":"signOut"})");
        }
    }
    Client reader(server.port());
    const int small = 4096;
    beast::get_lowest_layer(reader.ws()).socket().set_option(asio::socket_base::receive_buffer_size(small));
    reader.ask(R"({"type":"hello","version":1})");
    reader.ask(R"({"type":"signIn","name":"Eve"})");
    // 40 MB of answers if the server kept them: far more than the sockets' buffers hold.
    const std::string search = R"({"type":"search","name":"Sam"})";
    beast::error_code ec;
    for (int i = 0; i < 20000 && !ec; ++i) {
        reader.ws().text(true);
        reader.ws().write(asio::buffer(search), ec);
    }
    // The server ends the connection (seen without reading what came); 30 s is the test's guard.
    pollfd p{beast::get_lowest_layer(reader.ws()).socket().native_handle(), POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, 30000);
    EXPECT_TRUE(ec || (ready == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))))
        << "the server kept the connection and the answers it could not write";
    // The server goes on serving others.
    EXPECT_EQ(statusWithin(server.endpoint(), "/healthz", 30), 200);
    Client other(server.port());
    EXPECT_EQ(other.ask(R"({"type":"hello","version":1})")["type"], "welcome");
}

TEST(ServerUnderAttack, NewAccountsFromOneAddressAreBoundedLoopbackIncluded) {
    LimitedServer server({}); // 20 an hour
    Client c(server.port());
    c.ask(R"({"type":"hello","version":1})");
    std::string token;
    for (int i = 0; i < 20; ++i) {
        const json in = c.ask(R"({"type":"signIn","name":"Ann"})");
        ASSERT_EQ(in["type"], "signedIn") << i;
        token = in["token"];
        c.ask(R"({"type":"signOut"})");
    }
    EXPECT_EQ(c.ask(R"({"type":"signIn","name":"Ann","id":3})")["code"], "too_many_accounts");
    std::vector<json> got;
    EXPECT_EQ(c.readToTheEnd(got), websocket::error::closed);
    // Signing in to an account made before is not bounded.
    Client again(server.port());
    again.ask(R"({"type":"hello","version":1})");
    EXPECT_EQ(again.ask(json{{"type", "signIn"}, {"token", token}}.dump())["type"], "signedIn");
}

} // namespace
} // namespace kestrune::online_test
