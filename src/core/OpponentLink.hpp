// What the rules need of the online opponent: a keyed message sent to them, and the sign-in when the game
// opens signed in. The multiplayer controller implements it, so the rules never reach the network.
#pragma once
#include <string>

namespace kestrune {

class OpponentLink {
  public:
    // Sends a keyed message reliably to the opponent.
    virtual void sendTheData(const std::string& data) = 0;
    virtual void signIn() = 0;

  protected:
    ~OpponentLink() = default;
};

} // namespace kestrune
