// The one controller of the game's scene, as the scene binds it: the references to every screen, popup and
// game view, the mode and screen shown, the device bridge, and the jobs that do the work, each owning its
// fields: dice and turns and match setup here in core/, the screen flow in screens/, the online glue in
// multiplayer/. Every operation it answers to keeps its name and forwards to the job that does it.
#pragma once
#include "core/BoardPositions.hpp"
#include "platform/Engine.hpp"
#include "state/Session.hpp"

#include <cstdint>
#include <map>
#include <memory>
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
class Turns;
class MatchSetup;
class ScreenFlowJob;
class OnlineJob;

// Settings of the build that the controller reaches.
struct BuildSettings {
    std::string privacyPolicyUrl = KESTRUNE_PRIVACY_POLICY_URL;
};

class GameController : public platform::Component {
  public:
    using SceneObject = platform::SceneObject;

    GameController(platform::Engine& engine, Session& session, BuildSettings settings = {});
    ~GameController() override;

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
    platform::FillImage* imgForce = nullptr;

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

    // The jobs above core/, made by the scene once the controller is; the controller owns them from then.
    void adopt(std::unique_ptr<ScreenFlowJob> flow, std::unique_ptr<OnlineJob> online);
    Turns& turns() { return *turns_; }
    const Turns& turns() const { return *turns_; }
    MatchSetup& setup() { return *setup_; }
    const MatchSetup& setup() const { return *setup_; }

    // Dice and turns.
    void actionToRoleDice();
    void generateRandomNo();
    void diceRolled();
    void moveToNextPosition();
    void coinMoved();
    // Match setup.
    void resetTheGamePlay();

    // Online: a received keyed message, acted on by the screen shown; the opponent's photo; chat; the fake
    // opponent that takes over a quick match that found nobody.
    void receiveTheData(const std::map<std::string, std::string>& data);
    void LoadOpponentImage(const std::string& opponentImageURL);
    void showTheChatMsg(const std::string& msg);
    void hideTheChatMsg();
    void playAsFakePlayer();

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
    void closeThePopup();
    void showTheExitPopup();
    // The invitation card over the current screen, with its countdown.
    void showTheInvitationCardPage(int invitedBoardIndex, const std::string& inviterName);
    // The inviter's photo on the card, as the card shows it.
    void showTheInviterPhoto(const platform::PicturePtr& photo);
    // The game view slides in over the current screen, as a match begins.
    void slideInTheGamePlay();
    // What the back key runs in a mode; the scene sets it from the screen table.
    void setBackKey(int mode, platform::OperationRef action);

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
    bool diceReady() const;

    platform::Engine& engine() { return engine_; }
    // What this game shares among its components (the selections, the screen-change guard, the profile).
    Session& session() { return session_; }
    const Session& session() const { return session_; }

  private:
    void bindThePlugin();

    platform::Engine& engine_;
    Session& session_;
    BuildSettings build_;
    platform::Activity playerActivityContext;
    std::unique_ptr<Turns> turns_;
    std::unique_ptr<MatchSetup> setup_;
    std::unique_ptr<ScreenFlowJob> flow_;
    std::unique_ptr<OnlineJob> online_;
};

} // namespace kestrune
