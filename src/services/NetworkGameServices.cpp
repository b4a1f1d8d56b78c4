// The game-services client: the WebSocket connection on its thread, and the platform's state on the game's.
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

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::services {

#ifndef __EMSCRIPTEN__
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
#endif
using nlohmann::json;

namespace {
struct Address {
    std::string host, port;
    bool secure = false; // wss://: TLS, the server's certificate verified
};
Address parseUrl(const std::string& url) {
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

} // namespace

std::string serverAddressProblem(const std::string& url) {
    try {
        parseUrl(url);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

namespace {
// A text field of a message, or nothing when it has none of that kind.
std::optional<std::string> textField(const json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Ids of the requests whose errors the client tells apart.
const char* const signInId = "signIn";
const char* const leaveId = "leaveRoom";
const char* const searchId = "search";

// The room a connection is in, as a message from the server changes it: the one that connected, until it
// ends or this player leaves it or is signed out.
void followRoom(std::optional<std::string>& room, const json& m) {
    const auto type = textField(m, "type");
    if (!type) return;
    if (*type == "roomConnected") {
        room = textField(m, "roomId");
    } else if (*type == "peersDisconnected" || *type == "participantLeft") {
        if (room && textField(m, "roomId") == room) room.reset();
    } else if (*type == "leftRoom" || *type == "signedOut") {
        room.reset();
    }
}

bool isRoomEvent(const std::string& type) {
    for (const char* t :
         {"roomProgress", "roomConnected", "roomFailed", "participantLeft", "peersDisconnected", "message"})
        if (type == t) return true;
    return false;
}
} // namespace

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

std::chrono::milliseconds NetworkGameServices::renewalWait(int failures) {
    std::chrono::milliseconds wait = renewalWaitFirst;
    for (int i = 0; i < failures && wait < renewalWaitMost; ++i)
        wait *= 2;
    return std::min(wait, renewalWaitMost);
}

NetworkGameServices::NetworkGameServices(NetworkOptions options, Poster post, NetworkNote note)
    : options_(std::move(options)), post_(std::move(post)), note_(std::move(note)), name_(options_.name) {
    parseUrl(options_.url);
    loadToken();
    // Without a name given, a new account is made under the name of the one the token was for.
    if (name_.empty()) name_ = accountName_;
}

NetworkGameServices::~NetworkGameServices() {
    stop();
}

void NetworkGameServices::stop() {
    timers_.reset(); // joined: a renewal that comes due no longer posts
    connection_.reset();
    alive_.reset();
}

void NetworkGameServices::initialise(InvitationHandler onInvitation) {
    onInvitation_ = std::move(onInvitation);
    // An app opened from an invitation is signed in as the invited player at once, so that the invitation
    // is there when the game looks for it.
    if (!options_.launchInvitationId.empty() && !token_.empty()) signInRequest(true);
}

std::optional<platform::Invitation> NetworkGameServices::launchInvitation() {
    return std::exchange(launchInvitation_, std::nullopt);
}

void NetworkGameServices::request(json m) {
    if (!connection_) {
        const std::weak_ptr<int> alive = alive_;
        // What an earlier connection still posts once it has been given up is dropped.
        const std::uint64_t connection = ++connections_;
        connection_ = std::make_unique<Connection>(
            parseUrl(options_.url),
            [this, alive, connection](json message) {
                post_([this, alive, connection, message = std::move(message)] {
                    if (alive.expired() || connection != connections_) return;
                    try {
                        handle(message);
                    } catch (const json::exception& e) {
                        // A field of the wrong kind: the message is dropped whole.
                        if (note_) note_("error", {{"code", "bad_reply"}, {"message", e.what()}});
                    }
                });
            },
            [this, alive, connection](std::string why) {
                post_([this, alive, connection, why = std::move(why)] {
                    if (!alive.expired() && connection == connections_) lost(why);
                });
            },
            [this, alive] {
                post_([this, alive] {
                    if (!alive.expired() && note_)
                        note_("unsent", {{"type", "send"}, {"why", "the room has ended"}});
                });
            }
#ifndef __EMSCRIPTEN__
            ,
            options_.caFile
#endif
        );
        connection_->send(json{{"type", "hello"}, {"version", online::protocolVersion}}.dump());
        connection_->start();
    }
    connection_->send(m.dump());
}

void NetworkGameServices::lost(const std::string& why) {
    if (note_) note_("lost", {{"why", why}});
    // The connection's thread has ended; the next request makes a new one.
    std::unique_ptr<Connection> old = std::move(connection_);
    old.reset();
    authenticated_ = false;
    signingIn_ = false;
    askingName_ = false;
    leaves_.clear();
    answerAuthentication(false);
    resumeFailed();
    // The invitation screen closes with the connection (a pick by name waiting for its search too): the
    // challenge fails, as a cancelled screen does.
    const bool picking = pickVariant_.has_value();
    pickVariant_.reset();
    pickName_.clear();
    if (resumable_) scheduleRenewal();
    if (picking) roomFailed();
    roomLost();
}

void NetworkGameServices::roomLost() {
    const bool wasIn = inRoomOrSearch_, wasConnected = roomConnected_;
    inRoomOrSearch_ = roomConnected_ = false;
    if (!listener_ || !wasIn) return;
    std::vector<std::string> others;
    for (const auto& p : participants_)
        if (p.participantId != me_) others.push_back(p.participantId);
    if (wasConnected)
        listener_->onPeersDisconnected(others);
    else
        listener_->onRoomConnected(false);
}

void NetworkGameServices::signInRequest(bool withToken) {
    signingIn_ = true;
    json m{{"type", "signIn"}, {"id", signInId}};
    if (withToken)
        m["token"] = token_;
    else
        m["name"] = name_;
    request(std::move(m));
    // A server that takes the connection and never answers is given up, as one that cannot be reached.
    const std::uint64_t attempt = ++signInAttempt_;
    if (!timers_) timers_ = std::make_unique<Timers>();
    timers_->after(options_.signInAnswerWait, [this, alive = std::weak_ptr<int>(alive_), attempt] {
        post_([this, alive, attempt] {
            if (alive.expired() || attempt != signInAttempt_ || !signingIn_ || !connection_) return;
            lost("the server did not answer the sign-in within " +
                 std::to_string(static_cast<double>(options_.signInAnswerWait.count()) / 1000) + " s");
        });
    });
}

void NetworkGameServices::signInAgain() {
    ++renewal_; // a renewal scheduled earlier has nothing left to do
    triedName_ = token_.empty();
    signInRequest(!token_.empty());
}

void NetworkGameServices::answerAuthentication(bool success) {
    // Each caller hears the one answer, in the order they asked; one who asks again from its callback joins
    // the next sign-in.
    for (auto& done : std::exchange(pendingAuth_, {}))
        done(success);
}

void NetworkGameServices::signInRefused() {
    answerAuthentication(false);
    // A server that refused the account will refuse it again.
    resumable_ = false;
    ++renewal_;
    resumeFailed();
}

void NetworkGameServices::scheduleRenewal() {
    if (token_.empty() && name_.empty()) return;
    const std::chrono::milliseconds wait = renewalWait(renewalFailures_++);
    const std::uint64_t renewal = ++renewal_;
    if (note_) note_("renewal", {{"seconds", static_cast<double>(wait.count()) / 1000.0}});
    if (!timers_) timers_ = std::make_unique<Timers>();
    timers_->after(wait, [this, alive = std::weak_ptr<int>(alive_), renewal] {
        post_([this, alive, renewal] {
            if (alive.expired() || renewal != renewal_) return;
            if (authenticated_ || signingIn_ || !resumable_) return;
            if (note_) note_("renewing", json::object());
            signInAgain();
        });
    });
}

void NetworkGameServices::authenticate(std::function<void(bool)> done) {
    if (authenticated_) {
        post_([alive = std::weak_ptr<int>(alive_), done = std::move(done)] {
            if (!alive.expired()) done(true);
        });
        return;
    }
    // A sign-in under way (or its screen, open) answers this caller too: one attempt, one answer for all.
    const bool underWay = signingIn_ || askingName_;
    pendingAuth_.push_back(std::move(done));
    if (underWay) return;
    triedName_ = token_.empty();
    // The first sign-in asks the player's display name on the platform's own screen, and so does the first
    // after a sign-out, where the player may keep the name (and the account) or choose another.
    if ((token_.empty() && name_.empty()) || askAfterSignOut_) {
        askAfterSignOut_ = false;
        openSignInScreen();
        return;
    }
    signInRequest(!token_.empty());
}

void NetworkGameServices::openSignInScreen() {
    askingName_ = true;
    if (note_) note_("signInScreen", json::object());
}

std::string NetworkGameServices::suggestedName() const {
    return accountName_.empty() ? name_ : accountName_;
}

PlatformScreen NetworkGameServices::platformScreen() const {
    if (askingName_) return PlatformScreen::signIn;
    if (pickVariant_) return PlatformScreen::invitation;
    return PlatformScreen::none;
}

std::string NetworkGameServices::answerSignIn(const std::string& name) {
    if (!askingName_) return "the sign-in screen is not open";
    if (std::string why = online::displayNameProblem(name); !why.empty()) return why;
    askingName_ = false;
    // The account's own name signs in to that account; another name makes a new account under it (the
    // token of the old one is kept until the new one is signed in).
    if (!token_.empty() && name == accountName_) {
        triedName_ = false;
        signInRequest(true);
        return {};
    }
    options_.name = name_ = name;
    triedName_ = true;
    signInRequest(false);
    return {};
}

bool NetworkGameServices::cancelSignIn() {
    if (!askingName_) return false;
    askingName_ = false;
    failAuthenticationLater();
    return true;
}

void NetworkGameServices::failAuthenticationLater() {
    // This sign-in's answer, not that of one asked for before the game's next callback step.
    post_([alive = std::weak_ptr<int>(alive_), waiting = std::exchange(pendingAuth_, {})] {
        if (alive.expired()) return;
        for (const auto& done : waiting)
            done(false);
    });
}

void NetworkGameServices::signOut() {
    if (askingName_) cancelSignIn();
    // A sign-in under way is undone: whoever waits for it hears that it failed.
    if (!pendingAuth_.empty()) failAuthenticationLater();
    // After the player signed out, the next sign-in asks the name again: it may be kept or changed. (A
    // sign-out that follows a failed sign-in leaves the next one as it was.)
    if (authenticated_ || resumable_) askAfterSignOut_ = true;
    resumeFailed();
    resumable_ = false;
    ++renewal_;
    renewalFailures_ = 0;
    // A sign-in under way is answered first and then undone (its answer is dropped).
    if (authenticated_ || signingIn_) request({{"type", "signOut"}});
    authenticated_ = false;
    signingIn_ = false;
    inRoomOrSearch_ = roomConnected_ = false;
    participants_.clear();
}

void NetworkGameServices::whenSignedIn(std::function<void()> go) {
    if (authenticated_) return go();
    if (resumable_ && (!token_.empty() || !name_.empty())) {
        // This request waits for the sign-in (a later one takes its place); one is sent unless it is under
        // way already.
        waiting_ = std::move(go);
        if (note_) note_("resuming", json::object());
        if (!signingIn_) signInAgain();
    } else {
        roomFailed();
    }
}

void NetworkGameServices::resumeFailed() {
    if (!waiting_) return;
    waiting_ = {};
    roomFailed();
}

void NetworkGameServices::beginRequest(platform::RoomListener& listener) {
    // The server holds one search or room a player: an earlier request's goes first.
    if (inRoomOrSearch_ || roomConnected_) leave();
    ++request_;
    listener_ = &listener;
    waiting_ = {};
    pickVariant_.reset();
    pickName_.clear();
}

void NetworkGameServices::leave() {
    inRoomOrSearch_ = roomConnected_ = false;
    participants_.clear();
    if (!connection_) return;
    leaves_.push_back(request_);
    request({{"type", "leaveRoom"}, {"id", leaveId}});
}

void NetworkGameServices::createQuickGame(int, int, int variant, platform::RoomListener& listener) {
    beginRequest(listener);
    whenSignedIn([this, request = request_, variant] {
        if (request == request_) quickMatchNow(variant);
    });
}

void NetworkGameServices::quickMatchNow(int variant) {
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "quickMatch"}, {"variant", variant}});
}

void NetworkGameServices::createWithInvitationScreen(int, int, int variant,
                                                     platform::RoomListener& listener) {
    beginRequest(listener);
    whenSignedIn([this, request = request_, variant] {
        if (request == request_) invitationScreenNow(variant);
    });
}

void NetworkGameServices::invitationScreenNow(int variant) {
    pickVariant_ = variant;
    pickName_.clear();
    playersOnline_.clear();
    clearSearch();
    if (note_) note_("invitationScreen", {{"variant", variant}});
    request({{"type", "presence"}});
}

void NetworkGameServices::refreshPlayersOnline() {
    if (pickVariant_ && authenticated_) request({{"type", "presence"}});
}

std::string NetworkGameServices::pickFriend(const std::string& name) {
    if (!pickVariant_ || !authenticated_) return "the invitation screen is not open";
    if (std::string why = online::displayNameProblem(name); !why.empty()) return why;
    pickName_ = name;
    request({{"type", "search"}, {"name", name}, {"id", searchId}});
    return {};
}

void NetworkGameServices::searchPlayers(const std::string& name) {
    if (!pickVariant_ || !authenticated_ || !online::displayNameProblem(name).empty()) return;
    searched_ = false;
    request({{"type", "search"}, {"name", name}, {"id", searchId}});
}

void NetworkGameServices::clearSearch() {
    searchResults_.clear();
    searched_ = false;
}

bool NetworkGameServices::pickPlayer(const std::string& playerId) {
    if (!pickVariant_ || !authenticated_) return false;
    const int variant = *pickVariant_;
    pickVariant_.reset();
    pickName_.clear();
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "challenge"}, {"to", playerId}, {"variant", variant}});
    return true;
}

