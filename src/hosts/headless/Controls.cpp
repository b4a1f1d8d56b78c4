// The screen and control tables of docs/scene.md, generated from the scene itself.
#include "hosts/headless/Demo.hpp"

namespace kestrune::headless {

void printControls(scene::Game& game, std::ostream& out) {
    out << "| screen | mode | entered by | back key runs |\n|---|---|---|---|\n";
    for (const auto& row : game.screenRows())
        out << "| `" << row.name << "` | " << row.mode << " | GameController." << row.entry << " | "
            << (row.backKey.empty() ? std::string("nothing") : "GameController." + row.backKey) << " |\n";
    out << "\n| control | screen | runs |\n|---|---|---|\n";
    for (const auto& c : game.controls())
        out << "| `" << c.name << "` | `" << c.screen << "` | " << c.binding << " |\n";
}

} // namespace kestrune::headless
