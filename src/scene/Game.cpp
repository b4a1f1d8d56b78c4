// Builds the scene in the logical portrait space (1080 x 1920, y up, screens centred at rest) and wires
// every reference and control of the components.
#include "scene/Game.hpp"

#include "core/BoardCheck.hpp"
#include "multiplayer/OnlineGlue.hpp"
#include "screens/ScreenFlow.hpp"
#include "state/Myprofile.hpp"

#include <algorithm>
#include <utility>

namespace kestrune::scene {

using platform::Button;
using platform::Label;
using platform::SceneObject;
using Look = platform::Style::Look;
using Tone = platform::Style::Tone;
using Backdrop = platform::Style::Backdrop;
using TextSize = platform::Style::Text;

namespace {
// Ten cells make the 960 px board, which leaves 60 px free on each side of the 1080 px screen. The
// cell markers in buildGamePlay are placed with the same constant, so board and markers change
// size together.
constexpr float cellSize = 96.0f;
// A coin on the board: its face 70 logical px across, 23 CSS px on a phone 360 CSS px wide.
constexpr float coinSize = 80.0f;

// The position goes into localPosition, so x and y count from the parent's centre, or from the
// scene's origin when the parent is null. Callers keep the address of the returned object in
// component fields, so it must stay valid for as long as those are used.
template <class T = SceneObject>
T& make(platform::Scene& s, const std::string& name, SceneObject* parent, float x, float y, float w = 0,
        float h = 0, Look look = Look::none) {
    T& o = s.create<T>(name, parent);
    o.localPosition = {x, y, 0};
    o.width = w;
    o.height = h;
    o.style.look = look;
    return o;
}

// Whether a text on this parent sits on a light card (and so takes dark letters): the nearest card, popup or
// result card among its ancestors comes before any screen or veil.
bool onLightCard(const SceneObject* parent) {
    // The walk starts with the parent itself and the first match decides. A headline on a result
    // card inside the play screen meets the card first and gives true; a text on the challenge
    // veil gives false. The looks are read now, so a parent needs its look before texts are put on
    // it.
    for (const SceneObject* a = parent; a; a = a->parent()) {
        const Look l = a->style.look;
        if (l == Look::panel || l == Look::popup || l == Look::resultCard) return true;
        if (l == Look::screen || l == Look::veil) return false;
    }
    return false;
}

// The board selection's grid: as many boards as there are, between the title and the Back control, in
// columns of at most the square root of their number (two at least), each thumbnail as large as fits with
// the expected length of a match under it.
struct BoardGrid {
    int columns;
    float size, pitchX, pitchY;
    static constexpr float top = 600.0f;     // below the title
    static constexpr float under = 170.0f;   // below each thumbnail: its expected length and the gap
    static constexpr float lengthH = 110.0f; // the expected length's box
    // Columns are spread evenly about x = 0: two columns 500 apart stand at -250 and 250. Rows run
    // downwards from top, the first row's upper edge touching it, because y points up.
    std::pair<float, float> centre(int i) const {
        const int column = i % columns, row = i / columns;
        return {(static_cast<float>(column) - static_cast<float>(columns - 1) / 2) * pitchX,
                top - size / 2 - static_cast<float>(row) * pitchY};
    }
};

// Takes the smallest column count, two or more, whose square covers the boards, so there are never
// more rows than columns. Four boards give 2 columns and 2 rows, a pitch of 500 and thumbnails of
// 440; the rows then centre on y = 380 and y = -230.
BoardGrid boardGrid(int boards) {
    int columns = 2;
    while (columns * columns < boards)
        ++columns;
    // Rounds up so that a partly filled last row still gets its height: 5 boards in 3 columns need
    // (5 + 2) / 3 = 2 rows.
    const int rows = (boards + columns - 1) / columns;
    constexpr float bottom = -680.0f; // above the Back control
    const float pitchX = 1000.0f / static_cast<float>(columns);
    // The smallest of three limits wins: a cap of 440, the column's width less a 60 px gap, and
    // the row's share of the height less the room for the expected length. With 9 boards these are
    // 440, 273.3 and 256.7, so the height decides.
    const float size = std::min(
        {440.0f, pitchX - 60.0f, (BoardGrid::top - bottom) / static_cast<float>(rows) - BoardGrid::under});
    return {columns, size, pitchX, size + BoardGrid::under};
}

// The 900 x 80 box is a starting size that several callers narrow afterwards. The letter colour is
// settled here from the ancestors and does not follow a later change of their looks.
Label& text(platform::Scene& s, const std::string& name, SceneObject& parent, float x, float y,
            const std::string& t) {
    Label& l = make<Label>(s, name, &parent, x, y, 900, 80, Look::label);
    l.text = t;
    l.style.onLight = onLightCard(&parent);
    return l;
}

Label& title(platform::Scene& s, const std::string& name, SceneObject& parent, float x, float y,
             const std::string& t) {
    Label& l = text(s, name, parent, x, y, t);
    l.style.text = TextSize::title;
    return l;
}

// A control's colour by what it does; the main colour for the rest.
Tone toneOf(const std::string& control) {
    // The names say what a press does, not what is set: soundOff is the control that turns the
    // sound off, so it is seen while the sound is on and gets the "on" colour.
    if (control == "soundOff" || control == "musicOff" || control == "vibrationOff")
        return Tone::on; // shown while the setting is on
    if (control == "soundOn" || control == "musicOn" || control == "vibrationOn") return Tone::off;
    if (control == "exitConfirmButton") return Tone::danger;
    // Back controls are recognised by the end of their name, as those names come from the screen
    // table. The length is compared first because the unsigned subtraction would wrap for a
    // shorter name and compare would throw.
    const std::string back = "BackButton";
    const bool isBack = control.size() >= back.size() &&
                        control.compare(control.size() - back.size(), back.size(), back) == 0;
    if (isBack || control == "exitCancelButton" || control == "signinPopupCloseButton" ||
        control == "checkInternetCloseButton" || control == "privacyPolicyLinkButton" ||
        control == "buttonSignOut")
        return Tone::quiet;
    // A name not listed above ends here without any error, so renaming a control can silently
    // change its colour.
    return Tone::main;
}
} // namespace

// Creates the components, then builds the scene that links them. Nothing is started yet; that is
// left to boot. An exception from either part leaves the constructor, so no half-built Game comes
// into being.
Game::Game(platform::Engine& engine, const std::vector<BoardDefinition>& boards,
           const std::vector<ScreenEntry>& screens)
    : engine_(engine), screenRows_(screens) {
    // Each component resolves the names it schedules and chains to as it is made.
    try {
        // The controller comes first because the online glue, the screen flow, the multiplayer
        // script and the ads script each take a reference to it. It is also given the same session
        // object as the settings and, later, the invitation card.
        controller_ = std::make_unique<GameController>(engine, session_);
        auto online = std::make_unique<OnlineGlue>(*controller_);
        // The flow takes a reference to the online object, which therefore has to be made first.
        // Moving both unique_ptrs into adopt changes their owner but not the objects' addresses,
        // so that reference stays good.
        auto flow = std::make_unique<ScreenFlow>(*controller_, *online);
        controller_->adopt(std::move(flow), std::move(online));
        settings_ = std::make_unique<SettingScript>(engine, session_);
        multiplayer_ = std::make_unique<GoogleRealTimeMultiplayer>(engine, *controller_);
        ads_ = std::make_unique<AdsScript>(engine, *controller_);
        share_ = std::make_unique<ShareApp>(engine, controller_->objNative);
    } catch (const platform::UnknownName& e) {
        throw SceneBuildError(std::string("the game calls a name that does not exist: ") + e.what());
    }
    // This stands outside the try block: the name lookups made by control and by the screen loop
    // turn an unknown name into a SceneBuildError themselves, with the control or screen in the
    // message.
    build(boards, screens);
}

// The pointers are borrowed from the Game's own unique_ptrs, so a caller must neither delete them
// nor use them after the Game is gone.
std::vector<platform::Component*> Game::components() {
    return {controller_.get(), settings_.get(), multiplayer_.get(), ads_.get(), share_.get()};
}

// Makes a button with its caption, binds it to a named operation and records it in controls_. With
// a null target, op is just a description for the record and is not looked up; the board and coin
// buttons use this, and their callers build a handler around the returned button.
Button& Game::control(const std::string& name, SceneObject& parent, float x, float y, float w, float h,
                      const std::string& caption, platform::Component* target, const std::string& op) {
    Button& b = make<Button>(engine_.scene, name, &parent, x, y, w, h, Look::button);
    b.style.tone = toneOf(name);
    // A finger finds a small control by the box around it.
    b.hitWidth = std::max(w, fingerSize);
    // Only the touch box grows to the finger size; the button keeps its drawn width and height.
    b.hitHeight = std::max(h, fingerSize);
    // An empty caption makes no label at all, as for the coin buttons and the dice. Otherwise the
    // label can be found in the scene as the control's name plus "Caption".
    if (!caption.empty()) {
        Label& c = text(engine_.scene, name + "Caption", b, 0, 0, caption);
        c.width = w;
        c.style.text = TextSize::caption;
        c.style.onLight = false; // on the control's own colour
    }
    // The two names come from one walk to the root. screen is overwritten at each step and ends as
    // the root's name, while layer keeps the nearest overlay. For wonMenuButton the layer is
    // screenWon and the screen is the play screen's root.
    std::string screen, layer;
    for (const SceneObject* o = &parent; o; o = o->parent()) {
        screen = o->name();
        if (layer.empty() && engine_.scene.isOverlay(*o)) layer = o->name();
    }
    // Without an overlay among its ancestors, a control belongs to the screen's own layer.
    if (layer.empty()) layer = screen;
    if (target) {
        platform::OperationRef operation;
        try {
            // The name is resolved while the scene is built, so a misspelt operation stops the
            // start instead of failing at the first press.
            operation = target->operation(op);
        } catch (const platform::UnknownName&) {
            throw SceneBuildError("control " + name + " is bound to " + target->componentName() + "." + op +
                                  ", which does not exist");
        }
        // The operation is captured by value because the local variable is gone by the time the
        // button is pressed.
        b.addListener([operation] { operation(); });
        controls_.push_back({name, screen, operation.fullName(), layer, ""});
    } else {
        controls_.push_back({name, screen, op, layer, ""});
    }
    return b;
}

// Links two controls that stand at the same spot, in both directions. It searches the records made
// by control, so both must exist already; a name that is not found is passed over without an
// error.
void Game::sharePlace(const std::string& a, const std::string& b) {
    for (Control& c : controls_) {
        if (c.name == a) c.sharesPlaceWith = b;
        if (c.name == b) c.sharesPlaceWith = a;
    }
}

// The order matters: screens first, as everything else hangs on them, then the contents of each,
// then Back controls and back keys, and last the links from the controller to the other
// components.
void Game::build(const std::vector<BoardDefinition>& definitions,
                 const std::vector<ScreenEntry>& screenRows) {
    platform::Scene& s = engine_.scene;
    GameController& gc = *controller_;
    const int w = s.display.width, h = s.display.height;
    // The screens, from the table, each a root of the scene at rest in the display's centre.
    for (const ScreenEntry& row : screenRows) {
        // Screens are roots at the display's centre, so coordinates of their children count from
        // the middle: x from -540 to 540 and y from -960 to 960, upwards.
        SceneObject& o = make(s, row.name, nullptr, static_cast<float>(w / 2), static_cast<float>(h / 2),
                              1080, 1920, Look::screen);
        // row.object is a pointer to a member of GameController, so each table row itself names
        // the controller field that receives its screen.
        gc.*row.object = &o;
        screens_.push_back(&o);
    }
    // The rows come from the caller, so they are compared with the full screen table. A field
    // still null here would be dereferenced by the backdrops just below.
    for (const ScreenEntry& row : screenTable())
        if (!(gc.*row.object)) throw SceneBuildError("the screen table has no row for " + row.name);
    // Each screen's background.
    const std::pair<SceneObject*, Backdrop> backdrops[] = {
        {gc.screenLogo, Backdrop::logo},
        {gc.screenSplash, Backdrop::logo},
        {gc.screenMainMenu, Backdrop::menu},
        {gc.screenSettings, Backdrop::settings},
        {gc.screenHelp, Backdrop::settings},
        {gc.screenAbout, Backdrop::settings},
        {gc.screenMultiplayerSelection, Backdrop::online},
        {gc.screenPlayerSearching, Backdrop::online},
        {gc.screenBoardSelection, Backdrop::selection},
        {gc.screenCoinSelection, Backdrop::selection},
        {gc.objGamePlay, Backdrop::play},
    };
    for (const auto& [screen, backdrop] : backdrops)
        screen->style.backdrop = backdrop;
    gc.screenLogo->style.emblem = platform::Style::Emblem::large;
    gc.screenSplash->style.emblem = platform::Style::Emblem::small;
    // Call this before adding controls to the object: control asks for overlays while it runs, and
    // a mark set later would leave the wrong layer in its record.
    auto overlay = [&](SceneObject& o) -> SceneObject& {
        s.markOverlay(o);
        screens_.push_back(&o);
        return o;
    };

    // Logo, with the privacy panel of the first start inside it so that it leaves with the logo.
    SceneObject& logo = *gc.screenLogo;
    title(s, "logoTitle", logo, 0, 200, "Kestrune");
    // The panel is listed in screens_ but not marked as an overlay, so its two controls are
    // recorded under the logo's layer. Their positions count from the panel: Continue at -200
    // stands at -500 on the screen.
    SceneObject& privacy = make(s, "screenLogoPrivacyPolicy", &logo, 0, -300, 960, 700, Look::panel);
    gc.screenLogoPrivacyPolicy = &privacy;
    screens_.push_back(&privacy);
    text(s, "privacyText", privacy, 0, 200, "Before you play, please read how we treat your data.");
    control("privacyPolicyLinkButton", privacy, 0, 20, 600, 140, "Privacy policy", &gc,
            "gotoPrivacyPolicyUrl");
    control("privacyContinueButton", privacy, 0, -200, 600, 140, "Continue", &gc, "resetTheGameModeAsSplash");

    SceneObject& splash = *gc.screenSplash;
    title(s, "splashTitle", splash, 0, 0, "Kestrune: snakes and ladders");

    SceneObject& menu = *gc.screenMainMenu;
    title(s, "menuTitle", menu, 0, 760, "Kestrune");
    gc.imgPhotoInMenu =
        &make<platform::PhotoView>(s, "imgPhotoInMenu", &menu, -300, 560, 160, 160, Look::photo);
    gc.textNameInMenu = &text(s, "textNameInMenu", menu, 100, 560, "My Name");
    control("singlePlayerButton", menu, 0, 300, 700, 160, "Play the mobile", &gc,
            "resetTheGameModeAsBoardSelection");
    control("multiplayerButton", menu, 0, 100, 700, 160, "Play online", &gc, "resetTheGameModeAsMultiplayer");
    control("settingsButton", menu, 0, -100, 700, 150, "Settings", &gc, "resetTheGameModeAsSettings");
    control("helpButton", menu, 0, -280, 700, 150, "How to play", &gc, "resetTheGameModeAsHelp");
    control("aboutButton", menu, 0, -460, 700, 150, "About", &gc, "resetTheGameModeAsAbout");
    // Sign-out is drawn over sign-in, in the same place, and takes it over when shown.
    gc.buttonSignIn = &control("buttonSignIn", menu, 0, -700, 600, 150, "Sign in", multiplayer_.get(),
                               "actionToSignInButton");
    gc.buttonSignOut = &control("buttonSignOut", menu, 0, -700, 600, 150, "Sign out", multiplayer_.get(),
                                "actionToSignOutButton");
    // Called after both buttons are made, since sharePlace can link recorded controls only.
    sharePlace("buttonSignIn", "buttonSignOut");
    control("shareButton", menu, 0, -870, 500, 110, "Share the game", &gc, "actionToShareButton");

    SceneObject& settingsScreen = *gc.screenSettings;
    title(s, "settingsTitle", settingsScreen, 0, 760, "Settings");
    SettingScript& st = *settings_;
    // The table holds the addresses of the SettingScript's pointer fields, so the loop can fill in
    // both controls of a row by writing through them.
    const struct {
        const char* label;
        SceneObject** on;
        SceneObject** off;
        const char* onName;
        const char* offName;
        float y;
    } toggles[] = {{"Sound effects", &st.soundOn, &st.soundOff, "soundOn", "soundOff", 400},
                   {"Music", &st.musicOn, &st.musicOff, "musicOn", "musicOff", 150},
                   {"Vibration", &st.vibrationOn, &st.vibrationOff, "vibrationOn", "vibrationOff", -100}};
    // Operation names are put together from the control names: soundOn is bound to
    // soundOnButtonWasPressed. Renaming a control here therefore needs the matching operation in
    // the settings component, or the build fails.
    for (const auto& t : toggles) {
        text(s, std::string(t.onName) + "Label", settingsScreen, -200, t.y, t.label);
        // The shown control of a pair is the one that switches: "on" is shown while the setting is off.
        *t.on = &control(t.onName, settingsScreen, 300, t.y, 220, 120, "Off", settings_.get(),
                         std::string(t.onName) + "ButtonWasPressed");
        *t.off = &control(t.offName, settingsScreen, 300, t.y, 220, 120, "On", settings_.get(),
                          std::string(t.offName) + "ButtonWasPressed");
        sharePlace(t.onName, t.offName);
    }

    SceneObject& help = *gc.screenHelp;
    title(s, "helpTitle", help, 0, 760, "How to play");
    // These rules are plain text, not derived from the code that plays them, so a change to the
    // rules has to be made here too.
    text(
        s, "helpText", help, 0, 200,
        "Touch the dice to roll. Your coin enters the board on a 1. A 1 or a 6 rolls again, unless your coin "
        "then stands on 94 or beyond. A ladder's foot carries you up, a snake's head sends you down. Land "
        "exactly on 100 to win.");

    SceneObject& about = *gc.screenAbout;
    title(s, "aboutTitle", about, 0, 760, "About");
    text(s, "aboutText", about, 0, 200, "Kestrune, a dice race for two. Made by the Kestrune team.");

    SceneObject& multi = *gc.screenMultiplayerSelection;
    title(s, "multiplayerTitle", multi, 0, 760, "Play online");
    control("quickPlayButton", multi, 0, 200, 700, 160, "Quick match", &gc, "actionsToQuickplay");
    control("challengeButton", multi, 0, -20, 700, 160, "Challenge a friend", &gc,
            "actionsToChallengeAFriend");

    SceneObject& searching = *gc.screenPlayerSearching;
    gc.imgPhotoInSearching =
        &make<platform::PhotoView>(s, "imgPhotoInSearching", &searching, -250, 400, 240, 240, Look::photo);
    gc.imgOppPhotoInSearching =
        &make<platform::PhotoView>(s, "imgOppPhotoInSearching", &searching, 250, 400, 240, 240, Look::photo);
    gc.textNameInSearching = &text(s, "textNameInSearching", searching, -250, 220, "My Name");
    gc.textOppNameInSearching = &text(s, "textOppNameInSearching", searching, 250, 220, "Opponent Name");
    gc.searchingText = &text(s, "searchingText", searching, 0, 0, "Searching for an opponent...");
    // This label belongs to the search screen, but the multiplayer component holds the pointer to
    // it, as it does for the invitation's countdown further down.
    multiplayer_->timerToConnection = &text(s, "timerToConnection", searching, 0, -120, "100");
    multiplayer_->timerToConnection->style.text = TextSize::countdown;
    text(s, "timerToConnectionCaption", searching, 0, -200, "seconds left to find an opponent");
    gc.waitTextInPlayersearching =
        &text(s, "waitTextInPlayersearching", searching, 0, -300, "Waiting for your opponent...");
    gc.buttonOk =
        &control("buttonOk", searching, 0, -500, 400, 150, "OK", &gc, "resetTheGameModeAsCoinSelection");
    // The hint is a child of the screen and not of the button, so hiding the button does not hide
    // it. showWhatApplies copies the button's state to it on each frame.
    okHint_ = &text(s, "buttonOkHint", searching, 0, -390, "Press OK when you are ready to play");

    SceneObject& boardSel = *gc.screenBoardSelection;
    title(s, "boardSelectionTitle", boardSel, 0, 760, "Choose a board");
    const BoardGrid grid = boardGrid(static_cast<int>(definitions.size()));
    // The index i ties together the button, its tag, its picture, its length text and the board
    // made in buildGamePlay. Those lists are filled in the same order and have to stay so.
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const auto [x, y] = grid.centre(static_cast<int>(i));
        Button& b =
            control("boardButton" + std::to_string(i), boardSel, x, y, grid.size, grid.size,
                    definitions[i].name, nullptr, "OnClickBoardSelection: board " + std::to_string(i));
        b.tag = std::to_string(i);
        b.picture = engine_.host.assets.loadImage("board_" + std::to_string(i) + "_thump");
        b.style.look = Look::cardButton;
        // The name's band stays inside the card: long names take smaller letters.
        if (auto* caption = dynamic_cast<Label*>(s.find(b.name() + "Caption"))) caption->style.fit = true;
        // Filled in when the board selection is first entered.
        Label& length = text(s, "boardLength" + std::to_string(i), boardSel, x,
                             y - grid.size / 2 - BoardGrid::lengthH / 2 - 10, "");
        // With four boards the first row's thumbnail ends at y = 160 and this box spans 150 down
        // to 40. The next row begins at -10, which leaves a gap of 50.
        length.width = grid.size;
        length.height = BoardGrid::lengthH;
        length.style.fit = true;
        gc.boardLengthTexts.push_back(&length);
        // The handler works on this button and is kept in boardButtons_ so that it lives on after
        // the loop; boot starts it later.
        auto handler = std::make_unique<OnClickBoardSelection>(b);
        handler->gameController = &gc;
        boardButtons_.push_back(std::move(handler));
    }
    // As a child of the board selection at 0, 0 with the full screen size, the veil covers that
    // screen exactly and goes away with it.
    gc.isInChallenging = &overlay(make(s, "isInChallenging", &boardSel, 0, 0, 1080, 1920, Look::veil));
    text(s, "isInChallengingText", *gc.isInChallenging, 0, 0, "Choose a friend to challenge...");

