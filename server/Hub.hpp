// The server's protocol: every request of a connection checked and answered, and the events it causes sent
// to the players concerned. It knows connections only by number and reaches them through an Outbox, so it
// runs the same under the network server and in tests.
#pragma once
#include "Store.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

namespace kestrune::server {

class Outbox {
  public:
    virtual ~Outbox() = default;
    // Queues a message for a connection. A droppable one may be dropped when the connection falls behind;
    // any other that does not fit ends the connection.
    virtual void deliver(SessionId session, const nlohmann::json& message, bool droppable = false) = 0;
    // Ends a connection after what is queued for it has gone.
    virtual void close(SessionId session, const std::string& reason) = 0;
};

struct HubOptions {
    // The address under which avatars are served, without a trailing slash, e.g. http://127.0.0.1:8080.
    std::string publicUrl;
    // Requests per connection: a bucket of `burst` refilled at `perSecond`.
    double perSecond = 40;
    double burst = 80;
};

class Hub {
  public:
    Hub(Store& store, Outbox& outbox, HubOptions options);

    void opened(SessionId session);
    // One text request; `now` in seconds of any steady clock, for the rate limit.
    void received(SessionId session, std::string_view text, double now);
    // The connection is gone (closed, failed or ended by the server).
    void closed(SessionId session);

    std::string avatarUrl(const std::string& playerId) const;
    std::size_t connections() const { return sessions_.size(); }

  private:
    struct Conn {
        bool greeted = false;
        std::string playerId; // empty while signed out
        double tokens = 0;
        double last = 0;
        bool rateSeen = false;
    };
    struct Refusal {
        std::string code, message;
    };

    void handle(SessionId s, Conn& c, const nlohmann::json& req);
    void hello(SessionId s, Conn& c, const nlohmann::json& req);
    void signIn(SessionId s, Conn& c, const nlohmann::json& req);
    void signOut(SessionId s, Conn& c);
    void presence(SessionId s, const Conn& c);
    void search(SessionId s, const Conn& c, const nlohmann::json& req);
    static constexpr std::size_t maxSearchResults = 20;
    void quickMatch(SessionId s, Conn& c, const nlohmann::json& req);
    void challenge(SessionId s, Conn& c, const nlohmann::json& req);
    void answer(SessionId s, Conn& c, const nlohmann::json& req, bool accept);
    void leaveRoom(SessionId s, Conn& c);
    void send(SessionId s, Conn& c, const nlohmann::json& req);

    // The player leaves whatever room or queue it is in; the other member hears `why` ("participantLeft"
    // or "peersDisconnected").
    void leaveEverything(const std::string& playerId, const char* why);
    void endRoom(const Room& room, const std::string& leaver, const char* why);
    void withdrawInvitation(const Invitation& inv);
    void deliverToPlayer(const std::string& playerId, const nlohmann::json& message, bool droppable = false);
    void deliverInvitation(SessionId s, const Invitation& inv);
    void connectRoom(const Room& room);
    nlohmann::json playerJson(const std::string& playerId) const;
    nlohmann::json participantJson(const RoomMember& m) const;
    void error(SessionId s, const nlohmann::json& req, const std::string& code, const std::string& message);
    void roomFailed(SessionId s, const std::string& code, const std::string& message);
    bool allow(Conn& c, double now);

    Store& store_;
    Outbox& out_;
    HubOptions options_;
    std::map<SessionId, Conn> sessions_;
};

} // namespace kestrune::server
