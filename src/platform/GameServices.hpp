// The game-services platform as the game sees it: sign-in of the local user, real-time rooms of two by quick
// match or invitation with their callbacks, and messages to one participant. Every callback arrives in the
// frame's platform-callback step, on the game's thread.
#pragma once
#include "platform/SceneObject.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform {

struct LocalUser {
    std::string name;
    std::string id;
    PicturePtr picture; // nullptr when the platform has none loaded
    std::string imageUrl;
};

// A member of a room. `hasPlayer` tells whether the platform has a player record (name and avatar).
struct Participant {
    std::string participantId;
    std::string displayName;
    bool hasPlayer = false;
    std::string playerName;
    std::string avatarUrl;
};

struct Invitation {
    std::string invitationId;
    int variant = 0;
    Participant inviter;
    // The player accepted it before the game heard of it (the game was opened from its link): the game
    // joins the inviter's room without asking again.
    bool accepted = false;
};

// The signed-in player's wins and losses online, and against the opponent of the room (or of the last one).
struct PlayerRecords {
    struct Tally {
        int wins = 0, losses = 0, unfinished = 0;
        bool operator==(const Tally&) const = default;
    };
    Tally overall;
    std::optional<Tally> opponent;
    std::string opponentName;
    bool operator==(const PlayerRecords&) const = default;
};

// How a match against a person ended as this game saw it, with every roll in the order it was made: whose
// (this game's player or the other), the number, the force as it went on the wire, the coin's cell after it.
struct MatchEnd {
    struct Roll {
        bool mine = false;
        int number = 0;
        std::string force;
        int cell = -1;
    };
    std::vector<Roll> rolls;
    bool won = false; // a coin reached cell 100; else the match was left or lost
    bool wonByMe = false;
};

// Receiver of a room's callbacks.
class RoomListener {
  public:
    virtual ~RoomListener() = default;
    virtual void onRoomSetupProgress(float percent) = 0;
    virtual void onRoomConnected(bool success) = 0;
    virtual void onLeftRoom() = 0;
    virtual void onPeersConnected(const std::vector<std::string>& participantIds) = 0;
    virtual void onPeersDisconnected(const std::vector<std::string>& participantIds) = 0;
    virtual void onParticipantLeft(const Participant& participant) = 0;
    virtual void onRealTimeMessageReceived(bool reliable, const std::string& senderId,
                                           const std::vector<std::uint8_t>& data) = 0;
};

class GameServices {
  public:
    using InvitationHandler = std::function<void(const Invitation&, bool shouldAutoAccept)>;
    virtual ~GameServices() = default;
    // Sets the client up; invitations that arrive while the game runs go to the handler.
    virtual void initialise(InvitationHandler onInvitation) = 0;
    virtual void authenticate(std::function<void(bool success)> done) = 0;
    virtual bool isAuthenticated() const = 0;
    virtual void signOut() = 0;
    virtual LocalUser localUser() const = 0;
    // Room requests for one opponent; the variant number pairs only requests that carry the same one. The
    // listener hears the room's callbacks from then on.
    virtual void createQuickGame(int minOpponents, int maxOpponents, int variant, RoomListener& listener) = 0;
    // Opens the platform's screen for inviting a friend; the room follows once a friend is picked.
    virtual void createWithInvitationScreen(int minOpponents, int maxOpponents, int variant,
                                            RoomListener& listener) = 0;
    virtual void acceptInvitation(const std::string& invitationId, RoomListener& listener) = 0;
    virtual void declineInvitation(const std::string& invitationId) = 0;
    // The invitation the app was opened from, if any.
    virtual std::optional<Invitation> launchInvitation() = 0;
    // Leaves the current room (or search); nothing happens when there is none.
    virtual void leaveRoom() = 0;
    virtual bool isRoomConnected() const = 0;
    // The local participant of the connected room.
    virtual std::optional<Participant> self() const = 0;
    // The connected room's participants, in the platform's order (the same on both sides).
    virtual std::vector<Participant> connectedParticipants() const = 0;
    virtual void sendMessage(bool reliable, const std::string& participantId,
                             const std::vector<std::uint8_t>& bytes) = 0;
    // Match records, on a platform that keeps them: the end of the room's match as this game saw it, and
    // the player's records as last heard.
    virtual void reportMatchEnd(const MatchEnd&) {}
    virtual std::optional<PlayerRecords> records() const { return std::nullopt; }
    // How many answers about records the services have heard: the records may have changed when it grows.
    virtual unsigned recordsHeard() const { return 0; }
};

} // namespace kestrune::platform
