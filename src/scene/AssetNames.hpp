// Names of the game's image assets and its sound clips with their lengths.
#pragma once
#include "platform/Audio.hpp"

#include <set>
#include <string>

namespace kestrune::scene {

// Every image asset the game loads by name: the 22 coin colours, the board thumbnails, the default photo
// and the fake opponents' photos.
std::set<std::string> imageAssetNames(int boardCount);

struct Clips {
    platform::Clip bg{"bg", 32.0};
    platform::Clip coinmove{"coinmove", 0.25};
    platform::Clip resultWin{"resultWin", 3.0};
    platform::Clip resultLose{"resultLose", 3.0};
    platform::Clip buttonClick{"buttonClick", 0.12};
    platform::Clip snakeKick{"snakeKick", 1.4};
    platform::Clip ladderMove{"ladderMove", 1.6};
    platform::Clip rollingDice{"rollingDice", 0.6};
};

} // namespace kestrune::scene
