// Connections: HTTP requests, the WebSocket upgrade, reading and the write queue.
#include "Server.hpp"

#include "Avatar.hpp"
#include "Crypto.hpp"
#include "Metrics.hpp"
#include "RedisStore.hpp"
#include "StaticFiles.hpp"
#include "WebSocketFrames.hpp"
#include "WriteQueue.hpp"
#include "services/OnlineProtocol.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

namespace kestrune::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {
template <class Stream> constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// Far larger requests than the protocol's limit close the connection (WebSocket status 1009); up to this
// the server reads them and answers with an error.
constexpr std::size_t readLimit = 64 * 1024;
// A connection the server closes gets this long to finish the closing handshake before it is cut.
constexpr auto closeGrace = std::chrono::seconds(5);

// The address new accounts are counted by: an IPv4 address, or the /64 of an IPv6 one (which one machine
// often has whole).
std::string accountAddress(const tcp::endpoint& remote) {
    asio::ip::address a = remote.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_v4()) return a.to_string();
    auto bytes = a.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}
// The TLS side of every connection: TLS 1.2 and later, with the certificate chain and key of these files; a
// file that is missing or does not hold what it should ends the start with a message naming it.
std::unique_ptr<asio::ssl::context> tlsContext(const std::filesystem::path& cert,
                                               const std::filesystem::path& key) {
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    for (const auto& file : {cert, key})
        if (!std::ifstream(file))
            throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    beast::error_code ec;
    tls->use_certificate_chain_file(cert.string(), ec);
    if (ec)
        throw std::runtime_error("cannot use " + cert.string() + " as the TLS certificate: " + ec.message());
    tls->use_private_key_file(key.string(), asio::ssl::context::pem, ec);
    if (ec)
        throw std::runtime_error("cannot use " + key.string() + " as the TLS private key: " + ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
        throw std::runtime_error("the TLS private key " + key.string() +
                                 " is not the key of the certificate " + cert.string());
    // An idle connection gives its TLS buffers back until it has something to read or write.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    return tls;
}

// A network in CIDR form, an IPv4 one as the IPv6 network of its mapped addresses.
asio::ip::network_v6 metricsNetwork(const std::string& cidr) {
    beast::error_code ec;
    if (cidr.find(':') == std::string::npos) {
        const auto v4 = asio::ip::make_network_v4(cidr, ec);
        if (!ec)
            return asio::ip::network_v6(asio::ip::make_address_v6(asio::ip::v4_mapped, v4.network()),
                                        static_cast<unsigned short>(v4.prefix_length() + 96));
    } else {
        const auto v6 = asio::ip::make_network_v6(cidr, ec);
        if (!ec) return v6.canonical();
    }
    throw std::runtime_error("\"" + cidr + "\" is not a network such as 10.0.0.0/8 or fd00::/8");
}

asio::ip::address_v6 asV6(const asio::ip::address& a) {
    return a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
}

// What the process holds of the machine: resident memory, CPU time, descriptors open and allowed.
struct ProcessUse {
    double residentBytes = 0, cpuSeconds = 0, openFiles = 0, maxFiles = 0;
};
ProcessUse processUse() {
    ProcessUse use;
    const long page = ::sysconf(_SC_PAGESIZE), ticks = ::sysconf(_SC_CLK_TCK);
    if (std::ifstream statm("/proc/self/statm"); statm) {
        double size = 0, resident = 0;
        statm >> size >> resident;
        use.residentBytes = resident * static_cast<double>(page);
    }
    if (std::ifstream stat("/proc/self/stat"); stat) {
        std::string line;
        std::getline(stat, line);
        // The fields after the command's name in parentheses, which may hold anything: utime and stime are
        // the 12th and 13th of them.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 0; i < 11 && rest >> field; ++i) {
        }
        rest >> utime >> stime;
        use.cpuSeconds = (utime + stime) / static_cast<double>(ticks);
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++use.openFiles;
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0)
        use.maxFiles = static_cast<double>(files.rlim_cur);
    return use;
}
} // namespace

// A WebSocket connection over plain TCP (Stream: the socket) or over TLS, framed here. A plain one holds no
// buffer while idle: when its socket is readable it reads into the server's buffer, handles every whole
// frame there in order and keeps only what is left of a frame cut by the read. What waits to be written goes
// out in one write. Idle connections get a ping after half of the idle time and are cut after all of it.
template <class Stream>
class WsConnection : public Connection, public std::enable_shared_from_this<WsConnection<Stream>> {
  public:
    using std::enable_shared_from_this<WsConnection<Stream>>::shared_from_this;
    WsConnection(Stream stream, Server& server)
        : stream_(std::move(stream)), server_(server),
          queue_(server.options().writeQueueCap, server.options().writeQueueBytes) {}

