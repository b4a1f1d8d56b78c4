// The screen and control tables of docs/scene.md, generated from the scene itself.
#include "hosts/headless/Demo.hpp"

#include <cmath>

namespace kestrune::headless {

namespace {
// A box as "x, y, W x H": its centre, as `touch X Y` takes it, and its size, in whole logical px.
std::string boxText(const platform::SceneObject::Box& b) {
    auto n = [](float v) { return std::to_string(std::lround(v)); };
    return n(b.x) + ", " + n(b.y) + ", " + n(b.w) + " x " + n(b.h);
}
} // namespace

void printControls(scene::Game& game, std::ostream& out) {
    const platform::Scene& scene = game.engine().scene;
    out << "| screen | mode | entered by | back key runs |\n|---|---|---|---|\n";
    for (const auto& row : game.screenRows())
        out << "| `" << row.name << "` | " << row.mode << " | GameController." << row.entry << " | "
            << (row.backKey.empty() ? std::string("nothing") : "GameController." + row.backKey) << " |\n";
    out << "\n| control | screen | runs | hit box (centre x, y, W x H) |\n|---|---|---|---|\n";
    for (const auto& c : game.controls())
        out << "| `" << c.name << "` | `" << c.screen << "` | " << c.binding << " | "
            << boxText(scene.find(c.name)->hitBox()) << " |\n";
    out << "\n| drop-down | hit box (centre x, y, W x H) | each row of its open list |\n|---|---|---|\n";
    for (const platform::Dropdown* d : scene.dropdowns()) {
        const platform::Vec3 first = d->optionCentre(0);
        out << "| `" << d->name() << "` | " << boxText(d->hitBox()) << " | "
            << boxText({first.x, first.y, d->listWidth(), d->height}) << " (the first) |\n";
    }
}

} // namespace kestrune::headless
