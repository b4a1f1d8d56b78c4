// The one controller of the game's scene: references to every screen, popup and game view, the match in
// play, and the operations of the dice, the moves, match setup, the screen flow and the device bridge.
// Its operations live in the file of the subsystem they belong to (core/, screens/, device/).
#pragma once
#include "core/BoardPositions.hpp"
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef KESTRUNE_PRIVACY_POLICY_URL
#error "the privacy-policy page is a setting of the build: configure with CMake"
#endif

namespace kestrune {

class SettingScript;
class GoogleRealTimeMultiplayer;
class OpponentLink;
class AdsScript;
class ShareApp;
class PlayerInviteCardScript;
struct ControllerFields;

// Settings of the build that the controller reaches.
struct BuildSettings {
    std::string privacyPolicyUrl = KESTRUNE_PRIVACY_POLICY_URL;
};

class GameController : public platform::Component {
  public:
    using SceneObject = platform::SceneObject;

    GameController(platform::Engine& engine, Session& session, BuildSettings settings = {});

    // Mode constants.
    static constexpr std::uint8_t LOGO = 0, SPLASH = 1, MAIN_MENU = 2, SETTINGS = 3, HELP = 4, ABOUT = 5,
                                  MULTIPLAYER_SELECTION = 6, PLAYER_SEARCHING = 7, BOARD_SELECTION = 8,
                                  COIN_SELECTION = 9, GAME_PLAY = 10;

    int GAME_MODE = 0;
    // Enters a mode, reporting the change.
    void setMode(int mode);
    SceneObject* objCurrentScreen = nullptr;
    SceneObject* objPreviousScreen = nullptr;

    // Screens and popups.
    SceneObject *screenLogo = nullptr, *screenLogoPrivacyPolicy = nullptr, *screenSplash = nullptr,
                *screenMainMenu = nullptr, *screenSettings = nullptr, *screenHelp = nullptr,
                *screenAbout = nullptr, *screenMultiplayerSelection = nullptr,
                *screenPlayerSearching = nullptr, *screenBoardSelection = nullptr,
                *screenCoinSelection = nullptr, *screenWon = nullptr, *screenLose = nullptr,
                *screenInvitation = nullptr, *objGamePlay = nullptr;
    SceneObject *objExitPopup = nullptr, *objSigninPopup = nullptr, *objCheckInternetPopup = nullptr,
                *objGameConnectionLostPopup = nullptr;

    // Boards: one scene object per board, each carrying its BoardPositions.
    std::vector<BoardObject*> boards;
    // Under each board of the board selection, by board: the expected length of a match on it.
    std::vector<platform::Label*> boardLengthTexts;
    // The coin selection's buttons; the one of the chosen coin is marked.
    std::vector<platform::Button*> coinButtons;
    // The player's coin of the last match started, shown as such on the next coin selection; -1: none yet.
    int lastPlayedCoinIndex = -1;

    // Game views.
    SceneObject *playerCoin = nullptr, *opponentCoin = nullptr;
    SceneObject *playerCoinOuterPosition = nullptr, *opponentCoinOuterPosition = nullptr;
    SceneObject *objMobilePosition = nullptr, *objOpponentPosition = nullptr;
    platform::Label *playerPositionText = nullptr, *mobilePositionText = nullptr,
                    *opponentPositionText = nullptr;
    SceneObject *playerTurn = nullptr, *mobileTurn = nullptr, *opponentTurn = nullptr;
    platform::Label *msgText = nullptr, *randomValueText = nullptr;
    SceneObject* throwDice = nullptr;
    SceneObject *wonText = nullptr, *loseText = nullptr;

    // Dice and force meter.
    SceneObject* animDice = nullptr;
    std::vector<SceneObject*> imgDice;
    SceneObject* animDiceFinal = nullptr;
    std::vector<SceneObject*> imgDiceFinal;
    int isThrowDice = -1;
    platform::FillImage* imgForce = nullptr;

    bool isConfirmed = false;
    bool isConfirmedCoin = false;