    // Answers the upgrade request, or refuses it as HTTP.
    void start(const http::request<http::string_body>& req) {
        const auto key = req[http::field::sec_websocket_key];
        const std::string accept = ws::acceptKey(std::string_view(key.data(), key.size()));
        const bool version13 = req[http::field::sec_websocket_version] == "13";
        auto answer = std::make_shared<std::string>();
        if (!version13 || accept.empty()) {
            *answer = version13 ? "HTTP/1.1 400 Bad Request\r\n"
                                : "HTTP/1.1 426 Upgrade Required\r\n"
                                  "Sec-WebSocket-Version: 13\r\n";
            *answer += "Server: kestrune-server\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            asio::async_write(
                stream_, asio::buffer(*answer),
                [self = shared_from_this(), answer](beast::error_code, std::size_t) { self->cut(); });
            return;
        }
        *answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\nServer: kestrune-server\r\n\r\n";
        asio::async_write(stream_, asio::buffer(*answer),
                          [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                              if (!ec) self->opened();
                          });
    }

    void send(std::shared_ptr<const std::string> text, bool droppable) override {
        if (closing_) return;
        push(std::move(text), droppable, ws::text);
    }

    void closeAfterQueue(const std::string& reason) override {
        if (closing_) return;
        closing_ = true;
        startGrace();
        closeFrame(ws::goingAway, reason);
    }

    std::size_t queuedBytes() const override { return queue_.bytes(); }

    // Its turn after the others: a turn's share is handled whatever it sent.
    void resume() override {
        paused_ = false;
        served_ = true;
        proceed();
        served_ = false;
    }

    void sweep(double now) override {
        if (gone_) return;
        if (now - lastHeard_ > idleSeconds) return cut();
        if (now - lastHeard_ > idleSeconds / 2 && !pinged_ && !closing_) {
            pinged_ = true;
            push(noPayload(), false, ws::ping);
        }
        if (!queue_.writing()) queue_.release();
    }

  private:
    static constexpr double idleSeconds = 300;

    static std::shared_ptr<const std::string> noPayload() {
        static const auto empty = std::make_shared<const std::string>();
        return empty;
    }

    tcp::socket& socket() {
        if constexpr (isTls<Stream>)
            return beast::get_lowest_layer(stream_).socket();
        else
            return stream_;
    }

    void opened() {
        id = server_.add(shared_from_this());
        beast::error_code ec;
        const tcp::endpoint remote = socket().remote_endpoint(ec);
        lastHeard_ = steadySeconds();
        server_.lobby().opened(id, accountAddress(remote), lastHeard_);
        if constexpr (!isTls<Stream>) socket().non_blocking(true, ec);
        proceed();
    }

    // Handles what was kept, then reads while there is something to read, a turn's share at most before
    // other connections get the thread (and the writes of what this one's messages caused go out).
    void proceed() {
        if (paused_ || stopped_) return;
        if (deferred()) return;
        turn_ = 0;
        if (!partial_.empty()) handlePartial();
        if (paused_ || stopped_) return;
        if (turn_ >= framesPerTurn) return later();
        readMore();
    }

    // Overloaded, the server reads those that sent most in this window after everyone else (what they send
    // meanwhile waits in TCP): whether this one now waits.
    bool deferred() {
        if (served_ || !server_.shed(window_, sentInWindow_)) return false;
        paused_ = true;
        server_.defer(shared_from_this());
        return true;
    }

    void later() {
        asio::post(socket().get_executor(), [self = shared_from_this()] { self->proceed(); });
    }

    void readMore() {
        if (deferred()) return;
        if constexpr (isTls<Stream>) {
            if (reading_) return;
            if (!tlsBuffer_) tlsBuffer_ = std::make_unique<std::array<std::uint8_t, 16384>>();
            reading_ = true;
            stream_.async_read_some(asio::buffer(*tlsBuffer_),
                                    [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                        self->reading_ = false;
                                        if (ec) return self->gone();
                                        self->received(self->tlsBuffer_->data(), n);
                                        if (self->paused_ || self->stopped_) return;
                                        if (self->turn_ >= framesPerTurn) return self->later();
                                        self->readMore();
                                    });
        } else {
            std::vector<std::uint8_t>& buffer = server_.readBuffer();
            for (;;) {
                beast::error_code ec;
                const std::size_t n = socket().read_some(asio::buffer(buffer), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    socket().async_wait(tcp::socket::wait_read,
                                        [self = shared_from_this()](beast::error_code e) {
                                            if (e) return self->gone();
                                            self->proceed();
                                        });
                    return;
                }
                if (ec) return gone();
                received(buffer.data(), n);
                if (paused_ || stopped_) return;
                if (turn_ >= framesPerTurn) return later();
                if (deferred()) return;
            }
        }
    }

    // Bytes read: whole frames are handled, up to the turn's share, the rest kept.
    void received(std::uint8_t* data, std::size_t size) {
        lastHeard_ = steadySeconds();
        pinged_ = false;
        if (partial_.empty()) {
            const std::size_t used = frames(data, size);
            if (used < size && !stopped_)
                partial_.assign(reinterpret_cast<const char*>(data) + used, size - used);
        } else {
            partial_.append(reinterpret_cast<const char*>(data), size);
            handlePartial();
        }
    }

    // Handles what was kept, as far as it goes.
    void handlePartial() {
        const std::size_t used = frames(reinterpret_cast<std::uint8_t*>(partial_.data()), partial_.size());
        partial_.erase(0, used);
        if (partial_.empty()) std::string().swap(partial_);
    }

    // Handles whole frames from `data`; the bytes used.
    std::size_t frames(std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        while (at < size && !paused_ && !stopped_ && turn_ < framesPerTurn) {
            ws::ClientFrame f;
            const char* why = "";
            const ws::Header h = ws::readClientHeader(data + at, size - at, f, &why);
            if (h == ws::Header::partial) break;
            if (h == ws::Header::bad) {
                protocolFailure(ws::protocolError, why);
                return size;
            }
            if (f.payloadSize > readLimit || message_.size() + f.payloadSize > readLimit) {
                protocolFailure(ws::tooBig, "message too big");
                return size;
            }
            if (size - at - f.headerSize < f.payloadSize) break;
            std::uint8_t* payload = data + at + f.headerSize;
            const auto length = static_cast<std::size_t>(f.payloadSize);
            ws::unmask(payload, length, f.mask);
            at += f.headerSize + length;
            ++turn_;
            frame(f, reinterpret_cast<const char*>(payload), length);
        }
        return at;
    }

    void frame(const ws::ClientFrame& f, const char* payload, std::size_t length) {
        switch (f.opcode) {
        case ws::text:
        case ws::binary:
            if (fragmented_) return protocolFailure(ws::protocolError, "a message inside a fragmented one");
            if (!f.fin) {
                fragmented_ = true;
                fragmentedText_ = f.opcode == ws::text;
                message_.assign(payload, length);
                return;
            }
            return message(f.opcode == ws::text, std::string_view(payload, length));
        case ws::continuation: {
            if (!fragmented_) return protocolFailure(ws::protocolError, "a continuation of no message");
            message_.append(payload, length);
            if (!f.fin) return;
            fragmented_ = false;
            std::string whole;
            whole.swap(message_);
            return message(fragmentedText_, whole);
        }
        case ws::ping:
            if (!closing_) push(std::make_shared<const std::string>(payload, length), false, ws::pong);
            return;
        case ws::pong:
            return;
        default: // close
            if (closeQueued_) return end();
            // The peer closes: its status is echoed, and the connection ends once that is written.
            closing_ = true;
            stopped_ = true;
            startGrace();
            std::uint16_t code = ws::normal;
            if (length >= 2)
                code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                  static_cast<unsigned char>(payload[1]));
            // Only a status a peer may send is echoed.
            const bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                               (code >= 3000 && code <= 4999);
            closeFrame(length == 1 || !valid ? std::uint16_t{ws::protocolError} : code, "");
        }
    }

    void message(bool text, std::string_view content) {
        if (closing_) return;
        ++sentInWindow_;
        ++server_.counts().messagesIn;
        server_.counts().bytesIn += content.size();
        double wait = 0;
        if (!text)
            wait = server_.lobby().receivedBinary(id, lastHeard_);
        else if (!ws::isUtf8(content))
            return protocolFailure(ws::badData, "text that is not UTF-8");
        else
            wait = server_.lobby().received(id, content, lastHeard_);
        if (wait > 0 && !closing_) pause(wait);
    }

    // Over its rate: nothing more is read from this connection until its next request is allowed.
    void pause(double seconds) {
        paused_ = true;
        if (!pause_) pause_.emplace(socket().get_executor());
        pause_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
        pause_->async_wait([self = shared_from_this()](beast::error_code e) {
            if (e || self->stopped_) return;
            self->paused_ = false;
            self->proceed();
        });
    }

    // A frame no client may send: the status says why, and the connection ends after it.
    void protocolFailure(std::uint16_t code, const char* why) {
        stopped_ = true;
        if (closing_) return cut();
        closing_ = true;
        queue_.dropWaiting();
        startGrace();
        closeFrame(code, why);
    }

    // Queues a close frame after what waits.
    void closeFrame(std::uint16_t code, const std::string& reason) {
        auto payload = std::make_shared<std::string>();
        payload->push_back(static_cast<char>(code >> 8));
        payload->push_back(static_cast<char>(code & 0xff));
        payload->append(reason.substr(0, 123));
        closeQueued_ = true;
        push(std::move(payload), false, ws::close);
    }

    void push(std::shared_ptr<const std::string> text, bool droppable, std::uint8_t opcode) {
        if (gone_) return;
        // A reliable message that does not fit even in the place of unreliable ones: the peer cannot keep
        // up and is let go, since a reliable message is never dropped.
        const auto pushed = queue_.push(std::move(text), droppable, opcode);
        if (pushed == WriteQueue::Push::overflow) {
            ++server_.counts().slowReaders;
            return cut();
        }
        if (pushed == WriteQueue::Push::dropped) ++server_.counts().dropped;
        if (!queue_.writing()) write();
    }

    // Everything that waits, in one write.
    void write() {
        const std::size_t count = queue_.size();
        queue_.startWrite(count);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); };
        server_.counts().messagesOut += count;
        if (count == 1) {
            const std::string& text = queue_.front();
            server_.counts().bytesOut += text.size();
            const std::size_t h = ws::writeServerHeader(header_.data(), queue_.kind(0), text.size());
            const std::array<asio::const_buffer, 2> buffers{asio::buffer(header_.data(), h),
                                                            asio::buffer(text)};
            asio::async_write(stream_, buffers, std::move(done));
            return;
        }
        batch_ = std::make_unique<Batch>();
        batch_->headers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& text = queue_.at(i);
            server_.counts().bytesOut += text.size();
            const std::size_t h =
                ws::writeServerHeader(batch_->headers[i].data(), queue_.kind(i), text.size());
            batch_->buffers.push_back(asio::buffer(batch_->headers[i].data(), h));
            batch_->buffers.push_back(asio::buffer(text));
        }
        asio::async_write(stream_, batch_->buffers, std::move(done));
    }

    void written(beast::error_code ec) {
        queue_.written();
        batch_.reset();
        if (ec) return gone();
        if (!queue_.empty()) return write();
        // The close frame is out: after the peer's own (when it sent one first, now).
        if (closeQueued_ && stopped_) end();
    }

    void startGrace() {
        if (grace_) return;
        // A peer that reads nothing, or never answers the close, would hold it for ever.
        grace_.emplace(socket().get_executor());
        grace_->expires_after(closeGrace);
        grace_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->cut();
        });
    }

    // The closing handshake is over: the connection ends (TLS with its close_notify, given a moment).
    void end() {
        if (gone_) return;
        if constexpr (isTls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->gone(); });
            detach();
        } else {
            // This side's end first, then what the peer still sends is read and dropped until its end
            // (or the grace), so that it sees a clean close rather than a reset.
            beast::error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            startGrace();
            detach();
            linger();
        }
    }

    void linger() {
        if constexpr (!isTls<Stream>) {
            for (;;) {
                beast::error_code ec;
                socket().read_some(asio::buffer(server_.readBuffer()), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    socket().async_wait(tcp::socket::wait_read,
                                        [self = shared_from_this()](beast::error_code e) {
                                            if (e) return self->gone();
                                            self->linger();
                                        });
                    return;
                }
                if (ec) return gone();
            }
        }
    }

    // A slow or broken connection: closed at once, without the closing handshake.
    void cut() {
        stopped_ = true;
        closing_ = true;
        // What is being written stays alive until its write ends (cancelled by the close).
        queue_.dropWaiting();
        beast::error_code ignored;
        socket().close(ignored);
        gone();
    }

    void gone() {
        if (grace_) grace_->cancel();
        if (pause_) pause_->cancel();
        beast::error_code ignored;
        socket().close(ignored);
        detach();
    }

    // The lobby and the server forget the connection.
    void detach() {
        if (gone_) return;
        gone_ = true;
        stopped_ = true;
        closing_ = true;
        if (id) {
            server_.lobby().closed(id);
            server_.remove(id);
        }
    }

    struct Batch {
        std::vector<std::array<std::uint8_t, ws::maxServerHeader>> headers;
        std::vector<asio::const_buffer> buffers;
    };
    // Messages one connection has handled in a turn, at most: what a turn makes others write stays well
    // within their queues.
    static constexpr int framesPerTurn = 8;

    Stream stream_;
    Server& server_;
    WriteQueue queue_;
    std::string partial_; // a frame cut by a read, and any frames after it not handled yet
    std::string message_; // a fragmented message so far
    std::unique_ptr<std::array<std::uint8_t, 16384>> tlsBuffer_;
    std::unique_ptr<Batch> batch_;
    std::optional<asio::steady_timer> grace_, pause_;
    double lastHeard_ = 0;
    int turn_ = 0;
    // The server's load window this connection last sent in, and the messages it sent in it.
    std::uint32_t window_ = 0, sentInWindow_ = 0;
    std::array<std::uint8_t, ws::maxServerHeader> header_{};
    // closing_: nothing more is sent but the close frame; stopped_: nothing more is read or handled.
    bool closing_ = false, stopped_ = false, gone_ = false, paused_ = false, reading_ = false;
    bool closeQueued_ = false, pinged_ = false, fragmented_ = false, fragmentedText_ = false, served_ = false;
};