    SceneObject& coinSel = *gc.screenCoinSelection;
    title(s, "coinSelectionTitle", coinSel, 0, 760, "Choose your coin");
    for (int c = 0; c < 22; ++c) {
        // Five coins to a row, from x = -400 to 400. Coin 21 has column 21 % 5 = 1 and row 21 / 5
        // = 4, so it stands at -200, -360, still above the waiting text at -560.
        const float x = -400.0f + static_cast<float>(c % 5) * 200.0f;
        const float y = 520.0f - static_cast<float>(c / 5) * 220.0f;
        Button& b = control("coinButton" + std::to_string(c), coinSel, x, y, 160, 160, "", nullptr,
                            "OnClickCoinSelection: colour " + std::to_string(c));
        b.tag = std::to_string(c);
        b.picture = engine_.host.assets.loadImage("Coins/coins" + std::to_string(c));
        b.style.look = Look::pictureButton;
        // Pushed in order of colour, so the position in coinButtons equals the number in the tag
        // and in the picture's name.
        gc.coinButtons.push_back(&b);
        auto handler = std::make_unique<OnClickCoinSelection>(b);
        handler->gameController = &gc;
        coinButtons_.push_back(std::move(handler));
    }
    gc.waitTextInCoinSelection =
        &text(s, "waitTextInCoinSelection", coinSel, 0, -560, "Waiting for your opponent's coin...");

