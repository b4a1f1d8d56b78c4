// Image downloads: the picture's size read from a BMP or PNG header and refused beyond its limit before
// anything decodes it, the hosts a download may reach (the game server's own and those allowed), and
// fetches from small HTTP servers on loopback that are refused, or redirect elsewhere, before any
// connection is made to a host that is not allowed.
#include "services/CurlDownloader.hpp"
#include "support/Posted.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::unit {
namespace {

using services::AllowedHost;
using services::CurlDownloader;
using services::DownloadLimits;

void putLe(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void putBe(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xff);
}

// The headers of a BMP file with an info header of 40 bytes (signed 32-bit sizes), and one with the old
// core header of 12 bytes (16-bit sizes); the pixels do not matter here.
std::string bmp(std::int32_t width, std::int32_t height) {
    std::string b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    putLe(b, 2, 54, 4);
    putLe(b, 10, 54, 4);
    putLe(b, 14, 40, 4);
    putLe(b, 18, static_cast<std::uint32_t>(width), 4);
    putLe(b, 22, static_cast<std::uint32_t>(height), 4);
    putLe(b, 26, 1, 2);
    putLe(b, 28, 24, 2);
    return b;
}
std::string coreBmp(std::uint16_t width, std::uint16_t height) {
    std::string b(26, '\0');
    b[0] = 'B';
    b[1] = 'M';
    putLe(b, 2, 26, 4);
    putLe(b, 10, 26, 4);
    putLe(b, 14, 12, 4);
    putLe(b, 18, width, 2);
    putLe(b, 20, height, 2);
    putLe(b, 22, 1, 2);
    putLe(b, 24, 24, 2);
    return b;
}
std::string png(std::uint32_t width, std::uint32_t height, std::uint32_t ihdrLength = 13) {
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(25, '\0');
    putBe(b, 8, ihdrLength);
    b.replace(12, 4, "IHDR");
    putBe(b, 16, width);
    putBe(b, 20, height);
    b[24] = 8; // bit depth
    b[25] = 6; // RGBA
    return b;
}

TEST(ImageDecode, APictureLargerThanTheLimitEitherWayIsRefusedFromItsHeader) {
    for (const std::string& big : {bmp(513, 1), bmp(1, 513), bmp(8192, 8192), bmp(600, -600), coreBmp(600, 4),
                                   coreBmp(4, 600), png(513, 1), png(1, 513), png(8192, 8192)}) {
        const auto r = CurlDownloader::decode("http://h/a", big);
        EXPECT_FALSE(r.picture);
        EXPECT_NE(r.error.find("larger than 512 x 512 pixels"), std::string::npos) << r.error;
    }
    for (const std::string& ok : {bmp(512, 512), png(512, 512), coreBmp(512, 512)}) {
        const auto r = CurlDownloader::decode("http://h/a", ok);
        EXPECT_EQ(r.error, "");
        ASSERT_TRUE(r.picture);
        EXPECT_EQ(r.picture->width, 512);
        EXPECT_EQ(r.picture->height, 512);
    }
    const auto small = CurlDownloader::decode("http://h/a", png(64, 64), 32);
    EXPECT_NE(small.error.find("larger than 32 x 32"), std::string::npos) << small.error;
}

TEST(ImageDecode, ATopDownBmpOfAnyHeightIsReadWithoutOverflow) {
    // A top-down picture's height is negative; -2^31 has no positive int.
    const auto extreme = CurlDownloader::decode("http://h/a", bmp(16, INT_MIN));
    EXPECT_FALSE(extreme.picture);
    EXPECT_NE(extreme.error.find("larger"), std::string::npos) << extreme.error;
    const auto header = services::readImageHeader(bmp(16, INT_MIN));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->height, 2147483648LL);
    const auto topDown = CurlDownloader::decode("http://h/a", bmp(16, -9));
    ASSERT_TRUE(topDown.picture) << topDown.error;
    EXPECT_EQ(topDown.picture->height, 9);
    for (const std::string& zero : {bmp(0, 5), bmp(5, 0), bmp(-5, 5), png(0, 3), coreBmp(0, 3)})
        EXPECT_FALSE(CurlDownloader::decode("http://h/a", zero).picture);
}

