// The game-services platform as the game sees it: sign-in of the local user, and the room in which
// messages go to the opponent. Callbacks arrive in the frame's platform-callback step.
#pragma once
#include "platform/SceneObject.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::platform {

struct LocalUser {
    std::string name;
    std::string id;
    PicturePtr picture; // nullptr when the platform has none loaded
    std::string imageUrl;
};

class GameServices {
  public:
    virtual ~GameServices() = default;
    // Sets the client up; invitations that arrive while the game runs go to the handler.
    virtual void initialise(std::function<void(const std::string& invitationId)> onInvitation) = 0;
    virtual void authenticate(std::function<void(bool success)> done) = 0;
    virtual bool isAuthenticated() const = 0;
    virtual void signOut() = 0;
    virtual LocalUser localUser() const = 0;
    // Room requests for one opponent; the variant number pairs only requests that carry the same one.
    virtual void createQuickGame(int minOpponents, int maxOpponents, int variant) = 0;
    virtual void createWithInvitationScreen(int minOpponents, int maxOpponents, int variant) = 0;
    // Leaves the current room; nothing happens when there is none.
    virtual void leaveRoom() = 0;
    virtual void sendMessage(bool reliable, const std::string& participantId,
                             const std::vector<std::uint8_t>& bytes) = 0;
};

} // namespace kestrune::platform