    // Components.
    SettingScript* settingScript = nullptr;
    GoogleRealTimeMultiplayer* googleMultiplayerScript = nullptr;
    // The same controller as the rules see it: what they send to the opponent, and the sign-in.
    OpponentLink* opponentLink = nullptr;
    AdsScript* adsScript = nullptr;
    ShareApp* shareAppscript = nullptr;
    PlayerInviteCardScript* inviteCard = nullptr;
    std::shared_ptr<platform::NativePlugin> objNative;

    // Profile, search and chat views.
    platform::PhotoView *imgPhotoInMenu = nullptr, *imgPhotoInSearching = nullptr,
                        *imgOppPhotoInSearching = nullptr;
    platform::Label *textNameInMenu = nullptr, *textNameInSearching = nullptr,
                    *textOppNameInSearching = nullptr, *incomingMsgText = nullptr;
    SceneObject *buttonOk = nullptr, *searchingText = nullptr, *waitTextInPlayersearching = nullptr,
                *waitTextInCoinSelection = nullptr, *buttonSignIn = nullptr, *buttonSignOut = nullptr,
                *isInChallenging = nullptr, *objChatting = nullptr, *objChatIncomeMsgPanel = nullptr;

    // Lifecycle, called by the scene.
    void awake();
    void start();
    void update();

    // Dice and turns.
    void actionToRoleDice();
    void generateRandomNo();
    void diceRolled();
    // Movement and rules.
    void moveToNextPosition();
    void coinMoved();
    // Match setup.
    void resetTheGamePlay();
    // The fake opponent takes over a quick match that found nobody.
    void playAsFakePlayer();

    // Online: a received keyed message, acted on by the screen shown; the opponent's photo; chat.
    void receiveTheData(const std::map<std::string, std::string>& data);
    void LoadOpponentImage(const std::string& opponentImageURL);
    void showTheChatMsg(const std::string& msg);
    void hideTheChatMsg();
    // The invitation card over the current screen, with its countdown.
    void showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName);
    // The inviter's photo on the card, as the card shows it.
    void showTheInviterPhoto(const platform::PicturePtr& photo);

    // Screen flow.
    void resetTheGameModeAsLogo();
    void resetTheGameModeAsSplash();
    void resetTheGameModeAsMainMenu();
    void resetTheGameModeAsSettings();
    void resetTheGameModeAsHelp();
    void resetTheGameModeAsAbout();
    void resetTheGameModeAsBoardSelection();
    // Marks the coin button of `selectedCoinIndex` (none while it is -1) and unmarks the others.
    void markTheChosenCoin();
    void resetTheGameModeAsMultiplayer();
    void actionsToQuickplay();
    void actionsToChallengeAFriend();
    void resetTheGameModeAsPlayerSearching();
    void gotoPlayerSearchingScreen();
    void resetTheGameModeAsCoinSelection();
    void leaveTheRooom();
    void goFromGamePlay();
    void exitTheGame();
    // Popups.
    void closeThePopup();
    void showTheExitPopup();

    // Device bridge and links.
    bool checkTheInternet();
    bool isInternet();
    void gotoPrivacyPolicyUrl();
    void actionToShareButton();
    // Shows a toast through the plugin when there is one.
    void showToast(const std::string& text);

    // A match's result is on the screen. The result screens live on the game view and keep their shown flag
    // after the game is left, until the next match; only while the game view is shown do they count.
    bool resultOnScreen() const { return screenWon->isVisible() || screenLose->isVisible(); }
    // A touch on the dice would throw it now: the player's turn, with nothing of the last roll under way.
    bool diceReady() const {
        return isPlayerTurn && !isInMoving && !isNeedAcknowledgement && !moveUnderWay();
    }

    // What the back key runs in a mode; the scene sets it from the screen table.
    void setBackKey(int mode, platform::OperationRef action);

    platform::Engine& engine() { return engine_; }
    // What this game shares among its components (the selections, the screen-change guard, the profile).
    Session& session() { return session_; }
    const Session& session() const { return session_; }

  private:
    friend struct ControllerFields;

