// The room's callbacks: setup progress, the connection (sides, opponent, profiles), the endings, and every
// received message: dropped outside the room or from anyone but the opponent, chat shown, keyed messages
// parsed and handed to the controller.
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"

#include "core/GameController.hpp"
#include "core/MatchSetup.hpp"
#include "multiplayer/WireCodec.hpp"
#include "state/Myprofile.hpp"

namespace kestrune {

// Turns the room's callbacks into session state and controller calls. onRoomConnected picks the
// sides, records the opponent's participant id and sends this player's picture address and name;
// onRealTimeMessageReceived then accepts messages from that id alone. The session's m_roomLoaded
// is the shared gate: a successful connection sets it, a departure or disconnection clears it, and
// both receiving here and sending in the multiplayer object test it. The controller and the
// multiplayer object are held by reference and must outlive this one.
GoogleRealTimeListener::GoogleRealTimeListener(GameController& controller,
                                               GoogleRealTimeMultiplayer& multiplayer)
    : controller_(controller), multiplayer_(multiplayer), session_(controller.session()),
      engine_(controller.engine()) {}

// Progress may be reported more than once, so the searching screen is opened only when it is not
// already up.
void GoogleRealTimeListener::onRoomSetupProgress(float) {
    if (!controller_.screenPlayerSearching->isShown()) controller_.gotoPlayerSearchingScreen();
}

void GoogleRealTimeListener::onRoomConnected(bool success) {
    session_.m_roomLoaded = success;
    if (!success) {
        controller_.isInChallenging->hide();
        return;
    }
    controller_.setup().isConfirmed = false;
    session_.isStopTimer = true;
    // The search has found its opponent: a card over it, once declined, has no search to count on.
    multiplayer_.searchUnderCard.reset();
    Myprofile& profile = session_.profile;
    if (profile.isFakePlayer) {
        controller_.playAsFakePlayer();
        return;
    }
    profile.MY_TEAM = profile.TEAM_B;
    profile.YOUR_TEAM = profile.TEAM_A;
    auto& services = engine_.host.gameServices;
    const auto self = services.self();
    if (!self) return;
    session_.myParticipantId = self->participantId;
    const std::vector<platform::Participant> participants = services.connectedParticipants();
    for (std::size_t i = 0; i < participants.size(); ++i) {
        const platform::Participant& p = participants[i];
        if (p.hasPlayer)
            engine_.log.debug("participants[" + std::to_string(i) +
                              "].Player.DisplayName=====" + p.displayName);
        if (i == 0 && p.participantId == session_.myParticipantId) {
            profile.MY_TEAM = profile.TEAM_A;
            profile.YOUR_TEAM = profile.TEAM_B;
        }
        if (p.participantId != session_.myParticipantId) {
            session_.opponentParticipantId = p.participantId;
            if (profile.opponentImageUrl.empty() && p.hasPlayer && !p.avatarUrl.empty()) {
                profile.opponentImageUrl = p.avatarUrl;
                profile.opponentName = p.playerName;
                controller_.LoadOpponentImage(profile.opponentImageUrl);
                controller_.textOppNameInSearching->text = profile.opponentName;
            }
            multiplayer_.sendTheData("URL:" + services.localUser().imageUrl + ",NAME:" + profile.userName);
        }
    }
}

void GoogleRealTimeListener::onLeftRoom() {
    session_.m_roomLoaded = false;
}

void GoogleRealTimeListener::onPeersConnected(const std::vector<std::string>&) {}

void GoogleRealTimeListener::onPeersDisconnected(const std::vector<std::string>&) {
    // The room has ended with the opponent's connection: nothing more is sent into it.
    session_.m_roomLoaded = false;
    if (!controller_.resultOnScreen()) controller_.objGameConnectionLostPopup->show();
}

// The room is marked as gone first, so whatever the reset might try to send is dropped by
// sendTheData.
void GoogleRealTimeListener::onParticipantLeft(const platform::Participant&) {
    session_.m_roomLoaded = false;
    controller_.showToast("Your friend decline the your invitation!");
    controller_.resetTheGameModeAsMainMenu();
}

void GoogleRealTimeListener::onRealTimeMessageReceived(bool reliable, const std::string& senderId,
                                                       const std::vector<std::uint8_t>& data) {
    if (!session_.m_roomLoaded || senderId != session_.opponentParticipantId) return;
    const std::string text = wire::GetString(data);
    engine_.events.emit(platform::MessageEvent{false, reliable, &text, data.size()});
    // Whole UTF-16 code units only: an odd byte count is not a message of this game.
    if (data.size() % 2) {
        engine_.log.error("dropped a message of an odd number of bytes");
        return;
    }
    if (!reliable) {
        controller_.showTheChatMsg(text);
        return;
    }
    const auto table = wire::parse(text);
    if (!table) {
        engine_.log.error("dropped a message that is not keyed fields: " + text);
        return;
    }
    controller_.receiveTheData(*table);
}

} // namespace kestrune
