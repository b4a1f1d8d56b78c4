// kestrune-server with a certificate: the page, /healthz, the avatars and the game services over https and
// wss on its one port, verified against an authority made for the test with openssl; nothing in the clear on
// that port; certificate files it cannot use refused at the start with their names.
#include "Processes.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrune::online_test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A folder with a test authority and a certificate it signed for localhost and 127.0.0.1, made with the
// openssl program; the authority's key signs nothing else and goes with the folder.
class TestAuthority {
  public:
    TestAuthority() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-tls-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder");
        dir_ = pattern;
        std::ofstream(dir_ / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        const std::string ec = "ec_paramgen_curve:P-256";
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", path("ca.key"), "-out",
                 path("ca.pem"), "-days", "2", "-subj", "/CN=Kestrune test authority"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", path("server.key"), "-out",
                 path("server.csr"), "-subj", "/CN=localhost"});
        openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile",
                 path("server.ext")});
    }
    ~TestAuthority() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The server's options for its certificate.
    std::vector<std::string> serverOptions() const {
        return {"--tls-cert", path("server.pem"), "--tls-key",           path("server.key"),
                "--rate",     "1000000",          "--accounts-per-hour", "1000000"};
    }

  private:
    void openssl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KESTRUNE_OPENSSL);
        processes::Child c(arguments, path("openssl.log"));
        if (c.wait(60) != 0) throw std::runtime_error("openssl failed; see " + path("openssl.log"));
    }
    fs::path dir_;
};

// A TLS client that trusts the test authority only and checks the server's name.
struct TlsClient {
    explicit TlsClient(const TestAuthority& authority) : tls(ssl::context::tls_client) {
        tls.load_verify_file(authority.path("ca.pem"));
        tls.set_verify_mode(ssl::verify_peer);
    }
    beast::ssl_stream<beast::tcp_stream> connect(int port, const std::string& name = "localhost") {
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        stream.set_verify_callback(ssl::host_name_verification(name));
        SSL_set_tlsext_host_name(stream.native_handle(), name.c_str());
        beast::get_lowest_layer(stream).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        stream.handshake(ssl::stream_base::client);
        return stream;
    }
    http::response<http::string_body> get(int port, const std::string& target) {
        auto stream = connect(port);
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, "localhost");
        req.keep_alive(false);
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }
    asio::io_context io;
    ssl::context tls;
};

