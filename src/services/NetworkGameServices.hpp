// The game-services platform over kestrune-server's WebSocket protocol (docs/server-protocol.md). The
// network runs on a thread of its own; whatever it hears reaches the game through the poster (the engine's
// callback step), and every piece of state the game reads lives on the game's thread.
#pragma once
#include "platform/GameServices.hpp"
#include "platform/Poster.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::services {

// Why a game server's address cannot be used (it is ws://HOST:PORT or http://HOST:PORT), or nothing.
std::string serverAddressProblem(const std::string& url);

using platform::Poster;

struct NetworkOptions {
    // ws://host:port or wss://host:port (the path /ws is added), or http:// or https://host:port.
    std::string url;
    // The display name of the first sign-in, which creates the account.
    std::string name;
    // Where the sign-in token is kept between runs (owner-only); empty: for this run only.
    std::string tokenFile;
    // The invitation the app was opened with (kestrune --invitation ID), if any.
    std::string launchInvitationId;
    // The code of the invitation link the app was opened with (kestrune --invite URL), if any: taken once
    // the player is signed in, which invites the player to the link's maker's room as accepted already.
    std::string launchInviteCode = {};
    // How long a sign-in waits for the server's answer before the connection is given up as lost.
    std::chrono::milliseconds signInAnswerWait{10000};
    // The authorities (PEM) a wss:// server's certificate must chain to; empty: the system's store. The
    // browser's WebSocket verifies with the browser's own.
    std::string caFile = {};
};

// The platform's own screens, which the host shows and answers: the sign-in that asks a display name the
// first time, and the invitation screen listing who is online.
enum class PlatformScreen { none, signIn, invitation };

struct OnlinePlayer {
    std::string playerId, name, imageUrl;
    bool online = true; // a search finds players who are not online too
};

// Something about the connection the host may want to report (never the token).
using NetworkNote = std::function<void(const std::string& what, const nlohmann::json& detail)>;

// Each room request (a quick match, the invitation screen, an acceptance) is answered through the listener it
// handed over, and only for that request: a later request replaces it (and may replace the listener, which
// the caller is then free to destroy), and whatever was still on its way for the earlier one is dropped.
// A player who was signed in and lost the server (not signed out, not signed in elsewhere) is signed in
// again by the client itself, after 0.5 s, 1 s, 2 s ... up to renewalWaitMost between tries, and is meanwhile
// still authenticated as far as the game can tell.
class NetworkGameServices : public platform::GameServices {
  public:
    // How long the client waits before its next try at signing in again after `failures` failed ones.
    static std::chrono::milliseconds renewalWait(int failures);
    static constexpr std::chrono::milliseconds renewalWaitFirst{500}, renewalWaitMost{16000};

    // Throws std::invalid_argument when the address is not ws:// or http:// with a host and a port.
    NetworkGameServices(NetworkOptions options, Poster post, NetworkNote note = {});
    ~NetworkGameServices() override;
    // Ends the network thread; nothing is posted after this returns. Call before the game goes away.
    void stop();

    void initialise(InvitationHandler onInvitation) override;
    void authenticate(std::function<void(bool)> done) override;
    // Signed in, or signed in until the connection was lost and being signed in again.
    bool isAuthenticated() const override { return authenticated_ || resumable_; }
    void signOut() override;
    platform::LocalUser localUser() const override { return user_; }
    void createQuickGame(int minOpponents, int maxOpponents, int variant,
                         platform::RoomListener& listener) override;
    void createWithInvitationScreen(int minOpponents, int maxOpponents, int variant,
                                    platform::RoomListener& listener) override;
    void acceptInvitation(const std::string& invitationId, platform::RoomListener& listener) override;
    void declineInvitation(const std::string& invitationId) override;
    std::optional<platform::Invitation> launchInvitation() override;
    void leaveRoom() override;
    bool isRoomConnected() const override { return roomConnected_; }
    std::optional<platform::Participant> self() const override;
    std::vector<platform::Participant> connectedParticipants() const override { return participants_; }
    void sendMessage(bool reliable, const std::string& participantId,
                     const std::vector<std::uint8_t>& bytes) override;

    void reportMatchEnd(const platform::MatchEnd& match) override;
    std::optional<platform::PlayerRecords> records() const override { return records_; }
    unsigned recordsHeard() const override { return recordsHeard_; }

    PlatformScreen platformScreen() const;