    SceneObject& play = *gc.objGamePlay;
    buildGamePlay(play, definitions);

    // The card is a root, not a child of some screen, so it can be shown whichever screen is up.
    // Its look is that of a screen, which gives its texts light letters.
    SceneObject& card = overlay(make(s, "screenInvitation", nullptr, static_cast<float>(w / 2),
                                     static_cast<float>(h / 2), 1080, 1920, Look::screen));
    gc.screenInvitation = &card;
    title(s, "invitationTitle", card, 0, 760, "A challenge!");
    // The card script reads the same session as the controller. Its picture and text fields are
    // filled in right below, before the controller is given the pointer.
    inviteCard_ = std::make_unique<PlayerInviteCardScript>(engine_.host.assets, session_);
    inviteCard_->imgInviter =
        &make<platform::PhotoView>(s, "imgInviter", &card, 0, 450, 260, 260, Look::photo);
    inviteCard_->nameText = &text(s, "nameText", card, 0, 260, "");
    inviteCard_->imgBoard = &make<platform::PhotoView>(s, "imgBoard", &card, 0, -50, 400, 400, Look::photo);
    gc.inviteCard = inviteCard_.get();
    multiplayer_->timerToInvitation = &text(s, "timerToInvitation", card, 0, -330, "60");
    multiplayer_->timerToInvitation->style.text = TextSize::countdown;
    text(s, "timerToInvitationCaption", card, 0, -420, "seconds left to answer");
    control("acceptInvitationButton", card, -220, -560, 360, 150, "Accept", multiplayer_.get(),
            "acceptInvitation");
    control("declineInvitationButton", card, 220, -560, 360, 150, "Decline", multiplayer_.get(),
            "declineInvitation");

