// The multiplayer controller: sign-in to the game-services platform, room requests, the shared search
// countdown, invitations, chat, and sending keyed messages to the opponent; and the receiver of the room's
// callbacks with the wire text codec.
#pragma once
#include "core/OpponentLink.hpp"
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class GameController;
class GoogleRealTimeMultiplayer;

// Receiver of the room's callbacks (the wire's codec is in WireCodec.hpp). The room's state is in the
// session.
class GoogleRealTimeListener : public platform::RoomListener {
  public:
    GoogleRealTimeListener(GameController& controller, GoogleRealTimeMultiplayer& multiplayer);

    void onRoomSetupProgress(float percent) override;
    void onRoomConnected(bool success) override;
    void onLeftRoom() override;
    void onPeersConnected(const std::vector<std::string>& participantIds) override;
    void onPeersDisconnected(const std::vector<std::string>& participantIds) override;
    void onParticipantLeft(const platform::Participant& participant) override;
    void onRealTimeMessageReceived(bool reliable, const std::string& senderId,
                                   const std::vector<std::uint8_t>& data) override;

  private:
    GameController& controller_;
    GoogleRealTimeMultiplayer& multiplayer_;
    Session& session_;
    platform::Engine& engine_;
};

class GoogleRealTimeMultiplayer : public platform::Component, public OpponentLink {
  public:
    GoogleRealTimeMultiplayer(platform::Engine& engine, GameController& controller);

    int QUICK_MATCH = 100;
    int CHELLENGE_A_FRIEND = 200;

    platform::Label* timerToConnection = nullptr;
    platform::Label* timerToInvitation = nullptr;
    // The chat phrases; its caption is the phrase chosen.
    platform::Dropdown* dropDown = nullptr;

    // The receiver of the room's callbacks.
    std::unique_ptr<GoogleRealTimeListener> listener;

    // The invitation shown or about to be shown on the card.
    std::optional<platform::Invitation> mIncomingInvitation;
    bool isAutoAccepted = false;
    int variant = 0;

    void awake();
    void start();
    void actionToSignInButton();
    void signIn() override;
    void actionToSignOutButton();
    platform::Routine LoadPlayerImage();

    void CreateQuickMatch();
    void CreateWithInvitationScreen();
    void leaveTheRoom();
    void stopTheTimer();
    platform::Routine StartConnectionTimer();
    // Begins the countdown from `timer`. One countdown runs at a time: beginning one ends the one before.
    void startConnectionTimer();
    bool countdownRunning() const { return countdownRunning_; }
    // The search's count when an invitation card came over the searching screen; the search counts on
    // from it when the card is declined or runs out.
    std::optional<int> searchUnderCard;

    void sendTheData(const std::string& data) override;
    // Sends the chosen chat phrase unreliably to the opponent.
    void sendTheChatMsg();

    // Invitations.
    void checkAnyInviation();
    void OnInvitationReceived(const platform::Invitation& invitation, bool shouldAutoAccept);
    platform::Routine LoadInviterImage();
    void acceptInvitation();
    void declineInvitation();
    // The main menu took the place of the card (the back key on the screen it covered): its invitation is
    // declined.
    void declineTheCardLeft();
    // An invitation the player accepted before the game heard of it (the game was opened from its link):
    // joined as the card's acceptance joins, with no card, once the logo and splash are over.
    void joinTheAcceptedInvitation(const platform::Invitation& invitation);

  private:
    void signInCompleted(bool success);
    void showFirstInvitation();
    void checkTheAuthentication();
    void paused(bool paused);
    platform::Engine& engine_;
    GameController& controller_;
    Session& session_;
    // A sign-in is waiting for the platform; the number of the last one begun (a sign-out ends it).
    bool signInUnderWay_ = false;
    std::uint64_t signInRun_ = 0;
    std::uint64_t countdownRun_ = 0;
    bool countdownRunning_ = false;
    platform::RoutineRef loadPlayerImage_, startConnectionTimer_, loadInviterImage_;
    platform::OperationRef checkAnyInviation_, showFirstInvitation_, checkTheAuthentication_;
    // The accepted invitation waiting for the game to be free to join it, and the call that tries again.
    std::optional<platform::Invitation> acceptedInvitation_;
    platform::OperationRef joinTheAcceptedInvitation_;
};

} // namespace kestrune