    // The sign-in screen: the display name to sign in under (why it is refused, or nothing), or no sign-in.
    // The name of the account this game has signs in to it; any other makes a new account under that name.
    std::string answerSignIn(const std::string& name);
    // The sign-in screen's "Delete my account", once the player has confirmed it: the account this game has
    // (by its token) is deleted on the server with its records, and the token is forgotten here; the screen
    // stays open for a new account. Why it cannot be (no account, the screen is not open), or nothing; the
    // host hears the note "accountDeleted", or an error of the request "deleteAccount".
    std::string deleteAccount();
    bool hasAccount() const { return !token_.empty(); }
    // What the sign-in screen offers to begin with: the account's name, or the one given, or nothing.
    std::string suggestedName() const;
    bool cancelSignIn();

    // The invitation screen opened by createWithInvitationScreen. `pickFriend` challenges the player of
    // that display name (one online first; an offline one gets the invitation at the next sign-in), or
    // says why it cannot; `pickPlayer` challenges the one of that identifier (false when the screen is not
    // open); `cancelInvitationScreen` closes it without a pick. `playersOnline` is the list last heard,
    // without this player; `refreshPlayersOnline` asks for it again. `searchPlayers` looks a name up
    // among all accounts, online or not; `searchResults` is what it found (until the next search, or
    // `clearSearch`), `searched` whether it has an answer.
    std::string pickFriend(const std::string& name);
    bool pickPlayer(const std::string& playerId);
    void searchPlayers(const std::string& name);
    void clearSearch();
    const std::vector<OnlinePlayer>& searchResults() const { return searchResults_; }
    bool searched() const { return searched_; }
    bool cancelInvitationScreen();
    bool invitationScreenOpen() const { return pickVariant_.has_value(); }
    // The invitation screen's "Invite with a link": asks the server for a one-time link to a challenge on
    // the screen's board, and this player waits for its taker as for a picked friend: the screen closes
    // once the server has made it, the host hears the note "inviteLink" {url} to share, and the room
    // request goes on as a challenge (or the error "too_many_links" comes, and the screen stays open).
    // Whoever takes the link joins this player's room. Why it cannot be, or nothing.
    std::string makeInviteLink();
    const std::vector<OnlinePlayer>& playersOnline() const { return playersOnline_; }
    void refreshPlayersOnline();

  private:
    class Connection;
    class Timers;
    // What the server said, on the game's thread: each type of message by its entry in `heard`.
    void handle(const nlohmann::json& m);
    struct Heard {
        const char* type;
        void (NetworkGameServices::*act)(const nlohmann::json& m);
    };
    static const Heard heard[];
    void onSignedIn(const nlohmann::json& m);
    void onError(const nlohmann::json& m);
    void onSignedOut(const nlohmann::json& m);
    void onRoomProgress(const nlohmann::json& m);
    void onRoomConnected(const nlohmann::json& m);
    void onRoomFailed(const nlohmann::json& m);
    void onParticipantLeft(const nlohmann::json& m);
    void onPeersDisconnected(const nlohmann::json& m);
    void onLeftRoom(const nlohmann::json& m);
    void onMessage(const nlohmann::json& m);
    void onInvitation(const nlohmann::json& m);
    void onInvitationRemoved(const nlohmann::json& m);
    void onPresence(const nlohmann::json& m);
    void onSearchResult(const nlohmann::json& m);
    // Invitation links (NetworkInviteLinks.cpp): the answer to this player's link, the launch link's code
    // taken once signed in, and a refusal of it, which the host hears as the note "inviteRefused" {code,
    // text} with the player's words.
    void onInviteLink(const nlohmann::json& m);
    void takeLaunchInviteCode();
    bool inviteRefused(const nlohmann::json& m);
    // What of it concerns match records (NetworkRecords.cpp): the room played in, how it ended, the
    // player's records; each type of message by its entry in `heardForRecords`.
    void noteForRecords(const nlohmann::json& m);
    static const Heard heardForRecords[];
    void recordsOnSignedIn(const nlohmann::json& m);
    void recordsOnRoomConnected(const nlohmann::json& m);
    void recordsOnRoomEnded(const nlohmann::json& m);
    void recordsOnMatchReported(const nlohmann::json& m);
    void recordsOnAccountDeleted(const nlohmann::json& m);
    void takeRecords(const nlohmann::json& records);
    void lost(const std::string& why);
    void request(nlohmann::json m);
    void signInRequest(bool withToken);
    // The server refused the sign-in under way: the account is not taken back by itself.
    void signInRefused();
    // The sign-in under way has ended: everyone who asked for it hears how.
    void answerAuthentication(bool success);
    // The same failure, told in the game's next callback step.
    void failAuthenticationLater();
    // A room request starts: it takes the next request number and its listener, and replaces any earlier
    // one (what that one still holds on the server is left first).
    void beginRequest(platform::RoomListener& listener);
    // Leaves the room or search on the server; its events until the answer are dropped.
    void leave();
    // The current request's room or search ends on this side (a lost connection, a sign-in elsewhere): its
    // listener hears it as a lost connection.
    void roomLost();
    // The current request fails, in the game's next callback step (unless a later request came by then).
    void roomFailed();
    // Runs `go` now when signed in. Otherwise a connection that was lost while signed in is signed in again
    // first and `go` runs once it is (unless a later request came by then); when it cannot be, the room
    // fails.
    void whenSignedIn(std::function<void()> go);
    // The room request waiting for a renewed sign-in fails.
    void resumeFailed();
    // Signs in again, with the token or, once the server has said it does not know it, the name.
    void signInAgain();
    // The next try at signing in again by itself, after the wait that follows the failures so far.
    void scheduleRenewal();
    void quickMatchNow(int variant);
    void invitationScreenNow(int variant);
    void acceptNow(const std::string& invitationId);
    void holdLaunchInvitation(const platform::Invitation& inv);
    // How long the invitation the app was opened with waits for the game's look, in real time.
    static constexpr int launchHoldMs = 5000;
    void openSignInScreen();
    // The token and the account's name kept between runs (owner-only); a token the server no longer knows is
    // forgotten, in memory and in the file.
    void saveToken();
    void loadToken();
    void forgetToken();
    platform::Participant participantOf(const nlohmann::json& p) const;
    // The players of a presence list or a search's result, without this player (a presence list has only
    // players who are online).
    std::vector<OnlinePlayer> othersIn(const nlohmann::json& m) const;