TEST(ImageDecode, SizesAreReadAsTheDecodersReadThem) {
    // The old core header has 16-bit sizes at other places.
    const auto core = services::readImageHeader(coreBmp(4, 3));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->format, services::ImageHeader::Format::bmp);
    EXPECT_EQ(core->width, 4);
    EXPECT_EQ(core->height, 3);
    // An info header of a size SDL does not read, a PNG whose first chunk is not an IHDR of 13 bytes, and
    // texts that are neither format are not pictures.
    std::string odd = bmp(4, 4);
    putLe(odd, 14, 20, 4);
    std::string notFirst = png(4, 4);
    notFirst.replace(12, 4, "tEXt");
    for (const std::string& bad :
         {odd, png(4, 4, 14), notFirst, std::string("BM"), png(4, 4).substr(0, 23), std::string("GIF89a")}) {
        EXPECT_FALSE(services::readImageHeader(bad));
        EXPECT_NE(CurlDownloader::decode("http://h/a", bad).error.find("not an image"), std::string::npos);
    }
}

TEST(DownloadHosts, AGameServersAddressGivesItsHostAndPort) {
    EXPECT_EQ(services::serverHost("ws://127.0.0.1:8765"), (AllowedHost{"127.0.0.1", 8765}));
    EXPECT_EQ(services::serverHost("ws://Game.Example"), (AllowedHost{"game.example", 80}));
    EXPECT_EQ(services::serverHost("wss://game.example/ws"), (AllowedHost{"game.example", 443}));
    EXPECT_EQ(services::serverHost("ws://[::1]:9000"), (AllowedHost{"[::1]", 9000}));
    for (const char* bad : {"", "http://h:1", "game.example:8765", "ws://", "ws://h:0", "ws://h:99999"})
        EXPECT_FALSE(services::serverHost(bad)) << bad;
}

TEST(DownloadHosts, AllowedHostsAreAHostAndMaybeAPort) {
    EXPECT_EQ(services::parseAllowedHost("images.example.org"), (AllowedHost{"images.example.org", 0}));
    EXPECT_EQ(services::parseAllowedHost("Images.Example.org:8080"),
              (AllowedHost{"images.example.org", 8080}));
    EXPECT_EQ(services::parseAllowedHost("127.0.0.1:1"), (AllowedHost{"127.0.0.1", 1}));
    EXPECT_EQ(services::parseAllowedHost("[::1]:8765"), (AllowedHost{"[::1]", 8765}));
    EXPECT_EQ(services::parseAllowedHost("[::1]"), (AllowedHost{"[::1]", 0}));
    for (const char* bad : {"", ":80", "h:", "h:0", "h:65536", "h:8x", "u@h", "h/p", "h:1:2", "[::1",
                            "[::1]x", "http://h", "h?x", "h#x", "h p"})
        EXPECT_FALSE(services::parseAllowedHost(bad)) << bad;
    EXPECT_THROW(services::downloadLimitsFor("ws://127.0.0.1:1", {"a/b"}), std::invalid_argument);
    const DownloadLimits limits = services::downloadLimitsFor("ws://127.0.0.1:8765", {"cdn.example"});
    EXPECT_EQ(limits.allowedHosts, (std::vector<AllowedHost>{{"127.0.0.1", 8765}, {"cdn.example", 0}}));
    EXPECT_TRUE(services::downloadLimitsFor("", {}).allowedHosts.empty());
}

TEST(DownloadHosts, OnlyTheAllowedHostAndPortAreReached) {
    const std::vector<AllowedHost> server{{"127.0.0.1", 8765}};
    EXPECT_FALSE(CurlDownloader::refusal("http://127.0.0.1:8765/avatars/p1.bmp", server));
    EXPECT_FALSE(CurlDownloader::refusal("https://127.0.0.1:8765/a", server));
    for (const char* bad : {"http://127.0.0.1:8766/a", "http://127.0.0.1/a", "http://localhost:8765/a",
                            "http://127.0.0.1:8765@evil.example/a", "http://evil.example#@127.0.0.1:8765/",
                            "http://evil.example/127.0.0.1:8765", "http://127.0.0.2:8765/a",
                            "file:///etc/passwd", "ftp://127.0.0.1:8765/a", "", "127.0.0.1:8765/a"})
        EXPECT_TRUE(CurlDownloader::refusal(bad, server)) << bad;
    const std::string withNul("http://127.0.0.1:8765/\0@evil.example/", 36);
    EXPECT_TRUE(CurlDownloader::refusal(withNul, server));
    EXPECT_TRUE(CurlDownloader::refusal("http://127.0.0.1:8765/a", {}));
    // A host allowed without a port, on any port; names in either case.
    EXPECT_FALSE(CurlDownloader::refusal("https://CDN.example:4443/x.png", {{"cdn.example", 0}}));
    EXPECT_TRUE(CurlDownloader::refusal("https://cdn.example.evil/x.png", {{"cdn.example", 0}}));
}