// An HTTP connection, over plain TCP or over TLS (after its handshake); it becomes a WebSocket connection
// when the first request asks to upgrade.
template <class Stream> class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
  public:
    using std::enable_shared_from_this<HttpConnection<Stream>>::shared_from_this;
    HttpConnection(Stream stream, Server& server) : stream_(std::move(stream)), server_(server) {}
    void start() {
        if constexpr (isTls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        if (!ec)
                                            self->read();
                                        else
                                            ++self->server_.counts().tlsFailures;
                                    });
        } else {
            read();
        }
    }

  private:
    void read() {
        parser_.emplace();
        parser_->body_limit(4096);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            end();
            return;
        }
        http::request<http::string_body> req = parser_->release();
        if (websocket::is_upgrade(req)) {
            if (req.target() != online::socketPath || server_.stopping()) {
                respond(req, http::status::not_found, "text/plain", "no such place\n");
                return;
            }
            beast::get_lowest_layer(stream_).expires_never();
            if constexpr (isTls<Stream>)
                std::make_shared<WsConnection<Stream>>(std::move(stream_), server_)->start(req);
            else
                std::make_shared<WsConnection<tcp::socket>>(stream_.release_socket(), server_)->start(req);
            return;
        }
        serve(req);
    }

    void serve(const http::request<http::string_body>& req) {
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            respond(req, http::status::method_not_allowed, "text/plain", "only GET\n");
            return;
        }
        ++server_.counts().httpRequests;
        const std::string target(req.target());
        if (target == "/healthz") {
            respond(req, http::status::ok, "text/plain", "ok\n");
            return;
        }
        if (target == "/metrics") {
            beast::error_code ec;
            const auto remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
            if (!ec && server_.mayReadMetrics(remote.address()))
                respond(req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", server_.metrics());
            else
                respond(req, http::status::not_found, "text/plain", "no such place\n");
            return;
        }
        if (target == "/matches" || target.rfind("/matches/", 0) == 0) {
            const auto auth = req[http::field::authorization];
            server_.lobby().matchesRequest(target, std::string(auth.data(), auth.size()),
                                           [self = shared_from_this(), req](int status, std::string body) {
                                               self->respond(req, static_cast<http::status>(status),
                                                             "application/json", std::move(body));
                                           });
            return;
        }
        const std::string prefix = "/avatars/", suffix = ".bmp";
        if (target.size() > prefix.size() + suffix.size() && target.compare(0, prefix.size(), prefix) == 0 &&
            target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string player =
                target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
            server_.findPlayer(player, [self = shared_from_this(), req, player](bool found) {
                // The browser version downloads avatars too, from a page that may come from elsewhere.
                if (found)
                    self->respond(req, http::status::ok, "image/bmp", defaultAvatarBmp(player),
                                  [](auto& res) { res.set(http::field::access_control_allow_origin, "*"); });
                else
                    self->respond(req, http::status::not_found, "text/plain", "no such place\n");
            });
            return;
        }
        if (const auto& site = server_.options().webRoot; !site.empty()) {
            const auto accepts = req[http::field::accept_encoding];
            const bool gzip = takesGzip(std::string_view(accepts.data(), accepts.size()));
            if (auto file = readSiteFile(site, target, gzip)) {
                const bool packed = file->gzipped, kept = file->contentNamed;
                respond(req, http::status::ok, file->contentType.c_str(), std::move(file->body),
                        [packed, kept](auto& res) {
                            // A new build shows at the next load: its files have new names.
                            res.set(http::field::cache_control,
                                    kept ? "public, max-age=31536000, immutable" : "no-cache");
                            res.set(http::field::vary, "Accept-Encoding");
                            res.set("X-Content-Type-Options", "nosniff");
                            if (packed) res.set(http::field::content_encoding, "gzip");
                        });
                return;
            }
        }
        respond(req, http::status::not_found, "text/plain", "no such place\n");
    }

    void respond(const http::request<http::string_body>& req, http::status status, const char* type,
                 std::string body, const std::function<void(http::response<http::string_body>&)>& more = {}) {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        res->set(http::field::server, "kestrune-server");
        res->set(http::field::content_type, type);
        if (more) more(*res);
        res->keep_alive(req.keep_alive() && !server_.stopping());
        res->body() = req.method() == http::verb::head ? std::string() : std::move(body);
        res->content_length(req.method() == http::verb::head ? 0 : res->body().size());
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (res->keep_alive())
                self->read();
            else
                self->end();
        });
    }

    // The end of what this side sends: TLS's close_notify (given a few seconds), or TCP's FIN.
    void end() {
        if constexpr (isTls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            });
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Server& server_;
};

