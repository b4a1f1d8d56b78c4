// The game-services client: the WebSocket connection on its thread, and the platform's state on the game's.
#include "services/NetworkGameServices.hpp"

#include "services/OnlineProtocol.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace kestrune::services {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {
struct Address {
    std::string host, port;
};
Address parseUrl(const std::string& url) {
    std::string rest;
    for (const char* scheme : {"ws://", "http://"})
        if (url.rfind(scheme, 0) == 0) rest = url.substr(std::string(scheme).size());
    if (rest.empty())
        throw std::invalid_argument("the server address is ws://HOST:PORT, not \"" + url + "\"");
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
        throw std::invalid_argument("the server address needs a host and a port: \"" + url + "\"");
    Address a{rest.substr(0, colon), rest.substr(colon + 1)};
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(a.port.data(), a.port.data() + a.port.size(), port);
    if (ec != std::errc() || p != a.port.data() + a.port.size() || port == 0 || port > 65535)
        throw std::invalid_argument("the server's port is 1 to 65535: \"" + url + "\"");
    return a;
}
} // namespace

// One WebSocket connection, driven on its own thread; it hands every text it reads, and its end, to the
// callbacks given (on that thread).
class NetworkGameServices::Connection {
  public:
    Connection(Address address, std::function<void(std::string)> onText,
               std::function<void(std::string)> onEnd)
        : address_(std::move(address)), onText_(std::move(onText)), onEnd_(std::move(onEnd)), resolver_(io_),
          ws_(io_) {}
    ~Connection() { stop(); }

    void start() {
        resolver_.async_resolve(
            address_.host, address_.port,
            [this](beast::error_code ec, tcp::resolver::results_type r) { resolved(ec, r); });
        thread_ = std::thread([this] { io_.run(); });
    }

    // From any thread; texts go out in the order given, one write at a time.
    void send(std::string text) {
        asio::post(io_, [this, t = std::move(text)]() mutable {
            if (ended_) return;
            queue_.push_back(std::move(t));
            if (open_ && !writing_) write();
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
            ws_.async_close(websocket::close_code::normal,
                            [&closed](beast::error_code) { closed.set_value(); });
        });
        done.wait_for(std::chrono::milliseconds(500));
        io_.stop();
        thread_.join();
    }

  private:
    void end(const std::string& why) {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        onEnd_(why);
    }
    void resolved(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (ec) return end("cannot resolve " + address_.host + ": " + ec.message());
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws_).async_connect(
            results, [this](beast::error_code e, const tcp::endpoint&) { connected(e); });
    }
    void connected(beast::error_code ec) {
        if (ec) return end("cannot connect: " + ec.message());
        beast::get_lowest_layer(ws_).expires_never();
        // Small messages go out at once: a roll must not wait for the previous one's acknowledgement.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws_.read_message_max(1024 * 1024);
        ws_.async_handshake(address_.host + ":" + address_.port, online::socketPath,
                            [this](beast::error_code e) { handshaken(e); });
    }
    void handshaken(beast::error_code ec) {
        if (ec) return end("the server refused the connection: " + ec.message());
        open_ = true;
        read();
        if (!queue_.empty() && !writing_) write();
    }
    void read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec)
                return end(ec == websocket::error::closed ? "the server closed the connection"
                                                          : "the connection failed: " + ec.message());
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            onText_(std::move(text));
            read();
        });
    }
    void write() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            if (ec) return end("cannot send: " + ec.message());
            queue_.pop_front();
            if (!queue_.empty() && open_) write();
        });
    }

    Address address_;
    std::function<void(std::string)> onText_, onEnd_;
    asio::io_context io_;
    tcp::resolver resolver_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool open_ = false, writing_ = false, ended_ = false;
    std::thread thread_;
};

NetworkGameServices::NetworkGameServices(NetworkOptions options, Poster post, NetworkNote note)
    : options_(std::move(options)), post_(std::move(post)), note_(std::move(note)) {
    parseUrl(options_.url);
    token_ = loadToken();
}

NetworkGameServices::~NetworkGameServices() {
    stop();
}