    // Builds a popup as a root overlay with its message; the callers add the controls afterwards,
    // so that these are recorded under the popup's layer.
    auto popup = [&](const std::string& name, const std::string& message) -> SceneObject& {
        SceneObject& p = overlay(make(s, name, nullptr, static_cast<float>(w / 2), static_cast<float>(h / 2),
                                      900, 700, Look::popup));
        // The message keeps clear of the card's edges and of the controls under it, its letters shrinking
        // when it would not fit.
        Label& m = text(s, name + "Text", p, 0, 160, message);
        // This leaves 80 px free on each side of the 900 px card. In height the message spans 20
        // to 300, below the card's edge at 350 and above the buttons, which begin at -75.
        m.width = 900 - 2 * 80;
        m.height = 280;
        m.style.fit = true;
        return p;
    };
    gc.objExitPopup = &popup("objExitPopup", "Do you want to leave the game?");
    control("exitConfirmButton", *gc.objExitPopup, -200, -150, 320, 150, "Exit", &gc, "exitTheGame");
    control("exitCancelButton", *gc.objExitPopup, 200, -150, 320, 150, "Stay", &gc, "closeThePopup");
    gc.objSigninPopup = &popup("objSigninPopup", "Sign in to play online.");
    control("signinPopupSignInButton", *gc.objSigninPopup, -200, -150, 320, 150, "Sign in",
            multiplayer_.get(), "actionToSignInButton");
    control("signinPopupCloseButton", *gc.objSigninPopup, 200, -150, 320, 150, "Close", &gc, "closeThePopup");
    gc.objCheckInternetPopup =
        &popup("objCheckInternetPopup", "No network connection. Please check your internet.");
    control("checkInternetCloseButton", *gc.objCheckInternetPopup, 0, -150, 320, 150, "OK", &gc,
            "closeThePopup");
    gc.objGameConnectionLostPopup =
        &popup("objGameConnectionLostPopup", "The connection to your opponent is lost.");
    control("connectionLostButton", *gc.objGameConnectionLostPopup, 0, -150, 440, 150, "Main menu", &gc,
            "leaveTheRooom");