// An HTTP server on 127.0.0.1 that answers each request by its path from a table (404 for others), one
// request a connection, and counts the connections made to it.
class LoopbackHttp {
  public:
    LoopbackHttp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttp() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void answer(const std::string& path, std::string response) {
        std::lock_guard lock(m_);
        answers_[path] = std::move(response);
    }
    static std::string ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    static std::string redirect(const std::string& to) {
        return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::size_t start = request.find(' ') + 1, end = request.find(' ', start);
            const std::string path = request.substr(start, end - start);
            std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            {
                std::lock_guard lock(m_);
                if (auto it = answers_.find(path); it != answers_.end()) response = it->second;
            }
            for (std::size_t sent = 0; sent < response.size();) {
                const ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex m_;
    std::map<std::string, std::string> answers_;
    std::thread thread_;
};

// Runs a download to its end, running what the downloader posts as a frame would.
std::optional<platform::DownloadResult> fetch(const DownloadLimits& limits, const std::string& url) {
    processes::Posted posted;
    std::optional<platform::DownloadResult> got;
    {
        CurlDownloader d(posted.poster(), limits);
        d.fetchImage(url, [&](platform::DownloadResult r) { got = std::move(r); });
        posted.runUntil([&] { return got.has_value(); });
    }
    return got;
}

TEST(Downloads, AnotherHostOrPortIsNeverConnectedTo) {
    LoopbackHttp server, other;
    server.answer("/a.bmp", LoopbackHttp::ok(bmp(4, 4) + std::string(48, '\0')));
    other.answer("/a.bmp", LoopbackHttp::ok(bmp(4, 4) + std::string(48, '\0')));
    DownloadLimits limits;
    limits.allowedHosts = {{"127.0.0.1", server.port()}};

    const auto ok = fetch(limits, server.url("/a.bmp"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->error, "");
    ASSERT_TRUE(ok->picture);
    EXPECT_EQ(ok->picture->width, 4);

    const auto elsewhere = fetch(limits, other.url("/a.bmp"));
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->picture);
    EXPECT_NE(elsewhere->error.find("127.0.0.1:" + std::to_string(other.port())), std::string::npos)
        << elsewhere->error;
    const auto byName = fetch(limits, "http://localhost:" + std::to_string(other.port()) + "/a.bmp");
    ASSERT_TRUE(byName);
    EXPECT_FALSE(byName->picture);
    EXPECT_EQ(other.connections(), 0);

    const auto none = fetch(DownloadLimits{}, server.url("/a.bmp"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->picture);
    EXPECT_EQ(server.connections(), 1);

    // Allowed besides the server, the other host is reached.
    limits.allowedHosts.push_back({"127.0.0.1", other.port()});
    const auto allowed = fetch(limits, other.url("/a.bmp"));
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->picture) << allowed->error;
}

TEST(Downloads, ARedirectionIsFollowedOnlyToAnAllowedHost) {
    LoopbackHttp server, other;
    const std::string picture = LoopbackHttp::ok(bmp(4, 4) + std::string(48, '\0'));
    server.answer("/a.bmp", picture);
    other.answer("/a.bmp", picture);
    server.answer("/here", LoopbackHttp::redirect("/a.bmp"));
    server.answer("/away", LoopbackHttp::redirect(other.url("/a.bmp")));
    server.answer("/loop", LoopbackHttp::redirect("/loop"));
    DownloadLimits limits;
    limits.allowedHosts = {{"127.0.0.1", server.port()}};

    const auto here = fetch(limits, server.url("/here"));
    ASSERT_TRUE(here);
    ASSERT_TRUE(here->picture) << here->error;
    EXPECT_EQ(here->picture->name, server.url("/here"));

    const auto away = fetch(limits, server.url("/away"));
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->picture);
    EXPECT_NE(away->error.find("not from 127.0.0.1:" + std::to_string(other.port())), std::string::npos)
        << away->error;
    EXPECT_EQ(other.connections(), 0);

    const auto loop = fetch(limits, server.url("/loop"));
    ASSERT_TRUE(loop);
    EXPECT_FALSE(loop->picture);
    EXPECT_NE(loop->error.find("redirections"), std::string::npos) << loop->error;
}

TEST(Downloads, ALargePictureFailsAsADownload) {
    LoopbackHttp server;
    // 196 bytes that declare 8192 x 8192 pixels: refused before anything decodes them.
    server.answer("/zeros.png", LoopbackHttp::ok(png(8192, 8192) + std::string(170, '\0')));
    DownloadLimits limits;
    limits.allowedHosts = {{"127.0.0.1", 0}};
    const auto r = fetch(limits, server.url("/zeros.png"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->finished);
    EXPECT_FALSE(r->picture);
    EXPECT_NE(r->error.find("larger than 512 x 512 pixels"), std::string::npos) << r->error;
}

} // namespace
} // namespace kestrune::unit