void NetworkGameServices::stop() {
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
        connection_ = std::make_unique<Connection>(
            parseUrl(options_.url),
            [this, alive = std::weak_ptr<int>(alive_)](std::string text) {
                post_([this, alive, text = std::move(text)] {
                    if (alive.expired()) return;
                    json j = json::parse(text, nullptr, false);
                    if (!j.is_object()) return;
                    try {
                        handle(j);
                    } catch (const json::exception& e) {
                        // A field of the wrong kind: the message is dropped whole.
                        if (note_) note_("error", {{"code", "bad_reply"}, {"message", e.what()}});
                    }
                });
            },
            [this, alive = std::weak_ptr<int>(alive_)](std::string why) {
                post_([this, alive, why = std::move(why)] {
                    if (!alive.expired()) lost(why);
                });
            });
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
    askingName_ = false;
    if (pendingAuth_) std::exchange(pendingAuth_, {})(false);
    resumeFailed(false);
    pickVariant_.reset();
    pickName_.clear();
    if (listener_ && inRoomOrSearch_) {
        inRoomOrSearch_ = false;
        const bool wasConnected = roomConnected_;
        roomConnected_ = false;
        std::vector<std::string> others;
        for (const auto& p : participants_)
            if (p.participantId != me_) others.push_back(p.participantId);
        if (wasConnected)
            listener_->onPeersDisconnected(others);
        else
            listener_->onRoomConnected(false);
    }
}

void NetworkGameServices::signInRequest(bool withToken) {
    if (withToken)
        request({{"type", "signIn"}, {"token", token_}});
    else
        request({{"type", "signIn"}, {"name", options_.name}});
}

void NetworkGameServices::authenticate(std::function<void(bool)> done) {
    if (authenticated_) {
        post_([done = std::move(done)] { done(true); });
        return;
    }
    if (pendingAuth_) std::exchange(pendingAuth_, {})(false);
    pendingAuth_ = std::move(done);
    triedName_ = token_.empty();
    if (token_.empty() && options_.name.empty()) {
        // The first sign-in asks the player's display name on the platform's own screen.
        askingName_ = true;
        if (note_) note_("signInScreen", json::object());
        return;
    }
    signInRequest(!token_.empty());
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
    options_.name = name;
    triedName_ = true;
    signInRequest(false);
    return {};
}

bool NetworkGameServices::cancelSignIn() {
    if (!askingName_) return false;
    askingName_ = false;
    post_([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired() && pendingAuth_) std::exchange(pendingAuth_, {})(false);
    });
    return true;
}

void NetworkGameServices::signOut() {
    if (askingName_) cancelSignIn();
    resumeFailed(true);
    if (authenticated_) request({{"type", "signOut"}});
    authenticated_ = false;
    inRoomOrSearch_ = roomConnected_ = false;
    participants_.clear();
}

bool NetworkGameServices::whenSignedIn(std::function<void()> then) {
    if (authenticated_) return true;
    if (resumable_ && !afterResume_ && (!token_.empty() || !options_.name.empty())) {
        afterResume_ = std::move(then);
        if (note_) note_("resuming", json::object());
        triedName_ = token_.empty();
        signInRequest(!token_.empty());
    } else {
        roomFailed();
    }
    return false;
}

void NetworkGameServices::resumeFailed(bool refused) {
    if (!afterResume_) return;
    afterResume_ = {};
    // A server that refused the account will refuse it again; an unreachable one may be back later.
    if (refused) resumable_ = false;
    roomFailed();
}

void NetworkGameServices::createQuickGame(int minOpponents, int maxOpponents, int variant,
                                          platform::RoomListener& listener) {
    listener_ = &listener;
    if (!whenSignedIn([this, minOpponents, maxOpponents, variant, &listener] {
            createQuickGame(minOpponents, maxOpponents, variant, listener);
        }))
        return;
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "quickMatch"}, {"variant", variant}});
}

void NetworkGameServices::createWithInvitationScreen(int minOpponents, int maxOpponents, int variant,
                                                     platform::RoomListener& listener) {
    listener_ = &listener;
    if (!whenSignedIn([this, minOpponents, maxOpponents, variant, &listener] {
            createWithInvitationScreen(minOpponents, maxOpponents, variant, listener);
        }))
        return;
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
    request({{"type", "search"}, {"name", name}});
    return {};
}

void NetworkGameServices::searchPlayers(const std::string& name) {
    if (!pickVariant_ || !authenticated_ || !online::displayNameProblem(name).empty()) return;
    searched_ = false;
    request({{"type", "search"}, {"name", name}});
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
    post_([alive = std::weak_ptr<int>(alive_), l = listener_] {
        if (!alive.expired() && l) l->onRoomConnected(false);
    });
}