    // The sound component's object carries the eight audio channels.
    make(s, "settingScriptObject", nullptr, 0, 0);
    // channels_ owns the channels and channelRefs_ holds plain pointers to them. Each channel has
    // its own heap allocation, so the pointers stay good when the vector grows.
    for (int i = 0; i < 8; ++i) {
        channels_.push_back(std::make_unique<platform::AudioChannel>(i, engine_.clock, engine_.host.audio));
        channelRefs_.push_back(channels_.back().get());
    }
    st.channelsOfObject = channelRefs_;
    // The settings component gets addresses of clips inside this Game, so they are valid only
    // while the Game exists and stays at the same address.
    st.bgClip = &clips_.bg;
    st.coinmoveClip = &clips_.coinmove;
    st.resultWinClip = &clips_.resultWin;
    st.resultLoseClip = &clips_.resultLose;
    st.buttonClickClip = &clips_.buttonClick;
    st.snakeKickClip = &clips_.snakeKick;
    st.ladderMoveClip = &clips_.ladderMove;
    st.rollingDiceClip = &clips_.rollingDice;

    // Each screen's Back control, and what the back key runs in its mode; every name is checked here.
    for (const ScreenEntry& row : screenRows) {
        SceneObject& screenObject = *(gc.*row.object);
        // A row without a Back button name gets no control. The position is the same on each
        // screen: near the bottom, from -690 down to -830.
        if (!row.backButton.empty())
            control(row.backButton, screenObject, 0, -760, 400, 140, "Back", &gc, row.backButtonRuns);
        auto resolve = [&](const std::string& op, const char* what) {
            try {
                return gc.operation(op);
            } catch (const platform::UnknownName&) {
                throw SceneBuildError("screen " + row.name + " " + what + " GameController." + op +
                                      ", which does not exist");
            }
        };
        // The result is dropped on purpose: the call just proves that the operation which enters
        // the screen exists.
        resolve(row.entry, "is entered by");
        // The mode is checked before it is used to register a back key, so a number outside LOGO
        // to GAME_PLAY never reaches setBackKey.
        if (row.mode < GameController::LOGO || row.mode > GameController::GAME_PLAY)
            throw SceneBuildError("screen " + row.name + " has no mode " + std::to_string(row.mode));
        // An empty back key name registers nothing for that mode.
        if (!row.backKey.empty()) gc.setBackKey(row.mode, resolve(row.backKey, "has its back key run"));
    }

