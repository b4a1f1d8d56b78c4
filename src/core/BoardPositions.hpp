// One board's snakes and ladders and the three reference points from which every cell's position follows.
#pragma once
#include "platform/SceneObject.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune {

class BoardPositions {
  public:
    std::vector<std::uint8_t> snakePositionsFrom;
    std::vector<std::uint8_t> snakePositionsTo;
    std::vector<std::uint8_t> ladderPositionsFrom;
    std::vector<std::uint8_t> ladderPositionsTo;
    platform::SceneObject* startingTransform = nullptr; // centre of cell 1
    platform::SceneObject* rightTransform = nullptr;    // one column spacing from cell 1
    platform::SceneObject* topTransform = nullptr;      // one row spacing from cell 1

    struct Jump {
        bool isSnake;
        int index; // into the snake or the ladder table
        int to;    // the cell the coin goes to
    };
    // The first snake whose head is on `cell`, else the first ladder whose foot is on it.
    std::optional<Jump> lookup(int cell) const;

    // Column (0 to 9) and row (0 to 9) of cell n, rows running back and forth.
    static int columnOf(int n);
    static int rowOf(int n) { return (n - 1) / 10; }
    // Position of cell n from the position of cell 1 and the two spacings.
    static platform::Vec3 cellPosition(int n, platform::Vec3 start, float rightDistance, float topDistance);
};

// A board of the scene: the scene object that is shown while the board is in play, with its tables.
class BoardObject : public platform::SceneObject {
  public:
    using SceneObject::SceneObject;
    BoardPositions boardPositions;
};

} // namespace kestrune
