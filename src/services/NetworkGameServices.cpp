// The game-services client: the platform's state on the game's thread, and what the server says, by type
// (its connection and thread are in ServerConnection.hpp).
#include "services/NetworkGameServices.hpp"

#include "services/OnlineProtocol.hpp"
#include "services/ServerConnection.hpp"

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

using nlohmann::json;

std::string serverAddressProblem(const std::string& url) {
    try {
        parseUrl(url);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

namespace {
// Ids of the requests whose errors the client tells apart.
const char* const signInId = "signIn";
const char* const leaveId = "leaveRoom";
const char* const searchId = "search";

bool isRoomEvent(const std::string& type) {
    for (const char* t :
         {"roomProgress", "roomConnected", "roomFailed", "participantLeft", "peersDisconnected", "message"})
        if (type == t) return true;
    return false;
}
} // namespace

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
    linkRequest_.reset();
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
    linkRequest_.reset();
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
    if (!pickVariant_ || !authenticated_ || linkRequest_) return false;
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
    // A link asked for has its room on the way: it is left.
    if (inRoomOrSearch_) leave();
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

// What each message of the server does here; a type not in it is one this client does not know, and is
// ignored.
const NetworkGameServices::Heard NetworkGameServices::heard[] = {
    {"signedIn", &NetworkGameServices::onSignedIn},
    {"error", &NetworkGameServices::onError},
    {"signedOut", &NetworkGameServices::onSignedOut},
    {"roomProgress", &NetworkGameServices::onRoomProgress},
    {"roomConnected", &NetworkGameServices::onRoomConnected},
    {"roomFailed", &NetworkGameServices::onRoomFailed},
    {"participantLeft", &NetworkGameServices::onParticipantLeft},
    {"peersDisconnected", &NetworkGameServices::onPeersDisconnected},
    {"leftRoom", &NetworkGameServices::onLeftRoom},
    {"message", &NetworkGameServices::onMessage},
    {"invitation", &NetworkGameServices::onInvitation},
    {"invitationRemoved", &NetworkGameServices::onInvitationRemoved},
    {"presence", &NetworkGameServices::onPresence},
    {"searchResult", &NetworkGameServices::onSearchResult},
    {"inviteLink", &NetworkGameServices::onInviteLink},
};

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
    for (const Heard& h : heard)
        if (type == h.type) return (this->*h.act)(m);
}

void NetworkGameServices::onSignedIn(const json& m) {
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
    takeLaunchInviteCode();
}

void NetworkGameServices::onError(const json& m) {
    const json id = m.value("id", json());
    const std::string code = m.value("code", "");
    if (note_) note_("error", {{"code", code}, {"message", m.value("message", "")}});
    if (inviteRefused(m)) return;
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
}

void NetworkGameServices::onSignedOut(const json&) {
    const bool elsewhere = authenticated_;
    authenticated_ = false;
    resumable_ = false; // signed in elsewhere: this game does not take the account back by itself
    ++renewal_;
    // The server ended the room with the sign-out.
    if (elsewhere) roomLost();
}

void NetworkGameServices::onRoomProgress(const json& m) {
    if (listener_ && inRoomOrSearch_) listener_->onRoomSetupProgress(m.value("percent", 0.0f));
}

void NetworkGameServices::onRoomConnected(const json& m) {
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
}

void NetworkGameServices::onRoomFailed(const json&) {
    if (!inRoomOrSearch_) return;
    inRoomOrSearch_ = roomConnected_ = false;
    if (listener_) listener_->onRoomConnected(false);
}

void NetworkGameServices::onParticipantLeft(const json& m) {
    if (!inRoomOrSearch_ && !roomConnected_) return;
    inRoomOrSearch_ = roomConnected_ = false;
    if (listener_) listener_->onParticipantLeft(participantOf(m.value("participant", json::object())));
}

void NetworkGameServices::onPeersDisconnected(const json& m) {
    if (!roomConnected_) return;
    inRoomOrSearch_ = roomConnected_ = false;
    std::vector<std::string> ids;
    for (const json& pid : m.value("participantIds", json::array()))
        if (pid.is_string()) ids.push_back(pid.get<std::string>());
    if (listener_) listener_->onPeersDisconnected(ids);
}

void NetworkGameServices::onLeftRoom(const json&) {
    if (leaves_.empty()) return;
    const std::uint64_t left = leaves_.front();
    leaves_.pop_front();
    // Only the request that left hears it, and only while no later one has begun.
    if (listener_ && left == request_ && !inRoomOrSearch_) listener_->onLeftRoom();
}

void NetworkGameServices::onMessage(const json& m) {
    if (!roomConnected_ || !listener_) return;
    const auto bytes = online::fromBase64(m.value("data", ""));
    if (!bytes) return;
    listener_->onRealTimeMessageReceived(m.value("reliable", true), m.value("from", ""), *bytes);
}

void NetworkGameServices::onInvitation(const json& m) {
    platform::Invitation inv;
    inv.invitationId = m.value("invitationId", "");
    inv.variant = m.value("variant", 0);
    inv.inviter = participantOf(m.value("from", json::object()));
    // The answer to the launch link's code: the player accepted it by opening the link.
    inv.accepted = launchCodeTaken_ && m.value("link", false) == true;
    if (inv.accepted) {
        if (onInvitation_) onInvitation_(inv, true);
        return;
    }
    if (!launchSettled_ && !inv.invitationId.empty() && inv.invitationId == options_.launchInvitationId) {
        holdLaunchInvitation(inv);
        return;
    }
    if (onInvitation_) onInvitation_(inv, false);
}

void NetworkGameServices::onInvitationRemoved(const json& m) {
    if (launchInvitation_ && launchInvitation_->invitationId == m.value("invitationId", ""))
        launchInvitation_.reset();
}

void NetworkGameServices::onPresence(const json& m) {
    if (pickVariant_) playersOnline_ = othersIn(m);
}

void NetworkGameServices::onSearchResult(const json& m) {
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
        note_("error", {{"code", "no_such_player"}, {"message", "nobody is called " + m.value("name", "")}});
    if (listener_) listener_->onRoomConnected(false);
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