    // One multiplayer object fills two roles, googleMultiplayerScript and opponentLink. These
    // links are in place before boot calls awake or start on any component.
    gc.settingScript = settings_.get();
    gc.googleMultiplayerScript = multiplayer_.get();
    gc.opponentLink = multiplayer_.get();
    gc.adsScript = ads_.get();
    gc.shareAppscript = share_.get();
}

// Fills the play screen: boards, score panels, coins, dice, chat and the two result cards. Most
// objects are handed over by setting the controller's fields, so a field and the name of its
// object should be changed together.
void Game::buildGamePlay(SceneObject& play, const std::vector<BoardDefinition>& definitions) {
    platform::Scene& s = engine_.scene;
    GameController& gc = *controller_;

    // Boards: 10 x 10 cells of 96 px, cell 1 at the lower left, centred a little above the screen's middle.
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const auto& d = definitions[i];
        // All boards are stacked at the same place, from y = -360 to 600, so showing more than one
        // at a time would overlap them.
        auto& board = make<BoardObject>(s, "board" + std::to_string(i), &play, 0, 120, 10 * cellSize,
                                        10 * cellSize, Look::board);
        board.boardPositions.snakePositionsFrom = d.snakeHeads;
        board.boardPositions.snakePositionsTo = d.snakeTails;
        board.boardPositions.ladderPositionsFrom = d.ladderFeet;
        board.boardPositions.ladderPositionsTo = d.ladderTops;
        // The centre of cell 1 is four and a half cells left of and below the board's centre: -4.5
        // * 96 = -432. The centre of the last column is at +432.
        const float first = -4.5f * cellSize;
        // Three empty markers describe the grid: the centre of cell 1, the point one cell to its
        // right and the point one cell above. Their differences give the step in each direction,
        // 96 px here.
        board.boardPositions.startingTransform =
            &make(s, "board" + std::to_string(i) + "Start", &board, first, first);
        board.boardPositions.rightTransform =
            &make(s, "board" + std::to_string(i) + "Right", &board, first + cellSize, first);
        board.boardPositions.topTransform =
            &make(s, "board" + std::to_string(i) + "Top", &board, first, first + cellSize);
        // The tables are checked before the board is handed to the controller. All faults found
        // for a board go into one message, but the first faulty board ends the build, so later
        // boards are not reported.
        const auto faults = checkBoardTables(board.boardPositions);
        if (!faults.empty()) {
            std::string message = "board " + std::to_string(i) + " (" + d.name + ") cannot be played:";
            for (const auto& f : faults)
                message += " " + f + ";";
            throw BoardTableError(message);
        }
        gc.boards.push_back(&board);
    }

    // The position label and the turn bar are returned through reference parameters straight into
    // the controller's fields. The panel spans y = 640 to 840, which is 16 px under the banner's
    // slot, whose edge is at 856, and 40 px above the board.
    auto panel = [&](const std::string& name, float x, const std::string& caption, platform::Label*& position,
                     const std::string& positionName, SceneObject*& turn,
                     const std::string& turnName) -> SceneObject& {
        // Clear of the banner's slot at the top of the screen (its lower edge 104 px below the top).
        SceneObject& p = make(s, name, &play, x, 740, 460, 200, Look::panel);
        Label& heading = text(s, name + "Caption", p, 0, 50, caption);
        heading.width = 440;
        heading.style.text = TextSize::heading;
        position = &text(s, positionName, p, 0, -30, "0");
        position->width = 200;
        position->style.text = TextSize::score;
        turn = &make(s, turnName, &p, 0, -90, 400, 16, Look::turnBar);
        return p;
    };
    panel("playerPosition", -280, "You", gc.playerPositionText, "playerPositionText", gc.playerTurn,
          "playerTurn");
    // This panel and the opponent's next to it in the code stand at the same spot, so the two must
    // not be shown together.
    gc.objMobilePosition = &panel("objMobilePosition", 280, "The mobile", gc.mobilePositionText,
                                  "mobilePositionText", gc.mobileTurn, "mobileTurn");
    gc.objOpponentPosition = &panel("objOpponentPosition", 280, "Opponent", gc.opponentPositionText,
                                    "opponentPositionText", gc.opponentTurn, "opponentTurn");

    // The places where coins wait off the board. A coin 80 px high at y = -410 reaches up to -370,
    // which is 10 px below the board's lower edge at -360. The coins themselves start at the same
    // coordinates.
    gc.playerCoinOuterPosition = &make(s, "playerCoinOuterPosition", &play, -470, -410);
    gc.opponentCoinOuterPosition = &make(s, "opponentCoinOuterPosition", &play, 470, -410);
    // The coins are pictured once a match is set up.
    gc.playerCoin = &make(s, "playerCoin", &play, -470, -410, coinSize, coinSize, Look::picture);
    gc.opponentCoin = &make(s, "opponentCoin", &play, 470, -410, coinSize, coinSize, Look::picture);

    gc.msgText = &text(s, "msgText", play, 0, -520, "Touch me to role dice!");
    // Shares its place with msgText, so two non-empty texts shown at once would lie over each
    // other.
    gc.randomValueText = &text(s, "randomValueText", play, 0, -520, "");
    gc.randomValueText->style.text = TextSize::headline;
    gc.throwDice = &make(s, "throwDice", &play, -200, -700, 120, 60, Look::throwHint);
    // The button is kept in dice_ because showWhatApplies changes its look on each frame.
    dice_ = &control("diceButton", play, 0, -700, 200, 200, "", &gc, "actionToRoleDice");
    dice_->style.face = 5;
    gc.imgForce = &make<platform::FillImage>(s, "imgForce", &play, 0, -860, 440, 40, Look::meter);
    gc.imgForce->fillAmount = 0.5f;

    // The die's parent is the screen itself, so its local start and its world landing point both read as
    // pixels around the screen's centre.
    gc.animDice = &make(s, "animDice", &play, -640, 0, 120, 120);
    // Six faces lie on top of each other in one parent, and index f carries face f + 1. The final
    // faces below keep the same indexing, although their object names count from 1 and these count
    // from 0.
    for (int f = 0; f < 6; ++f) {
        gc.imgDice.push_back(&make(s, "imgDice" + std::to_string(f), gc.animDice, 0, 0, 120, 120, Look::die));
        gc.imgDice.back()->style.face = f + 1;
        gc.imgDice.back()->style.tumbling = true;
    }
    // This one rests at the screen's centre, while animDice starts at x = -640, where its right
    // edge at -580 is still outside the screen's left edge at -540.
    gc.animDiceFinal = &make(s, "animDiceFinal", &play, 0, 0, 120, 120);
    for (int f = 0; f < 6; ++f) {
        gc.imgDiceFinal.push_back(
            &make(s, "imgDiceFinal" + std::to_string(f + 1), gc.animDiceFinal, 0, 0, 120, 120, Look::die));
        gc.imgDiceFinal.back()->style.face = f + 1;
    }

    // The phrase to say above the control that says it, each (and each row of the open list) a finger high.
    gc.objChatting = &make(s, "objChatting", &play, 370, -690, 280, 340, Look::panel);
    platform::Dropdown& phrases =
        make<platform::Dropdown>(s, "dropDown", gc.objChatting, 0, 80, 240, fingerSize, Look::dropdown);
    phrases.options = {"Hello!", "Good luck!", "Nice move!", "Oops!", "Well played!", "Thanks!"};
    multiplayer_->dropDown = &phrases;
    control("chatSendButton", *gc.objChatting, 0, -80, 240, fingerSize, "Say it", multiplayer_.get(),
            "sendTheChatMsg");
    // The panel spans y = 500 to 620 and so overlaps the top 100 px of the board.
    gc.objChatIncomeMsgPanel = &make(s, "objChatIncomeMsgPanel", &play, 0, 560, 800, 120, Look::panel);
    gc.incomingMsgText = &text(s, "incomingMsgText", *gc.objChatIncomeMsgPanel, 0, 0, "");

    // The card is a child of the play screen and leaves with it. As in build, the overlay mark is
    // set before the control is made, so that the button is recorded under this card's layer.
    auto result = [&](const std::string& name, const std::string& headlineName, const std::string& headline,
                      const std::string& buttonName) -> SceneObject& {
        SceneObject& r = make(s, name, &play, 0, 0, 1080, 1920, Look::resultCard);
        s.markOverlay(r);
        screens_.push_back(&r);
        text(s, headlineName, r, 0, 200, headline).style.text = TextSize::headline;
        control(buttonName, r, 0, -300, 500, 150, "Main menu", &gc, "goFromGamePlay");
        return r;
    };
    gc.screenWon = &result("screenWon", "wonText", "You won!", "wonMenuButton");
    gc.screenWon->style.tone = Tone::win;
    // The helper returns just the card, so the headline is fetched by its name. The string must
    // match the one passed to result above.
    gc.wonText = s.find("wonText");
    gc.screenLose = &result("screenLose", "loseText", "You lost!", "loseMenuButton");
    gc.screenLose->style.tone = Tone::quiet;
    gc.loseText = s.find("loseText");
}