Server::Server(asio::io_context& io, ServerOptions options)
    : io_(io), options_(std::move(options)), acceptor_(io), acceptRetry_(io), ticker_(io), heartbeat_(io),
      sweeper_(io), loadWatch_(io) {
    const tcp::endpoint endpoint(asio::ip::make_address(options_.listen), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    LobbyOptions lobby;
    lobby.publicUrl = options_.publicUrl;
    lobby.perSecond = options_.ratePerSecond;
    lobby.burst = options_.rateBurst;
    lobby.lookupsPerSecond = options_.lookupsPerSecond;
    lobby.lookupsBurst = options_.lookupsBurst;
    lobby.helloSeconds = options_.helloSeconds;
    lobby.signInSeconds = options_.signInSeconds;
    lobby.accountsPerHour = options_.accountsPerHour;
    lobby.inviteLinkSeconds = options_.inviteLinkSeconds;
    lobby.accountUnusedSeconds = options_.accountUnusedSeconds;
    if (!options_.tlsCert.empty()) tls_ = tlsContext(options_.tlsCert, options_.tlsKey);
    for (const std::string& from : options_.metricsFrom)
        metricsFrom_.push_back(metricsNetwork(from));
    startedAt_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    lobby.calendarOffset =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        steadySeconds();
    if (lobby.publicUrl.empty()) {
        const bool v6 = endpoint.address().is_v6();
        lobby.publicUrl = std::string(tls_ ? "https://" : "http://") +
                          (v6 ? "[" + options_.listen + "]" : options_.listen) + ":" + std::to_string(port_);
    }
    while (!lobby.publicUrl.empty() && lobby.publicUrl.back() == '/')
        lobby.publicUrl.pop_back();
    // Once the options are known to be sound, the port's line comes first, before any thread of the store
    // can say a word: drivers wait for it.
    std::cout << "kestrune-server listening on " << (tls_ ? "https" : "http") << "://" << options_.listen
              << ":" << port_ << std::endl;
    if (options_.redis.empty()) {
        store_ = std::make_unique<MemoryStore>();
        lobby_ = std::make_unique<Lobby>(*store_, *this, lobby);
    } else {
        RedisOptions r;
        const auto colon = options_.redis.rfind(':');
        r.host = colon == std::string::npos ? options_.redis : options_.redis.substr(0, colon);
        r.port = colon == std::string::npos ? 6379 : std::stoi(options_.redis.substr(colon + 1));
        r.node = options_.node;
        if (r.node.empty()) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            r.node = std::string(host) + "-" + std::to_string(::getpid()) + "-" + newToken().substr(0, 8);
        }
        // A node's name is one word of plain characters.
        for (char& ch : r.node)
            if (ch <= ' ' || ch == 0x7f) ch = '_';
        lobby.node = r.node;
        auto redis = std::make_unique<RedisStore>(io_, r);
        redis_ = redis.get();
        store_ = std::move(redis);
        lobby_ = std::make_unique<Lobby>(*store_, *this, lobby);
        lobby_->setRemote(
            [this](const Where& at, std::string text) { redis_->publish(at.node, std::move(text)); });
        redis_->onMessage([this](std::string text) { lobby_->arrived(text); });
        redis_->onSubscription([this](bool up) {
            if (!up) lobby_->remoteLost();
        });
        // Back after Redis was away: every connection starts again (the games sign in again by
        // themselves), so that what Redis holds of them is what they are.
        redis_->onReconnect([this] {
            std::cerr << "kestrune-server: closing every connection, whose players sign in again"
                      << std::endl;
            // Players whose connections closed while Redis was away are still online there.
            redis_->startAgain();
            redis_->reap([this](Reply r) {
                if (!stopping_) lobby_->storeEnded(r);
            });
            std::vector<std::shared_ptr<Connection>> open;
            for (auto& [id, weak] : connections_)
                if (auto s = weak.lock()) open.push_back(s);
            for (auto& s : open)
                s->closeAfterQueue("the player base was away; sign in again");
        });
        redisNode_ = "node " + r.node + " on Redis " + r.host + ":" + std::to_string(r.port);
        beat();
    }
    accept();
    tick();
    sweep();
    watchLoad();
}

