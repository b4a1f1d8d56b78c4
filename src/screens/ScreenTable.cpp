// The game's screens.
#include "screens/ScreenTable.hpp"

namespace kestrune {

// Describes the game's screens as data, in one table built on the first call and returned by
// reference ever after. A row joins a screen's name to the controller member holding it, its mode,
// and the operations that enter and leave it.
const std::vector<ScreenEntry>& screenTable() {
    using GC = GameController;
    // Operations are given as text, so the compiler does not check their spelling; "leaveTheRooom"
    // has to match the operation's name exactly. In SETTINGS the back key and settingsBackButton
    // run the same operation, while in MULTIPLAYER_SELECTION the empty fourth text leaves the back
    // key idle and only the button leads to the menu.
    static const std::vector<ScreenEntry> table = {
        {"screenLogo", &GC::screenLogo, GC::LOGO, "resetTheGameModeAsLogo", "", "", ""},
        {"screenSplash", &GC::screenSplash, GC::SPLASH, "resetTheGameModeAsSplash", "", "", ""},
        {"screenMainMenu", &GC::screenMainMenu, GC::MAIN_MENU, "resetTheGameModeAsMainMenu",
         "backFromMainMenu", "", ""},
        {"screenSettings", &GC::screenSettings, GC::SETTINGS, "resetTheGameModeAsSettings", "leaveTheRooom",
         "settingsBackButton", "leaveTheRooom"},
        {"screenHelp", &GC::screenHelp, GC::HELP, "resetTheGameModeAsHelp", "leaveTheRooom", "helpBackButton",
         "leaveTheRooom"},
        {"screenAbout", &GC::screenAbout, GC::ABOUT, "resetTheGameModeAsAbout", "leaveTheRooom",
         "aboutBackButton", "leaveTheRooom"},
        {"screenMultiplayerSelection", &GC::screenMultiplayerSelection, GC::MULTIPLAYER_SELECTION,
         "resetTheGameModeAsMultiplayer", "", "multiplayerBackButton", "resetTheGameModeAsMainMenu"},
        {"screenPlayerSearching", &GC::screenPlayerSearching, GC::PLAYER_SEARCHING,
         "resetTheGameModeAsPlayerSearching", "", "", ""},
        {"screenBoardSelection", &GC::screenBoardSelection, GC::BOARD_SELECTION,
         "resetTheGameModeAsBoardSelection", "leaveTheRooom", "boardBackButton", "leaveTheRooom"},
        {"screenCoinSelection", &GC::screenCoinSelection, GC::COIN_SELECTION,
         "resetTheGameModeAsCoinSelection", "leaveTheRooom", "coinBackButton", "leaveTheRooom"},
        {"objGamePlay", &GC::objGamePlay, GC::GAME_PLAY, "resetTheGamePlay", "backFromGamePlay", "", ""},
    };
    return table;
}

} // namespace kestrune