// Brings looks in line with the controller's state. It runs on each frame after the controller's
// update and reads the state afresh, so nothing has to report a change.
void Game::showWhatApplies() {
    GameController& gc = *controller_;
    // The words on the OK control's use come and go with it.
    okHint_->setShown(gc.buttonOk->isShown());
    const bool over = gc.resultOnScreen();
    // The dice and the throw hint fade while no roll is possible, but not once a result is on
    // screen; then they are set aside instead. The two flags are therefore never both set on them.
    dice_->style.faded = gc.throwDice->style.faded = !over && !gc.diceReady();
    // The casts give the list a single element type, without which the loop over pointers to
    // different classes would not compile.
    for (SceneObject* o : {static_cast<SceneObject*>(dice_), static_cast<SceneObject*>(gc.msgText),
                           gc.throwDice, static_cast<SceneObject*>(gc.imgForce)})
        o->style.setAside = over;
}

// Starts the components in two phases, awake first and start afterwards, so a start can count on
// what the awake calls have prepared. Call it after construction, when all references are wired.
void Game::boot() {
    multiplayer_->awake();
    ads_->awake();
    ads_->onEnable();
    controller_->awake();
    settings_->start();
    ads_->start();
    // The button handlers start before the multiplayer component and the controller, whose start
    // comes last of all.
    for (auto& b : boardButtons_)
        b->start();
    for (auto& c : coinButtons_)
        c->start();
    multiplayer_->start();
    controller_->start();
    // The callback captures this, so the Game must stay alive and in place while the engine runs
    // frames. The update comes first so that the looks show the state of the same frame, not of
    // the one before.
    engine_.setGameFrame([this] {
        controller_->update();
        showWhatApplies();
    });
}

} // namespace kestrune::scene
