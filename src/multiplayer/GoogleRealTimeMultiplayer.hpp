// The multiplayer controller: sign-in to the game-services platform, room requests, the shared search
// countdown, and sending keyed messages to the opponent.
#pragma once
#include "platform/Engine.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

class GameController;

// Receiver of the room's callbacks, and the text codec of the wire.
struct GoogleRealTimeListener {
    static inline bool m_roomLoaded = false;
    static inline std::string myParticipantId;
    static inline std::string opponentParticipantId;

    // Text to UTF-16 little-endian bytes, and back. Ill-formed input becomes U+FFFD, never a failure.
    static std::vector<std::uint8_t> GetBytes(const std::string& str);
    static std::string GetString(const std::vector<std::uint8_t>& bytes);
};

class GoogleRealTimeMultiplayer : public platform::Component {
  public:
    GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller);

    int QUICK_MATCH = 100;
    int CHELLENGE_A_FRIEND = 200;
    static inline bool isSigned = false;
    static inline int timer = 0;
    static inline bool isStopTimer = false;
    static void resetStatics();

    platform::Label* timerToConnection = nullptr;
    platform::Label* timerToInvitation = nullptr;

    void awake();
    void actionToSignInButton();
    void signIn();
    void actionToSignOutButton();
    platform::Routine LoadPlayerImage();

    void CreateQuickMatch();
    void CreateWithInvitationScreen();
    static void leaveTheRoom();
    void stopTheTimer();
    platform::Routine StartConnectionTimer();

    // Sends a keyed message reliably to the opponent.
    static void sendTheData(const std::string& data);

  private:
    void signInCompleted(bool success);
    static inline GoogleRealTimeMultiplayer* current_ = nullptr;
    platform::Engine& engine_;
    GameController& controller_;
};

} // namespace kestrune