    void throwTheDice();
    void changeTheTurn();
    void changeIsInMovingToFalse();
    void frameDice();
    void frameForceMeter();
    void frameBackKey();
    void backFromMainMenu();
    void backFromGamePlay();
    // A move needs a board in play; before the first match there is none, and the move is refused.
    bool boardInPlay();
    void measureSpacing();
    int drawDie();
    int& sideCoinIndex() { return isPlayerTurn ? playerCoinIndex : opponentCoinIndex; }
    platform::Side side() const { return isPlayerTurn ? platform::Side::player : platform::Side::opponent; }
    // Reports the coin of the side in turn standing on its cell.
    void reportCell() { engine_.events.emit(platform::CellEvent{side(), sideCoinIndex()}); }
    SceneObject* sideCoin() { return isPlayerTurn ? playerCoin : opponentCoin; }
    platform::Vec3 positionOfCell(int n) const;

    // Writes the expected length of a match against the mobile under each board, solved once a game.
    void showTheBoardLengths();
    // Entry pattern shared by most modes: refused during a change, else a forward change and the banner.
    void forwardChangeTo(SceneObject* screen, int mode);
    void hideTheCurrentScreen();
    void showTheCurrentScreen();
    void goBack();
    void comeAgain();
    void hideItNow();
    void restAfterSlidingBack();
    void slideOff(float targetX);
    void slideOn(float startX);
    void showTheInterstialAd();

    void bindThePlugin();

    platform::Routine LoadOppImage();
    std::string oppImageUrlToLoad;
    void showInvitation();
    // Plays the opponent's roll as if thrown here, with the force of the sender's meter.
    void playReceivedRoll(int number, float force);
    // A roll that came while the previous move was still running; played the moment that move ends.
    struct HeldRoll {
        int number;
        float force;
    };
    std::optional<HeldRoll> heldRoll;
    // Ends everything of the match in play (its die and coin tweens, its move chain, its pending change of
    // turn and the phone's next roll) so that none of it reaches a later match.
    void stopTheMatch();
    // Whether a roll or its move is still being played out.
    bool moveUnderWay() const;
    // A keyed message that came while the screens were sliding, or the OK control pressed then; applied in
    // the order they came, once the slide has ended.
    struct HeldForSlide {
        bool okPressed = false;
        std::map<std::string, std::string> data;
    };
    std::deque<HeldForSlide> heldForSlide;
    void applyTheData(const std::map<std::string, std::string>& data);
    void afterTheSlide();
    // Changes of turn scheduled and not yet made; a roll waits until there are none.
    int turnChangesPending = 0;
    void scheduleTurnChange(double seconds);

    // Operations the controller schedules or chains to, resolved once when it is built.
    struct Calls {
        platform::RoutineRef LoadOppImage;
        platform::OperationRef changeTheTurn, generateRandomNo, diceRolled, coinMoved,
            changeIsInMovingToFalse, resetTheGameModeAsSplash, resetTheGameModeAsMainMenu,
            showTheInterstialAd, hideItNow, restAfterSlidingBack, hideTheChatMsg, showInvitation;
    };

    platform::Engine& engine_;
    Session& session_;
    BuildSettings build_;
    Calls calls_;
    std::array<platform::OperationRef, GAME_PLAY + 1> backKey_;
    SceneObject* hideIt = nullptr;
    BoardPositions* boardScript = nullptr;
    SceneObject *startingTransform = nullptr, *topTransform = nullptr, *rightTransform = nullptr;
    float rightDistance = 0, topDistance = 0;
    int animDiceIndex = -1;
    int animCounter = 0;
    platform::Vec3 animStartPosition;
    bool isUpForce = false;
    int playerCoinIndex = -1, opponentCoinIndex = -1;
    bool isPlayerTurn = false;
    bool isInMoving = false;
    int randNo = 0;
    int currentRandNo = 0;
    bool isLadderMove = false, isSnakeMove = false;
    bool isNeedAcknowledgement = false;
    bool isNeedToSendAck = false;
    std::uint8_t tempFlag = 0;
    platform::Activity playerActivityContext;
};

} // namespace kestrune
