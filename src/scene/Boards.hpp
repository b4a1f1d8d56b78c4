// The boards of the game: names and snake and ladder tables, in one place for every host and renderer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::scene {

struct BoardDefinition {
    std::string name;
    std::vector<std::uint8_t> snakeHeads, snakeTails; // paired by index
    std::vector<std::uint8_t> ladderFeet, ladderTops; // paired by index
};

const std::vector<BoardDefinition>& boardDefinitions();

} // namespace kestrune::scene