    NetworkOptions options_;
    Poster post_;
    NetworkNote note_;
    std::unique_ptr<Timers> timers_;
    std::unique_ptr<Connection> connection_;
    InvitationHandler onInvitation_;
    // Who asked for the sign-in under way, in the order they asked.
    std::vector<std::function<void(bool)>> pendingAuth_;
    // The display name a new account is made under: the one given, then the account's own once signed in.
    std::string name_;
    bool triedName_ = false;
    bool authenticated_ = false;
    // A sign-in request went on this connection and has no answer yet.
    bool signingIn_ = false;
    platform::LocalUser user_;
    std::string token_;
    // The room request under way (counted from 1) and the listener it handed over.
    std::uint64_t request_ = 0;
    platform::RoomListener* listener_ = nullptr;
    // For each leave sent and not yet answered, the request it left.
    std::deque<std::uint64_t> leaves_;
    bool inRoomOrSearch_ = false;
    bool roomConnected_ = false;
    std::string roomId_;
    std::string me_;
    std::vector<platform::Participant> participants_;
    std::optional<int> pickVariant_;
    // The room request that asked for a link of its own, while the server has not answered it.
    std::optional<std::uint64_t> linkRequest_;
    // The launch link's code has gone to the server (once a run); its invitation is accepted already.
    bool launchCodeTaken_ = false;
    std::string pickName_;
    std::vector<OnlinePlayer> playersOnline_, searchResults_;
    bool searched_ = false;
    bool askingName_ = false;
    // Connections made so far (the current one's number), and sign-in requests sent.
    std::uint64_t connections_ = 0, signInAttempt_ = 0;
    // Signed out since: the next sign-in asks the name again.
    bool askAfterSignOut_ = false;
    // The display name of the account of the token (as last heard, and kept beside it).
    std::string accountName_;
    // Signed in, and not signed out since (nor elsewhere, nor refused): a lost connection signs in again.
    bool resumable_ = false;
    // The room request waiting for the renewed sign-in.
    std::function<void()> waiting_;
    // Failed tries at signing in again since the last success; the number of the renewal last scheduled
    // (an earlier one that comes due does nothing).
    int renewalFailures_ = 0;
    std::uint64_t renewal_ = 0;
    // The invitation the app was opened with, once the server has delivered it, until the game takes it
    // (or it goes to the invitation handler as any other, when the game did not look for it in time).
    std::optional<platform::Invitation> launchInvitation_;
    bool launchSettled_ = false;
    // The last room that connected, until its match's end is reported: on which connection, this player's
    // place in it, the opponent, and how the room ended as far as this side heard ("left" or "lost" by the
    // opponent; empty while it has not).
    struct Played {
        std::string roomId;
        std::uint64_t connection = 0;
        int myPlace = 0;
        std::string opponentId, opponentName;
        std::string ended;
    };
    std::optional<Played> played_;
    std::string recordsOpponent_, recordsOpponentName_;
    std::optional<platform::PlayerRecords> records_;
    unsigned recordsHeard_ = 0;
    // Callbacks posted to the game hold a weak reference: after stop() they do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace kestrune::services
