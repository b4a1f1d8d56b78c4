// The game's scene, built once for every host: every screen, popup, label, view and control, the boards,
// the coins, the dice, the audio channels and the components, wired together.
#pragma once
#include "ads/AdsScript.hpp"
#include "core/GameController.hpp"
#include "device/SettingScript.hpp"
#include "device/ShareApp.hpp"
#include "multiplayer/GoogleRealTimeMultiplayer.hpp"
#include "platform/Engine.hpp"
#include "scene/AssetNames.hpp"
#include "scene/Boards.hpp"
#include "screens/PlayerInviteCardScript.hpp"
#include "screens/ScreenTable.hpp"
#include "screens/SelectionButtons.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::scene {

// A board table that fails its checks stops the start.
struct BoardTableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A control bound to an operation its component does not have, or a scheduled name that does not exist.
struct SceneBuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The short side of a control's hit box at least: 48 CSS px on a phone 360 CSS px wide.
constexpr float fingerSize = 144.0f;

// A control of the scene and the operation it is bound to, for documentation and drivers.
struct Control {
    std::string name;
    std::string screen;
    std::string binding;
    // What the control is shown with: the overlay it belongs to (a popup, a card, a result screen), else
    // its screen. Controls of one layer are seen together and must not overlap, except a pair that takes
    // turns in one place (only one of the two is shown at a time).
    std::string layer;
    std::string sharesPlaceWith;
};

class Game {
  public:
    // Builds the scene into the engine with the given boards and screens (the game's own by default). Throws
    // BoardTableError when a board's tables are unsound, SceneBuildError when a name is misbound.
    explicit Game(platform::Engine& engine, const std::vector<BoardDefinition>& boards = boardDefinitions(),
                  const std::vector<ScreenEntry>& screens = screenTable());
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Creation of every component (the ad controller enabled, subscribing to the ad platform's events), then
    // their start (the ad platform started), as the engine does when the scene loads; registers the
    // controller's frame duties with the engine.
    void boot();

    platform::Engine& engine() { return engine_; }
    Session& session() { return session_; }
    const Session& session() const { return session_; }
    GameController& controller() { return *controller_; }
    const GameController& controller() const { return *controller_; }
    SettingScript& settings() { return *settings_; }
    GoogleRealTimeMultiplayer& multiplayer() { return *multiplayer_; }
    const GoogleRealTimeMultiplayer& multiplayer() const { return *multiplayer_; }
    AdsScript& ads() { return *ads_; }
    const AdsScript& ads() const { return *ads_; }
    ShareApp& share() { return *share_; }
    // Components reachable by name (delayed calls, the headless host's `call`).
    std::vector<platform::Component*> components();
    const std::vector<Control>& controls() const { return controls_; }
    const std::vector<ScreenEntry>& screenRows() const { return screenRows_; }
    const std::vector<platform::SceneObject*>& namedScreens() const { return screens_; }
    const std::vector<platform::AudioChannel*>& channels() const { return channelRefs_; }

  private:
    void build(const std::vector<BoardDefinition>& boards, const std::vector<ScreenEntry>& screens);
    void buildGamePlay(platform::SceneObject& screen, const std::vector<BoardDefinition>& boards);
    platform::Button& control(const std::string& name, platform::SceneObject& parent, float x, float y,
                              float w, float h, const std::string& caption, platform::Component* target,
                              const std::string& op);
    void sharePlace(const std::string& a, const std::string& b);
    // The looks that follow the game in every frame: the words on OK's use with it, the dice faded while a
    // touch would not throw it, and the dice, the force meter and the call to roll set aside under a result.
    void showWhatApplies();

    platform::Engine& engine_;
    std::vector<ScreenEntry> screenRows_;
    Clips clips_;
    Session session_;
    std::unique_ptr<GameController> controller_;
    std::unique_ptr<SettingScript> settings_;
    std::unique_ptr<GoogleRealTimeMultiplayer> multiplayer_;
    std::unique_ptr<AdsScript> ads_;
    std::unique_ptr<ShareApp> share_;
    std::vector<std::unique_ptr<OnClickBoardSelection>> boardButtons_;
    std::vector<std::unique_ptr<OnClickCoinSelection>> coinButtons_;
    std::unique_ptr<PlayerInviteCardScript> inviteCard_;
    std::vector<std::unique_ptr<platform::AudioChannel>> channels_;
    std::vector<platform::AudioChannel*> channelRefs_;
    std::vector<Control> controls_;
    std::vector<platform::SceneObject*> screens_;
    platform::Button* dice_ = nullptr;
    platform::Label* okHint_ = nullptr;
};

} // namespace kestrune::scene