// The loop's lateness, every 10 ms; every 250 ms a window ends: overloaded (the loop was over 10 ms late in
// it), the server halves the messages a connection may send in a window before what it sends more waits for
// everyone else (at first, half of what the heaviest sender sent); not overloaded, it doubles them again
// until there is no bound. A player's pace stays below the lowest bound.
void Server::watchLoad() {
    const double now = steadySeconds();
    if (loadCheckAt_ > 0) {
        const double late = now - loadCheckAt_;
        lag_ = std::max(lag_, late);
    }
    loadCheckAt_ = now + 0.01;
    if (now >= windowEnds_) {
        const bool overloaded = lag_ > 0.01;
        if (overloaded && options_.shed)
            shedAbove_ = std::max(minShedAbove, std::min(shedAbove_, heaviest_) / 2);
        else if (shedAbove_ < noShedding)
            shedAbove_ = shedAbove_ * 2 >= 4096 ? noShedding : shedAbove_ * 2;
        lastLag_ = lag_;
        lag_ = 0;
        heaviest_ = 0;
        ++window_;
        windowEnds_ = now + 0.25;
    }
    loadWatch_.expires_after(std::chrono::milliseconds(10));
    loadWatch_.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping_) watchLoad();
    });
}

bool Server::shed(std::uint32_t& window, std::uint32_t& sent) {
    if (window != window_) {
        window = window_;
        sent = 0;
    }
    heaviest_ = std::max(heaviest_, static_cast<double>(sent));
    if (static_cast<double>(sent) < shedAbove_) return false;
    ++counts_.shed;
    return true;
}