// One WebSocket over TLS, a request and its answer at a time.
struct WssClient {
    WssClient(TlsClient& client, int port) : ws(client.connect(port)) {
        ws.handshake("localhost", "/ws");
        ws.text(true);
    }
    nlohmann::json ask(const std::string& text) {
        ws.write(asio::buffer(text));
        return next();
    }
    nlohmann::json next() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next message of this type, skipping others (room progress, say).
    nlohmann::json until(const std::string& type) {
        for (;;)
            if (auto m = next(); m["type"] == type) return m;
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
};

TEST(ServerTls, ServesThePageHealthAvatarsAndTheGameServicesOverHttpsAndWssOnItsPort) {
    TestAuthority authority;
    const fs::path site = authority.path("site");
    fs::create_directories(site);
    std::ofstream(site / "index.html") << "<!doctype html><title>Kestrune</title>";
    auto options = authority.serverOptions();
    options.insert(options.end(), {"--web", site.string()});
    ServerProcess server(0, options);
    TlsClient client(authority);

    EXPECT_EQ(client.get(server.port(), "/healthz").body(), "ok\n");
    const auto page = client.get(server.port(), "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<!doctype html><title>Kestrune</title>");

    // Two players meet in a quick match and one's message reaches the other as it was sent.
    WssClient ann(client, server.port()), bob(client, server.port());
    for (auto* c : {&ann, &bob})
        EXPECT_EQ(c->ask(R"({"type":"hello","version":1})")["type"], "welcome");
    const auto signedIn = ann.ask(R"({"type":"signIn","name":"Ann"})");
    bob.ask(R"({"type":"signIn","name":"Bob"})");
    const std::string imageUrl = signedIn["imageUrl"];
    const std::string origin = "https://127.0.0.1:" + std::to_string(server.port()) + "/avatars/";
    ASSERT_EQ(imageUrl.substr(0, origin.size()), origin) << "avatar addresses name the https side";
    const auto avatar = client.get(server.port(), imageUrl.substr(imageUrl.find("/avatars/")));
    EXPECT_EQ(avatar.result(), http::status::ok);
    EXPECT_EQ(avatar.body().substr(0, 2), "BM");

    ann.ask(R"({"type":"quickMatch","variant":105})");
    bob.ws.write(asio::buffer(std::string(R"({"type":"quickMatch","variant":105})")));
    const auto room = ann.until("roomConnected");
    bob.until("roomConnected");
    std::string to;
    for (const auto& p : room["participants"])
        if (p["participantId"] != room["you"]) to = p["participantId"];
    ann.ws.write(
        asio::buffer(R"({"type":"send","to":")" + to + R"(","reliable":true,"data":"UgBPAEwATAA="})"));
    const auto message = bob.until("message");
    EXPECT_EQ(message["data"], "UgBPAEwATAA=");
    EXPECT_EQ(message["reliable"], true);

    // SIGTERM closes the WebSocket politely through TLS too (Bob has gone, so the server waits for Ann only).
    bob.ws.close(websocket::close_code::normal);
    beast::error_code ended;
    std::thread reader([&] {
        beast::flat_buffer buffer;
        for (;;) {
            ann.ws.read(buffer, ended);
            if (ended) return;
            buffer.consume(buffer.size());
        }
    });
    EXPECT_EQ(server.child().terminate(), 0);
    reader.join();
    EXPECT_EQ(ended, websocket::error::closed);
    EXPECT_EQ(ann.ws.reason().code, websocket::close_code::going_away);
}

TEST(ServerTls, APortWithACertificateAnswersNothingInTheClearAndGoesOnServingTls) {
    TestAuthority authority;
    ServerProcess server(0, authority.serverOptions());
    {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
        asio::write(socket, asio::buffer(std::string("GET /healthz HTTP/1.0\r\nHost: localhost\r\n\r\n")));
        std::string raw;
        beast::error_code ec;
        char chunk[4096];
        while (!ec)
            raw.append(chunk, socket.read_some(asio::buffer(chunk), ec));
        EXPECT_EQ(raw.find("HTTP/"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("ok"), std::string::npos) << raw;
    }
    TlsClient client(authority);
    // A name the certificate is not for fails at the client, as it should.
    EXPECT_THROW(client.connect(server.port(), "kestrune.example"), boost::system::system_error);
    EXPECT_EQ(client.get(server.port(), "/healthz").body(), "ok\n");
}

// The games speak wss:// and trust the server only when its certificate chains to an authority they know
// (--ca-file here; the system's store knows nothing of the test's) and names the address they were given;
// their photo downloads over https trust the same authorities.
TEST(ServerTls, GamesSignInOverWssOnlyWithAServerCertificateTheyCanVerify) {
    TestAuthority authority;
    ServerProcess server(0, authority.serverOptions());
    const std::string port = std::to_string(server.port());
    const struct {
        std::string url;
        std::vector<std::string> options;
        const char* toast;
    } cases[] = {
        {"wss://127.0.0.1:" + port, {"--ca-file", authority.path("ca.pem")}, "SignIn Successful!"},
        {"wss://localhost:" + port, {"--ca-file", authority.path("ca.pem")}, "SignIn Successful!"},
        {"wss://127.0.0.1:" + port, {}, "SignIn Failed!"},
        // An authority that did not sign it: the server's own certificate as the only one trusted.
        {"wss://127.0.0.1:" + port, {"--ca-file", authority.path("server.pem")}, "SignIn Failed!"},
    };
    int seed = 1;
    for (const auto& c : cases) {
        Game g(c.url, "Player" + std::to_string(seed), seed, {}, c.options);
        ++seed;
        g.ok("advance 7");
        g.ok("tap buttonSignIn");
        g.ok("until toast");
        const auto toasts = g.events("toast");
        ASSERT_FALSE(toasts.empty());
        EXPECT_EQ(toasts.back()["text"], c.toast) << c.url << " " << (c.options.empty() ? "" : c.options[1]);
        // Its photo comes from the server over https, verified against the same authorities (the server
        // names itself 127.0.0.1 in its addresses: a game that knows it as localhost takes nothing from it).
        if (std::string(c.toast) == "SignIn Successful!" && c.url.find("127.0.0.1") != std::string::npos) {
            g.ok("until download");
            const auto downloads = g.events("download");
            ASSERT_FALSE(downloads.empty());
            EXPECT_TRUE(downloads[0].value("loaded", false)) << downloads[0].dump();
        }
        if (std::string(c.toast) == "SignIn Failed!") {
            bool told = false;
            for (const auto& e : g.events("online"))
                told |= e.value("why", "").find("certificate verify failed") != std::string::npos;
            EXPECT_TRUE(told) << "the reason is the certificate";
        }
    }
}

TEST(ServerTls, CertificateFilesItCannotUseEndTheStartWithTheirName) {
    TestAuthority authority;
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const std::vector<Case> cases{
        {{"--tls-cert", authority.path("missing.pem"), "--tls-key", authority.path("server.key")},
         "missing.pem"},
        {{"--tls-cert", authority.path("server.pem"), "--tls-key", authority.path("missing.key")},
         "missing.key"},
        {{"--tls-cert", authority.path("server.ext"), "--tls-key", authority.path("server.key")},
         "server.ext"},
        // The authority's key is not the certificate's.
        {{"--tls-cert", authority.path("server.pem"), "--tls-key", authority.path("ca.key")}, "ca.key"},
        {{"--tls-cert", authority.path("server.pem")}, "--tls-key"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KESTRUNE_SERVER, "--port", "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const std::string log = authority.path("server.log");
        fs::remove(log);
        processes::Child server(argv, log);
        const auto ending = server.waitEnding(10);
        ASSERT_TRUE(ending) << c.said << ": the server runs";
        EXPECT_NE(ending->exitCode, 0) << c.said;
        std::stringstream said;
        said << std::ifstream(log).rdbuf();
        EXPECT_NE(said.str().find(c.said), std::string::npos) << said.str();
        EXPECT_EQ(said.str().find("PRIVATE KEY"), std::string::npos) << "a key is never shown";
    }
}

} // namespace
} // namespace kestrune::online_test
