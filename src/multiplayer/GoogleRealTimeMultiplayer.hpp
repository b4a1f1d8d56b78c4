// The multiplayer controller: sign-in to the game-services platform, room requests, the shared search
// countdown, and sending keyed messages to the opponent.
#pragma once
#include "core/Session.hpp"
#include "platform/Engine.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

class GameController;

// Receiver of the room's callbacks, and the text codec of the wire. The room's state is in the session.
struct GoogleRealTimeListener {
    // Text to UTF-16 little-endian bytes, and back. Ill-formed input becomes U+FFFD, never a failure.
    static std::vector<std::uint8_t> GetBytes(const std::string& str);
    static std::string GetString(const std::vector<std::uint8_t>& bytes);
};

class GoogleRealTimeMultiplayer : public platform::Component {
  public:
    GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller);

    int QUICK_MATCH = 100;
    int CHELLENGE_A_FRIEND = 200;

    platform::Label* timerToConnection = nullptr;
    platform::Label* timerToInvitation = nullptr;

    void awake();
    void actionToSignInButton();
    void signIn();
    void actionToSignOutButton();
    platform::Routine LoadPlayerImage();

    void CreateQuickMatch();
    void CreateWithInvitationScreen();
    void leaveTheRoom();
    void stopTheTimer();
    platform::Routine StartConnectionTimer();
    // Starts the search countdown's routine.
    void startConnectionTimer() { engine_.routines.start(startConnectionTimer_); }

    // Sends a keyed message reliably to the opponent.
    void sendTheData(const std::string& data);

  private:
    void signInCompleted(bool success);
    platform::Engine& engine_;
    GameController& controller_;
    Session& session_;
    platform::RoutineRef loadPlayerImage_, startConnectionTimer_;
};

} // namespace kestrune