void Server::defer(std::shared_ptr<Connection> c) {
    deferred_.push_back(std::move(c));
    if (draining_) return;
    draining_ = true;
    asio::post(io_, [this] { drain(); });
}

// A few deferred connections a turn of the loop, after everything that was ready before them: the server
// stays busy, and those that send little are read first.
void Server::drain() {
    for (int i = 0; i < 16 && !deferred_.empty(); ++i) {
        auto c = std::move(deferred_.front());
        deferred_.pop_front();
        c->resume();
    }
    if (deferred_.empty()) {
        draining_ = false;
        return;
    }
    asio::post(io_, [this] { drain(); });
}

void Server::sweep() {
    const double now = steadySeconds();
    std::vector<std::shared_ptr<Connection>> open;
    open.reserve(connections_.size());
    for (auto& [id, weak] : connections_)
        if (auto c = weak.lock()) open.push_back(std::move(c));
    for (auto& c : open)
        c->sweep(now);
    sweeper_.expires_after(std::chrono::seconds(1));
    sweeper_.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping_) sweep();
    });
}

// The node's heartbeat, and the end of nodes whose heartbeat ran out.
void Server::beat() {
    redis_->reap([this](Reply r) {
        if (!stopping_) lobby_->storeEnded(r);
    });
    heartbeat_.expires_after(std::chrono::milliseconds(250));
    heartbeat_.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping_) beat();
    });
}