void NetworkGameServices::acceptInvitation(const std::string& invitationId,
                                           platform::RoomListener& listener) {
    listener_ = &listener;
    if (!whenSignedIn([this, invitationId, &listener] { acceptInvitation(invitationId, listener); })) return;
    inRoomOrSearch_ = true;
    roomConnected_ = false;
    request({{"type", "accept"}, {"invitationId", invitationId}});
}

void NetworkGameServices::declineInvitation(const std::string& invitationId) {
    if (authenticated_) request({{"type", "decline"}, {"invitationId", invitationId}});
}

void NetworkGameServices::leaveRoom() {
    pickVariant_.reset();
    afterResume_ = {}; // a room request still waiting for the sign-in is no longer wanted
    if (!inRoomOrSearch_ && !roomConnected_) return;
    inRoomOrSearch_ = roomConnected_ = false;
    participants_.clear();
    if (connection_) request({{"type", "leaveRoom"}});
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
    request(
        {{"type", "send"}, {"to", participantId}, {"reliable", reliable}, {"data", online::toBase64(bytes)}});
}

std::vector<OnlinePlayer> NetworkGameServices::othersIn(const json& m) const {
    std::vector<OnlinePlayer> out;
    for (const json& p : m.value("players", json::array())) {
        if (!p.is_object()) continue;
        OnlinePlayer player{p.value("playerId", ""), p.value("name", ""), p.value("imageUrl", ""),
                            p.value("online", true)};
        if (!player.playerId.empty() && player.playerId != user_.id) out.push_back(std::move(player));
    }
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
    if (type == "signedIn") {
        user_.name = m.value("name", "");
        user_.id = m.value("playerId", "");
        user_.imageUrl = m.value("imageUrl", "");
        user_.picture = nullptr;
        if (m.contains("token") && m["token"].is_string()) {
            token_ = m["token"].get<std::string>();
            saveToken(token_);
        }
        authenticated_ = true;
        resumable_ = true;
        if (pendingAuth_) std::exchange(pendingAuth_, {})(true);
        if (afterResume_) std::exchange(afterResume_, {})();
    } else if (type == "error") {
        const std::string code = m.value("code", "");
        if (note_) note_("error", {{"code", code}, {"message", m.value("message", "")}});
        const bool signingIn = pendingAuth_ || afterResume_;
        if (signingIn && code == "unknown_token" && !triedName_ && !options_.name.empty()) {
            // The server no longer knows this token (a new server): a new account under the name.
            triedName_ = true;
            token_.clear();
            signInRequest(false);
        } else if (signingIn &&
                   (code == "unknown_token" || code == "bad_request" || code == "out_of_order")) {
            if (pendingAuth_) std::exchange(pendingAuth_, {})(false);
            resumeFailed(true);
        }
    } else if (type == "signedOut") {
        authenticated_ = false;
        resumable_ = false; // signed in elsewhere: this game does not take the account back by itself
    } else if (type == "roomProgress") {
        if (listener_ && inRoomOrSearch_) listener_->onRoomSetupProgress(m.value("percent", 0.0f));
    } else if (type == "roomConnected") {
        if (!inRoomOrSearch_) return; // left before it formed; the server hears the leave next
        participants_.clear();
        for (const json& p : m.value("participants", json::array()))
            participants_.push_back(participantOf(p));
        me_ = m.value("you", "");
        roomConnected_ = true;
        if (listener_) {
            std::vector<std::string> others;
            for (const auto& p : participants_)
                if (p.participantId != me_) others.push_back(p.participantId);
            listener_->onRoomConnected(true);
            listener_->onPeersConnected(others);
        }
    } else if (type == "roomFailed") {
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
        for (const json& id : m.value("participantIds", json::array()))
            if (id.is_string()) ids.push_back(id.get<std::string>());
        if (listener_) listener_->onPeersDisconnected(ids);
    } else if (type == "leftRoom") {
        if (listener_ && !inRoomOrSearch_) listener_->onLeftRoom();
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

void NetworkGameServices::saveToken(const std::string& token) {
    if (options_.tokenFile.empty()) return;
    const std::string temp = options_.tokenFile + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) return;
        ::chmod(temp.c_str(), 0600);
        out << token << '\n';
        if (!out.flush()) return;
    }
    std::rename(temp.c_str(), options_.tokenFile.c_str());
}

std::string NetworkGameServices::loadToken() const {
    if (options_.tokenFile.empty()) return {};
    std::ifstream in(options_.tokenFile);
    std::string t;
    std::getline(in, t);
    if (t.size() != 64) return {};
    return t;
}

} // namespace kestrune::services