bool NetworkGameServices::cancelInvitationScreen() {
    if (!pickVariant_) return false;
    pickVariant_.reset();
    pickName_.clear();
    roomFailed();
    return true;
}

void NetworkGameServices::roomFailed() {
    post_([this, alive = std::weak_ptr<int>(alive_), request = request_] {
        // The listener of a later request is not this one's.
        if (!alive.expired() && request == request_ && listener_) listener_->onRoomConnected(false);
    });
}

void NetworkGameServices::acceptInvitation(const std::string& invitationId,
                                           platform::RoomListener& listener) {
    beginRequest(listener);
    whenSignedIn([this, request = request_, invitationId] {
        if (request == request_) acceptNow(invitationId);
    });
}

void NetworkGameServices::acceptNow(const std::string& invitationId) {
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "accept"}, {"invitationId", invitationId}});
}

void NetworkGameServices::declineInvitation(const std::string& invitationId) {
    if (authenticated_) request({{"type", "decline"}, {"invitationId", invitationId}});
}

void NetworkGameServices::leaveRoom() {
    pickVariant_.reset();
    waiting_ = {}; // a room request still waiting for the sign-in is no longer wanted
    if (!inRoomOrSearch_ && !roomConnected_) return;
    leave();
}

std::optional<platform::Participant> NetworkGameServices::self() const {
    if (!roomConnected_) return std::nullopt;
    for (const auto& p : participants_)
        if (p.participantId == me_) return p;
    return std::nullopt;
}