Server::~Server() = default;

void Server::findPlayer(const std::string& playerId, std::function<void(bool)> done) {
    store_->findAccount(playerId, [done = std::move(done)](Reply r) { done(r.account.has_value()); });
}

void Server::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping_) return;
        if (ec) {
            acceptFailed(ec);
            return;
        }
        if (acceptFailures_) {
            std::cerr << "kestrune-server: accepting again after " << acceptFailures_ << " failed accepts"
                      << std::endl;
            acceptFailures_ = 0;
        }
        ++counts_.accepted;
        // The game's messages are small and each one matters at once.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls_)
            std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *tls_), *this)->start();
        else
            std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), *this)
                ->start();
        accept();
    });
}

// Out of descriptors (EMFILE), or a connection that went before it was accepted: the server pauses and
// accepts again, for as long as it runs.
void Server::acceptFailed(const boost::system::error_code& ec) {
    // Written with stdio: out of descriptors, UBSan cannot open the pipe through which it checks iostream's
    // dynamic type, and reports a false error.
    ++counts_.acceptFailures;
    if (acceptFailures_++ == 0)
        std::fprintf(stderr, "kestrune-server: accept failed (%s); accepting again in %g s\n",
                     ec.message().c_str(), options_.acceptRetrySeconds);
    acceptRetry_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.acceptRetrySeconds)));
    acceptRetry_.async_wait([this](beast::error_code e) {
        if (!e && !stopping_) accept();
    });
}

// Deadlines and expiry: often enough that a deadline is kept to within a quarter of its length.
void Server::tick() {
    lobby_->tick(steadySeconds());
    const double every = std::clamp(std::min(options_.helloSeconds, options_.signInSeconds) / 4, 0.01, 1.0);
    ticker_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(every)));
    ticker_.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping_) tick();
    });
}

ConnectionId Server::add(std::shared_ptr<Connection> s) {
    const ConnectionId id = next_++;
    connections_[id] = s;
    return id;
}

void Server::remove(ConnectionId id) {
    connections_.erase(id);
}

void Server::deliver(ConnectionId connection, const nlohmann::json& message, bool droppable) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    if (auto s = it->second.lock()) s->send(std::make_shared<const std::string>(message.dump()), droppable);
}

void Server::deliverText(ConnectionId connection, std::string text, bool droppable) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    if (auto s = it->second.lock()) s->send(std::make_shared<const std::string>(std::move(text)), droppable);
}

void Server::close(ConnectionId connection, const std::string& reason) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    if (auto s = it->second.lock()) s->closeAfterQueue(reason);
}

bool Server::mayReadMetrics(const asio::ip::address& client) const {
    const auto a = asV6(client);
    return std::any_of(metricsFrom_.begin(), metricsFrom_.end(), [&](const asio::ip::network_v6& n) {
        return asio::ip::network_v6(a, n.prefix_length()).canonical() == n;
    });
}

