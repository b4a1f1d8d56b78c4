// Cell geometry and the snake-then-ladder lookup.
#include "core/BoardPositions.hpp"

namespace kestrune {

// Follows a single jump; callers repeat it to follow a chain. Each To table must be at least as
// long as its From table.
std::optional<BoardPositions::Jump> BoardPositions::lookup(int cell) const {
    for (std::size_t i = 0; i < snakePositionsFrom.size(); ++i)
        if (snakePositionsFrom[i] == cell) return Jump{true, static_cast<int>(i), snakePositionsTo[i]};
    for (std::size_t i = 0; i < ladderPositionsFrom.size(); ++i)
        if (ladderPositionsFrom[i] == cell) return Jump{false, static_cast<int>(i), ladderPositionsTo[i]};
    return std::nullopt;
}

int BoardPositions::columnOf(int n) {
    const int i = n - 1;
    const int column = i % 10;
    // Odd rows run right to left: cell 15 has i = 14, so row 1 and column 9 - 4 = 5, and cell 20
    // sits at column 0, directly below 21.
    return (i / 10) % 2 == 1 ? 9 - column : column;
}

platform::Vec3 BoardPositions::cellPosition(int n, platform::Vec3 start, float rightDistance,
                                            float topDistance) {
    return {start.x + static_cast<float>(columnOf(n)) * rightDistance,
            start.y + static_cast<float>(rowOf(n)) * topDistance, start.z};
}

} // namespace kestrune