void NetworkGameServices::sendMessage(bool reliable, const std::string& participantId,
                                      const std::vector<std::uint8_t>& bytes) {
    if (!roomConnected_ || !connection_) return;
    connection_->sendInRoom(roomId_, json{{"type", "send"},
                                          {"to", participantId},
                                          {"reliable", reliable},
                                          {"data", online::toBase64(bytes)}}
                                         .dump());
}

std::vector<OnlinePlayer> NetworkGameServices::othersIn(const json& m) const {
    std::vector<OnlinePlayer> out;
    for (const json& p : m.value("players", json::array())) {
        if (!p.is_object()) continue;
        OnlinePlayer player{p.value("playerId", ""), p.value("name", ""), p.value("imageUrl", ""),
                            p.value("online", true)};
        if (!player.playerId.empty() && player.playerId != user_.id) out.push_back(std::move(player));
    }
    // As a player looks for a name: who is online first, then by name whatever its letters' case.
    auto folded = [](const std::string& name) {
        std::string f = name;
        for (char& c : f)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return f;
    };
    std::stable_sort(out.begin(), out.end(), [&](const OnlinePlayer& a, const OnlinePlayer& b) {
        if (a.online != b.online) return a.online;
        return folded(a.name) < folded(b.name);
    });
    return out;
}

