// The asset list.
#include "scene/AssetNames.hpp"

namespace kestrune::scene {

// Builds the names from one fixed entry and three series numbered from 0; a boardCount of 2 adds
// board_0_thump and board_1_thump.
std::set<std::string> imageAssetNames(int boardCount) {
    std::set<std::string> names{"photo"};
    for (int c = 0; c < 22; ++c)
        names.insert("Coins/coins" + std::to_string(c));
    for (int b = 0; b < boardCount; ++b)
        names.insert("board_" + std::to_string(b) + "_thump");
    for (int f = 0; f < 8; ++f)
        names.insert("fakePlayer_" + std::to_string(f));
    return names;
}

} // namespace kestrune::scene
