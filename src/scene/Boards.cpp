// Four boards that play differently: a balanced one, one of long ladders and chains, one of deep snakes with
// a ladder on the entry cell, and one that is hard near the top.
#include "scene/Boards.hpp"

namespace kestrune::scene {

const std::vector<BoardDefinition>& boardDefinitions() {
    static const std::vector<BoardDefinition> boards = {
        {"Meadow",
         {17, 54, 62, 64, 87, 93, 95, 98},
         {7, 34, 19, 60, 36, 73, 75, 79},
         {4, 9, 21, 28, 51, 72, 80},
         {14, 31, 42, 84, 67, 91, 99}},
        // Ladder 27 lands on the head of snake 56; the last ladder reaches 100 itself.
        {"River",
         {25, 34, 47, 56, 65, 87, 91, 99},
         {5, 1, 19, 37, 52, 57, 61, 69},
         {3, 8, 20, 27, 36, 51, 71, 80},
         {22, 26, 29, 56, 44, 72, 92, 100}},
        // Cell 1 is a ladder's foot, so entering climbs at once; ladder 33 ends on the head of snake 49.
        {"Canyon",
         {31, 44, 49, 73, 78, 92, 97},
         {14, 20, 11, 53, 39, 51, 61},
         {1, 15, 33, 66},
         {38, 26, 49, 87}},
        // Snake 48 drops onto the foot of ladder 22; the last rows are full of snakes.
        {"Summit",
         {48, 58, 69, 84, 94, 96, 99},
         {22, 38, 33, 64, 45, 76, 80},
         {2, 7, 22, 40, 55, 63, 70},
         {23, 29, 41, 60, 76, 81, 89}},
    };
    return boards;
}

} // namespace kestrune::scene
