// The screens the game moves between, one row each: adding a screen is adding a row here (and its
// contents in the scene). The scene makes each screen from its row, the back key runs the row's action in
// the row's mode, and the controls document lists the rows.
#pragma once
#include "core/GameController.hpp"

#include <string>
#include <vector>

namespace kestrune {

struct ScreenEntry {
    std::string name;                              // the screen's scene object
    platform::SceneObject* GameController::*object; // where the controller keeps it
    int mode;                                      // GAME_MODE while it is the current screen
    std::string entry;                             // the GameController operation that enters it
    std::string backKey;                           // what the back key runs there; empty: nothing
    std::string backButton;                        // its Back control; empty: none
    std::string backButtonRuns;                    // the GameController operation that control runs
};

// The game's screens, in drawing order.
const std::vector<ScreenEntry>& screenTable();

} // namespace kestrune
