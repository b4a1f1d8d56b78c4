// The game-services client's connection to the server: the server's address, one WebSocket connection (the
// browser's, or Beast's on a thread of its own) and the timers between tries at signing in again. Only
// NetworkGameServices.cpp includes it: what is here is that file's own.
#pragma once
#include "services/NetworkGameServices.hpp"
#include "services/OnlineProtocol.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/eventloop.h>
#include <emscripten/websocket.h>
#else
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kestrune::services {

#ifndef __EMSCRIPTEN__
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
#endif
using nlohmann::json;

// What the connection needs of an address and of the server's messages.
namespace link {
struct Address {
    std::string host, port;
    bool secure = false; // wss://: TLS, the server's certificate verified
};
inline Address parseUrl(const std::string& url) {
    std::string rest;
    bool secure = false;
    for (const char* scheme : {"wss://", "https://"})
        if (url.rfind(scheme, 0) == 0) {
            rest = url.substr(std::string(scheme).size());
            secure = true;
        }
    for (const char* scheme : {"ws://", "http://"})
        if (url.rfind(scheme, 0) == 0) rest = url.substr(std::string(scheme).size());
    if (rest.empty())
        throw std::invalid_argument("the server address is ws://HOST:PORT, not \"" + url + "\"");
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
        throw std::invalid_argument("the server address needs a host and a port: \"" + url + "\"");
    Address a{rest.substr(0, colon), rest.substr(colon + 1), secure};
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(a.port.data(), a.port.data() + a.port.size(), port);
    if (ec != std::errc() || p != a.port.data() + a.port.size() || port == 0 || port > 65535)
        throw std::invalid_argument("the server's port is 1 to 65535: \"" + url + "\"");
    return a;
}

} // namespace link

namespace link {
// A text field of a message, or nothing when it has none of that kind.
inline std::optional<std::string> textField(const json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The room a connection is in, as a message from the server changes it: the one that connected, until it
// ends or this player leaves it or is signed out.
inline void followRoom(std::optional<std::string>& room, const json& m) {
    using Room = std::optional<std::string>;
    using Change = void (*)(Room & room, const json& m);
    static const Change connected = [](Room& r, const json& msg) { r = textField(msg, "roomId"); };
    static const Change ended = [](Room& r, const json& msg) {
        if (r && textField(msg, "roomId") == r) r.reset();
    };
    static const Change left = [](Room& r, const json&) { r.reset(); };
    static const std::pair<const char*, Change> changes[] = {
        {"roomConnected", connected}, {"peersDisconnected", ended}, {"participantLeft", ended},
        {"leftRoom", left},           {"signedOut", left},
    };
    const auto type = textField(m, "type");
    if (!type) return;
    for (const auto& [name, change] : changes)
        if (*type == name) return change(room, m);
}

} // namespace link

using link::Address;
using link::followRoom;
using link::parseUrl;
using link::textField;

#ifdef __EMSCRIPTEN__
namespace {
// Runs a callback after a wait on the browser's event loop (the game's own thread), unless the owner's
// token has gone by then.
void afterOnMainThread(std::chrono::milliseconds wait, const std::shared_ptr<bool>& alive,
                       std::function<void()> fn) {
    struct Job {
        std::weak_ptr<bool> alive;
        std::function<void()> fn;
    };
    emscripten_set_timeout(
        [](void* data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            if (!job->alive.expired()) job->fn();
        },
        static_cast<double>(wait.count()), new Job{alive, std::move(fn)});
}
} // namespace

// One WebSocket connection on the browser's WebSocket; its events come on the game's thread between frames
// and go to the callbacks given. It follows the room the server says this player is in, as it reads, so
// that a message meant for a room that has ended by then is never sent.
class NetworkGameServices::Connection {
  public:
    Connection(Address address, std::function<void(json)> onMessage, std::function<void(std::string)> onEnd,
               std::function<void()> onDropped)
        : address_(std::move(address)), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)),
          onDropped_(std::move(onDropped)) {}
    ~Connection() { stop(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        if (!emscripten_websocket_is_supported()) return end("this browser has no WebSocket");
        const bool v6 = address_.host.find(':') != std::string::npos;
        url_ = std::string(address_.secure ? "wss://" : "ws://") +
               (v6 ? "[" + address_.host + "]" : address_.host) + ":" + address_.port + online::socketPath;
        EmscriptenWebSocketCreateAttributes attributes;
        emscripten_websocket_init_create_attributes(&attributes);
        attributes.url = url_.c_str();
        attributes.protocols = nullptr;
        attributes.createOnMainThread = EM_TRUE;
        const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attributes);
        if (socket <= 0) return end("cannot open a WebSocket to " + url_);
        socket_ = socket;
        emscripten_websocket_set_onopen_callback(socket_, this, &Connection::opened);
        emscripten_websocket_set_onmessage_callback(socket_, this, &Connection::received);
        emscripten_websocket_set_onerror_callback(socket_, this, &Connection::failed);
        emscripten_websocket_set_onclose_callback(socket_, this, &Connection::closed);
    }
    void send(std::string text) { enqueue(std::move(text)); }
    // A message to the other participant of that room: dropped (and onDropped called) unless it is the room
    // last heard connected and not heard ended since.
    void sendInRoom(std::string roomId, std::string text) {
        if (ended_) return;
        if (!room_ || *room_ != roomId) return onDropped_();
        enqueue(std::move(text));
    }
    void after(std::chrono::milliseconds wait, std::function<void()> fn) {
        afterOnMainThread(wait, alive_, std::move(fn));
    }
    void stop() {
        alive_.reset();
        ended_ = true;
        if (socket_ <= 0) return;
        // The socket's handlers go with it: nothing of it reaches this object afterwards.
        emscripten_websocket_close(socket_, 1000, "");
        emscripten_websocket_delete(socket_);
        socket_ = 0;
    }

  private:
    static constexpr std::size_t maxMessageBytes = 1024 * 1024;
    static EM_BOOL opened(int, const EmscriptenWebSocketOpenEvent*, void* self) {
        auto* c = static_cast<Connection*>(self);
        c->open_ = true;
        while (!c->queue_.empty() && !c->ended_) {
            c->write(c->queue_.front());
            c->queue_.pop_front();
        }
        return EM_TRUE;
    }
    static EM_BOOL received(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
        auto* c = static_cast<Connection*>(self);
        if (c->ended_ || !e->isText || !e->data) return EM_TRUE;
        if (e->numBytes > maxMessageBytes) {
            c->end("the server sent a message larger than " + std::to_string(maxMessageBytes) + " bytes");
            return EM_TRUE;
        }
        // A text arrives with its terminating NUL counted.
        const std::size_t n = e->numBytes > 0 ? e->numBytes - 1 : 0;
        json m = json::parse(std::string(reinterpret_cast<const char*>(e->data), n), nullptr, false);
        if (m.is_object()) {
            c->follow(m);
            c->onMessage_(std::move(m));
        }
        return EM_TRUE;
    }
    static EM_BOOL failed(int, const EmscriptenWebSocketErrorEvent*, void* self) {
        static_cast<Connection*>(self)->end("the connection failed");
        return EM_TRUE;
    }
    static EM_BOOL closed(int, const EmscriptenWebSocketCloseEvent* e, void* self) {
        auto* c = static_cast<Connection*>(self);
        c->end(c->open_ ? "the server closed the connection (" + std::to_string(e->code) + ")"
                        : "cannot connect to " + c->url_);
        return EM_TRUE;
    }
    void enqueue(std::string text) {
        if (ended_) return;
        if (!open_) {
            queue_.push_back(std::move(text));
            return;
        }
        write(text);
    }
    void write(const std::string& text) {
        if (emscripten_websocket_send_utf8_text(socket_, text.c_str()) != EMSCRIPTEN_RESULT_SUCCESS)
            end("cannot send");
    }
    void follow(const json& m) { followRoom(room_, m); }
    void end(const std::string& why) {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        onEnd_(why);
    }

    Address address_;
    std::function<void(json)> onMessage_;
    std::function<void(std::string)> onEnd_;
    std::function<void()> onDropped_;
    std::string url_;
    EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
    std::deque<std::string> queue_; // until the socket opens
    bool open_ = false, ended_ = false;
    std::optional<std::string> room_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Waits on the browser's event loop (between tries at signing in again); whatever is still waiting when they
// stop is dropped.
class NetworkGameServices::Timers {
  public:
    void after(std::chrono::milliseconds wait, std::function<void()> fn) {
        afterOnMainThread(wait, alive_, std::move(fn));
    }

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
#else
// One WebSocket connection, driven on its own thread; it hands every message it reads (a JSON object), and
// its end, to the callbacks given (on that thread). It follows the room the server says this player is in,
// as it reads, so that a message meant for a room that has ended by then is never sent.
class NetworkGameServices::Connection {
  public:
    // Over wss:// the server's certificate must chain to an authority of `caFile` (PEM), or of the system's
    // store without one, and name the host (or the address) the player gave.
    Connection(Address address, std::function<void(json)> onMessage, std::function<void(std::string)> onEnd,
               std::function<void()> onDropped, const std::string& caFile = {})
        : address_(std::move(address)), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)),
          onDropped_(std::move(onDropped)), resolver_(io_), tlsContext_(ssl::context::tls_client) {
        if (!address_.secure) {
            plain_.emplace(io_);
            return;
        }
        tlsContext_.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                ssl::context::no_tlsv1_1);
        tlsContext_.set_verify_mode(ssl::verify_peer);
        // A file that cannot be read ends the connection at its start, saying so (see start()).
        beast::error_code ec;
        if (caFile.empty())
            tlsContext_.set_default_verify_paths(ec);
        else
            tlsContext_.load_verify_file(caFile, ec);
        if (ec)
            caProblem_ = (caFile.empty() ? "the system's certificate authorities" : caFile) +
                         std::string(" cannot be read: ") + ec.message();
        tls_.emplace(io_, tlsContext_);
    }
    ~Connection() { stop(); }

    void start() {
        if (!caProblem_.empty()) {
            asio::post(io_, [this] { end(caProblem_); });
        } else {
            resolver_.async_resolve(
                address_.host, address_.port,
                [this](beast::error_code ec, tcp::resolver::results_type r) { resolved(ec, r); });
        }
        thread_ = std::thread([this] { io_.run(); });
    }

    // From any thread; texts go out in the order given, one write at a time.
    void send(std::string text) {
        asio::post(io_, [this, t = std::move(text)]() mutable { enqueue(std::move(t)); });
    }
    // A message to the other participant of that room: dropped (and onDropped called) unless it is the room
    // last heard connected and not heard ended since.
    void sendInRoom(std::string roomId, std::string text) {
        asio::post(io_, [this, roomId = std::move(roomId), t = std::move(text)]() mutable {
            if (ended_) return;
            if (!room_ || *room_ != roomId) return onDropped_();
            enqueue(std::move(t));
        });
    }

    // Runs `fn` on the connection's thread after a while, unless the connection has stopped by then.
    void after(std::chrono::milliseconds wait, std::function<void()> fn) {
        asio::post(io_, [this, wait, fn = std::move(fn)]() mutable {
            auto timer = std::make_shared<asio::steady_timer>(io_, wait);
            timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
                if (!ec) fn();
            });
        });
    }

    void stop() {
        if (!thread_.joinable()) return;
        if (io_.stopped()) { // the thread ran out of work when the connection ended
            thread_.join();
            return;
        }
        std::promise<void> closed;
        auto done = closed.get_future();
        asio::post(io_, [this, &closed] {
            ended_ = true;
            if (!open_) {
                closed.set_value();
                return;
            }
            withStream([&closed](auto& ws) {
                ws.async_close(websocket::close_code::normal,
                               [&closed](beast::error_code) { closed.set_value(); });
            });
        });
        done.wait_for(std::chrono::milliseconds(500));
        io_.stop();
        thread_.join();
    }

  private:
    // The WebSocket, over TCP or over TLS over TCP.
    template <class F> void withStream(F&& f) {
        if (tls_)
            f(*tls_);
        else
            f(*plain_);
    }
    beast::tcp_stream& tcpStream() {
        return tls_ ? beast::get_lowest_layer(*tls_) : beast::get_lowest_layer(*plain_);
    }
    void enqueue(std::string text) {
        if (ended_) return;
        queue_.push_back(std::move(text));
        if (open_ && !writing_) write();
    }
    void follow(const json& m) { followRoom(room_, m); }
    void end(const std::string& why) {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        onEnd_(why);
    }
    void resolved(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (ec) return end("cannot resolve " + address_.host + ": " + ec.message());
        tcpStream().expires_after(std::chrono::seconds(10));
        tcpStream().async_connect(results,
                                  [this](beast::error_code e, const tcp::endpoint&) { connected(e); });
    }
    void connected(beast::error_code ec) {
        if (ec) return end("cannot connect: " + ec.message());
        // Small messages go out at once: a roll must not wait for the previous one's acknowledgement.
        beast::error_code ignored;
        tcpStream().socket().set_option(tcp::no_delay(true), ignored);
        if (!tls_) return upgrade();
        auto& tls = tls_->next_layer();
        // The name the server's certificate must carry (an address literal is checked as an address), and
        // the name it is asked for (none for an address).
        tls.set_verify_callback(ssl::host_name_verification(address_.host));
        beast::error_code asAddress;
        asio::ip::make_address(address_.host, asAddress);
        if (asAddress && !SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str()))
            return end("cannot ask the server for " + address_.host);
        tls.async_handshake(ssl::stream_base::client, [this](beast::error_code e) {
            if (e) return end("the server's certificate is not trusted, or TLS failed: " + e.message());
            upgrade();
        });
    }
    void upgrade() {
        tcpStream().expires_never();
        withStream([this](auto& ws) {
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            ws.read_message_max(1024 * 1024);
            ws.async_handshake(address_.host + ":" + address_.port, online::socketPath,
                               [this](beast::error_code e) { handshaken(e); });
        });
    }
    void handshaken(beast::error_code ec) {
        if (ec) return end("the server refused the connection: " + ec.message());
        open_ = true;
        read();
        if (!queue_.empty() && !writing_) write();
    }
    void read() {
        withStream([this](auto& ws) {
            ws.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                if (ec)
                    return end(ec == websocket::error::closed ? "the server closed the connection"
                                                              : "the connection failed: " + ec.message());
                json m = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
                buffer_.consume(buffer_.size());
                if (m.is_object()) {
                    follow(m);
                    onMessage_(std::move(m));
                }
                read();
            });
        });
    }
    void write() {
        writing_ = true;
        withStream([this](auto& ws) {
            ws.text(true);
            ws.async_write(asio::buffer(queue_.front()), [this](beast::error_code ec, std::size_t) {
                writing_ = false;
                if (ec) return end("cannot send: " + ec.message());
                queue_.pop_front();
                if (!queue_.empty() && open_) write();
            });
        });
    }

    Address address_;
    std::function<void(json)> onMessage_;
    std::function<void(std::string)> onEnd_;
    std::function<void()> onDropped_;
    asio::io_context io_;
    tcp::resolver resolver_;
    ssl::context tlsContext_;
    std::string caProblem_;
    std::optional<websocket::stream<beast::tcp_stream>> plain_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> tls_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool open_ = false, writing_ = false, ended_ = false;
    // The room this player is in, as last heard (on the connection's thread).
    std::optional<std::string> room_;
    std::thread thread_;
};

// Waits on a thread of their own (between tries at signing in again), never on the game's; whatever is still
// waiting when they stop is dropped.
class NetworkGameServices::Timers {
  public:
    Timers() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Timers() {
        io_.stop();
        thread_.join();
    }
    // Runs `fn` on the timers' thread after the wait.
    void after(std::chrono::milliseconds wait, std::function<void()> fn) {
        asio::post(io_, [this, wait, fn = std::move(fn)]() mutable {
            auto timer = std::make_shared<asio::steady_timer>(io_, wait);
            timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
                if (!ec) fn();
            });
        });
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

#endif

} // namespace kestrune::services