std::string Server::metrics() const {
    MetricsText m;
    auto counter = [&](const char* name, const char* help, double value) {
        m.family(name, "counter", help);
        m.sample(name, value);
    };
    auto gauge = [&](const char* name, const char* help, double value) {
        m.family(name, "gauge", help);
        m.sample(name, value);
    };
    auto d = [](auto n) { return static_cast<double>(n); };
    std::size_t queued = 0;
    for (const auto& [id, weak] : connections_)
        if (auto c = weak.lock()) queued += c->queuedBytes();
    gauge("kestrune_connections", "WebSocket connections open", d(connections_.size()));
    gauge("kestrune_signed_in_players", "players signed in on this server", d(lobby_->signedIn()));
    gauge("kestrune_rooms",
          "connected rooms with a player on this server (one across two servers counts on both)",
          d(lobby_->rooms()));
    gauge("kestrune_searching_players",
          "players on this server whose quick match or challenge waits for its room", d(lobby_->searching()));
    gauge("kestrune_write_queue_bytes", "bytes waiting to be written to the connections, all together",
          d(queued));
    counter("kestrune_accepted_connections_total", "TCP connections accepted", d(counts_.accepted));
    counter("kestrune_accept_failures_total", "accepts that failed (out of descriptors, say)",
            d(counts_.acceptFailures));
    counter("kestrune_tls_handshake_failures_total", "TLS handshakes that failed or did not end in time",
            d(counts_.tlsFailures));
    counter("kestrune_http_requests_total",
            "plain HTTP requests (health, metrics, avatars, the page's files)", d(counts_.httpRequests));
    counter("kestrune_received_messages_total", "WebSocket messages received", d(counts_.messagesIn));
    counter("kestrune_received_bytes_total", "bytes of the WebSocket messages received", d(counts_.bytesIn));
    counter("kestrune_sent_messages_total", "WebSocket messages sent", d(counts_.messagesOut));
    counter("kestrune_sent_bytes_total", "bytes of the WebSocket messages sent", d(counts_.bytesOut));
    const LobbyCounts& lobby = lobby_->counts();
    counter("kestrune_relayed_messages_total", "payloads players on this server sent to their rooms",
            d(lobby.relayed));
    counter("kestrune_relayed_bytes_total", "bytes of those payloads (decoded)", d(lobby.relayedBytes));
    gauge("kestrune_loop_lag_seconds",
          "how late the server's loop ran a 10 ms timer at worst in the last 0.25 s", lastLag_);
    counter("kestrune_shed_pauses_total",
            "times the server, overloaded, put a connection that sent most behind the others",
            d(counts_.shed));
    counter("kestrune_dropped_messages_total", "unreliable messages dropped for connections that fell behind",
            d(counts_.dropped));
    counter("kestrune_slow_readers_total", "connections let go because what waited for them did not fit",
            d(counts_.slowReaders));
    m.family("kestrune_requests_total", "counter", "requests read whole, by type");
    for (std::size_t i = 0; i < LobbyCounts::requestTypes; ++i)
        m.sample("kestrune_requests_total", d(lobby.requests[i]), {{"type", Lobby::requestType(i)}});
    m.sample("kestrune_requests_total", d(lobby.requests.back()), {{"type", "other"}});
    m.family("kestrune_refused_requests_total", "counter", "errors sent, by their code");
    for (const auto& [code, n] : lobby.refused)
        m.sample("kestrune_refused_requests_total", d(n), {{"reason", code}});
    if (redis_) {
        const RedisCounts& r = redis_->counts();
        gauge("kestrune_redis_up", "1 while the connection to Redis is up", redis_->up() ? 1 : 0);
        m.histogram("kestrune_redis_round_trip_seconds",
                    "round trips to Redis: a batch of pipelined commands sent and every answer read",
                    r.roundTrips);
        counter("kestrune_redis_commands_total", "scripts and publications carried by those round trips",
                d(r.commands.load()));
        counter("kestrune_redis_reconnections_total", "connections to Redis made again after one was lost",
                d(r.reconnections.load()));
        counter("kestrune_redis_resubscriptions_total", "subscriptions to this server's channel made again",
                d(r.resubscriptions.load()));
    }
    const ProcessUse use = processUse();
    gauge("process_resident_memory_bytes", "resident memory of the process", use.residentBytes);
    counter("process_cpu_seconds_total", "CPU time of the process, user and system", use.cpuSeconds);
    gauge("process_open_fds", "file descriptors open", use.openFiles);
    gauge("process_max_fds", "file descriptors the process may open", use.maxFiles);
    gauge("process_start_time_seconds", "when the process started, in seconds since 1970", startedAt_);
    return m.text();
}

void Server::shutdown() {
    if (stopping_) return;
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    ticker_.cancel();
    heartbeat_.cancel();
    sweeper_.cancel();
    loadWatch_.cancel();
    // Copied: closing a connection may remove it from the map.
    std::vector<std::shared_ptr<Connection>> open;
    for (auto& [id, weak] : connections_)
        if (auto s = weak.lock()) open.push_back(s);
    for (auto& s : open)
        s->closeAfterQueue("the server is shutting down");
}

} // namespace kestrune::server