platform::Participant NetworkGameServices::participantOf(const json& p) const {
    platform::Participant out;
    out.participantId = p.value("participantId", "");
    out.displayName = p.value("name", "");
    out.playerName = out.displayName;
    out.avatarUrl = p.value("imageUrl", "");
    out.hasPlayer = p.contains("playerId");
    return out;
}

void NetworkGameServices::handle(const json& m) {
    const std::string type = m.value("type", "");
    if (note_ && type != "message") {
        json detail{{"type", type}};
        if (m.contains("invitationId")) detail["invitationId"] = m["invitationId"];
        note_("server", detail);
    }
    // Until the server answers a leave, what it says of rooms is of the room left (delivery is in order).
    if (!leaves_.empty() && isRoomEvent(type)) return;
    noteForRecords(m);
    const json id = m.value("id", json());
    if (type == "signedIn") {
        if (!signingIn_) return; // a sign-in given up (signed out since): the server signs it out next
        signingIn_ = false;
        ++signInAttempt_;
        user_.name = m.value("name", "");
        user_.id = m.value("playerId", "");
        user_.imageUrl = m.value("imageUrl", "");
        user_.picture = nullptr;
        if (!user_.name.empty()) name_ = user_.name;
        if (m.contains("token") && m["token"].is_string()) token_ = m["token"].get<std::string>();
        if (user_.name != accountName_ || m.contains("token")) {
            accountName_ = user_.name;
            saveToken();
        }
        authenticated_ = true;
        resumable_ = true;
        renewalFailures_ = 0;
        ++renewal_;
        answerAuthentication(true);
        if (waiting_) std::exchange(waiting_, {})();
    } else if (type == "error") {
        const std::string code = m.value("code", "");
        if (note_) note_("error", {{"code", code}, {"message", m.value("message", "")}});
        if (id == leaveId && !leaves_.empty()) leaves_.pop_front();
        // A request the server did not read may have been a leave: what follows can no longer be told apart.
        if (code == "rate_limited") leaves_.clear();
        if (id == searchId && pickVariant_) {
            // A search the server would not make now (too many at once) finds nobody; a pick by name that
            // waited for it fails, as one that finds nobody does.
            searchResults_.clear();
            searched_ = true;
            if (!pickName_.empty()) {
                pickName_.clear();
                pickVariant_.reset();
                if (listener_) listener_->onRoomConnected(false);
            }
            return;
        }
        if (id != signInId || !signingIn_) return;
        signingIn_ = false;
        if (code == "unknown_token" && !triedName_) {
            // The server no longer knows this token (a new server, an account expired): it is forgotten, and
            // a new account is made under the name, or the player chooses one when the game has none.
            forgetToken();
            if (!name_.empty()) {
                triedName_ = true;
                signInRequest(false);
            } else if (!pendingAuth_.empty()) {
                openSignInScreen();
            } else {
                signInRefused();
            }
        } else {
            signInRefused();
        }
    } else if (type == "signedOut") {
        const bool elsewhere = authenticated_;
        authenticated_ = false;
        resumable_ = false; // signed in elsewhere: this game does not take the account back by itself
        ++renewal_;
        // The server ended the room with the sign-out.
        if (elsewhere) roomLost();
    } else if (type == "roomProgress") {
        if (listener_ && inRoomOrSearch_) listener_->onRoomSetupProgress(m.value("percent", 0.0f));
    } else if (type == "roomConnected") {
        if (!inRoomOrSearch_) return; // left before it formed; the server hears the leave next
        participants_.clear();
        for (const json& p : m.value("participants", json::array()))
            participants_.push_back(participantOf(p));
        me_ = m.value("you", "");
        roomId_ = m.value("roomId", "");
        roomConnected_ = true;
        if (listener_) {
            std::vector<std::string> others;
            for (const auto& p : participants_)
                if (p.participantId != me_) others.push_back(p.participantId);
            listener_->onRoomConnected(true);
            listener_->onPeersConnected(others);
        }
    } else if (type == "roomFailed") {
        if (!inRoomOrSearch_) return;
        inRoomOrSearch_ = roomConnected_ = false;
        if (listener_) listener_->onRoomConnected(false);
    } else if (type == "participantLeft") {
        if (!inRoomOrSearch_ && !roomConnected_) return;
        inRoomOrSearch_ = roomConnected_ = false;
        if (listener_) listener_->onParticipantLeft(participantOf(m.value("participant", json::object())));
    } else if (type == "peersDisconnected") {
        if (!roomConnected_) return;
        inRoomOrSearch_ = roomConnected_ = false;
        std::vector<std::string> ids;
        for (const json& pid : m.value("participantIds", json::array()))
            if (pid.is_string()) ids.push_back(pid.get<std::string>());
        if (listener_) listener_->onPeersDisconnected(ids);
    } else if (type == "leftRoom") {
        if (leaves_.empty()) return;
        const std::uint64_t left = leaves_.front();
        leaves_.pop_front();
        // Only the request that left hears it, and only while no later one has begun.
        if (listener_ && left == request_ && !inRoomOrSearch_) listener_->onLeftRoom();
    } else if (type == "message") {
        if (!roomConnected_ || !listener_) return;
        const auto bytes = online::fromBase64(m.value("data", ""));
        if (!bytes) return;
        listener_->onRealTimeMessageReceived(m.value("reliable", true), m.value("from", ""), *bytes);
    } else if (type == "invitation") {
        platform::Invitation inv;
        inv.invitationId = m.value("invitationId", "");
        inv.variant = m.value("variant", 0);
        inv.inviter = participantOf(m.value("from", json::object()));
        if (!launchSettled_ && !inv.invitationId.empty() && inv.invitationId == options_.launchInvitationId) {
            holdLaunchInvitation(inv);
            return;
        }
        if (onInvitation_) onInvitation_(inv, false);
    } else if (type == "invitationRemoved") {
        if (launchInvitation_ && launchInvitation_->invitationId == m.value("invitationId", ""))
            launchInvitation_.reset();
    } else if (type == "presence") {
        if (pickVariant_) playersOnline_ = othersIn(m);
    } else if (type == "searchResult") {
        if (!pickVariant_) return;
        std::vector<OnlinePlayer> found = othersIn(m);
        if (pickName_.empty() || m.value("name", "") != pickName_) {
            searchResults_ = std::move(found);
            searched_ = true;
            return;
        }
        pickName_.clear();
        // One who is online can answer at once; otherwise the first account of that name.
        std::stable_partition(found.begin(), found.end(), [](const OnlinePlayer& p) { return p.online; });
        if (!found.empty()) {
            pickPlayer(found.front().playerId);
            return;
        }
        pickVariant_.reset();
        if (note_)
            note_("error",
                  {{"code", "no_such_player"}, {"message", "nobody is called " + m.value("name", "")}});
        if (listener_) listener_->onRoomConnected(false);
    }
}

