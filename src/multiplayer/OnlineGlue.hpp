// The online glue: keyed messages from the other phone acted on by the screen shown (held while screens
// slide), the opponent's photo on the searching screen, the chat panel and the fake opponent.
#pragma once
#include "core/ControllerJobs.hpp"
#include "platform/Component.hpp"
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kestrune {

class GameController;

class OnlineGlue final : public OnlineJob {
  public:
    explicit OnlineGlue(GameController& gc);

    void receiveTheData(const std::map<std::string, std::string>& data) override;
    void LoadOpponentImage(const std::string& opponentImageURL) override;
    platform::Routine LoadOppImage() override;
    void showTheChatMsg(const std::string& msg) override;
    void hideTheChatMsg() override;
    void playAsFakePlayer() override;

    // OK pressed while the screens slide: it takes effect once the slide has ended, however often it was
    // pressed.
    void holdTheOkPress();
    // What was held for the slide is dropped: the screens it was for are being left.
    void dropWhatIsHeld() { heldForSlide.clear(); }
    // Applies what was held, in the order it came, once the slide has ended.
    void afterTheSlide();

  private:
    using Message = std::map<std::string, std::string>;
    // The screen a message is for.
    enum class Shown { gamePlay, searching, coinSelection, other };
    Shown shown() const;
    void applyTheData(const Message& data);
    void onRoll(const Message& data);
    void onAcknowledgement(const Message& data);
    void onCoin(const Message& data);
    void onProfile(const Message& data);
    void onConfirmed(const Message& data);

    // A keyed message that came while the screens were sliding, or the OK control pressed then.
    struct HeldForSlide {
        bool okPressed = false;
        std::map<std::string, std::string> data;
    };

    struct Calls {
        platform::RoutineRef LoadOppImage;
        platform::OperationRef hideTheChatMsg;
    };

    GameController& gc_;
    platform::Engine& engine_;
    Session& session_;
    Calls calls_;
    std::deque<HeldForSlide> heldForSlide;
    std::string oppImageUrlToLoad;
    std::uint8_t tempFlag = 0;
};

} // namespace kestrune
