// The control table of docs/scene.md, generated from the scene itself.
#include "hosts/headless/Demo.hpp"

namespace kestrune::headless {

void printControls(scene::Game& game, std::ostream& out) {
    out << "| control | screen | runs |\n|---|---|---|\n";
    for (const auto& c : game.controls())
        out << "| `" << c.name << "` | `" << c.screen << "` | " << c.binding << " |\n";
}

} // namespace kestrune::headless