void NetworkGameServices::holdLaunchInvitation(const platform::Invitation& inv) {
    launchSettled_ = true;
    launchInvitation_ = inv;
    if (note_) note_("launchInvitation", {{"invitationId", inv.invitationId}});
    // The game looks for it at its start and a little later; one that came after that is shown as any
    // invitation that arrives while the game runs.
    if (!connection_) return;
    connection_->after(std::chrono::milliseconds(launchHoldMs), [this, alive = std::weak_ptr<int>(alive_)] {
        post_([this, alive] {
            if (alive.expired() || !launchInvitation_) return;
            const platform::Invitation late = *std::exchange(launchInvitation_, std::nullopt);
            if (onInvitation_) onInvitation_(late, false);
        });
    });
}

// The token file: the token on its first line, the account's display name on the second.
void NetworkGameServices::saveToken() {
    if (options_.tokenFile.empty() || token_.empty()) return;
    const std::string temp = options_.tokenFile + ".new";
    {
        // Made owner-only before the token is written into it.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ::close(fd);
        ::chmod(temp.c_str(), 0600);
        std::ofstream out(temp, std::ios::trunc);
        if (!out) return;
        out << token_ << '\n' << accountName_ << '\n';
        if (!out.flush()) return;
    }
    std::rename(temp.c_str(), options_.tokenFile.c_str());
}

void NetworkGameServices::loadToken() {
    if (options_.tokenFile.empty()) return;
    std::ifstream in(options_.tokenFile);
    std::string t, name;
    std::getline(in, t);
    std::getline(in, name);
    if (t.size() != 64) return;
    token_ = t;
    if (online::displayNameProblem(name).empty()) accountName_ = name;
}

void NetworkGameServices::forgetToken() {
    token_.clear();
    if (!options_.tokenFile.empty()) std::remove(options_.tokenFile.c_str());
}

} // namespace kestrune::services
