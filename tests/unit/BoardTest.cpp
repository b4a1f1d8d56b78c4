// The board model: cell geometry, the snake-then-ladder lookup, and the table checks.
#include "core/BoardCheck.hpp"
#include "core/BoardPositions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

namespace kestrune::unit {
namespace {

using platform::Vec3;

// Odd rows run right to left, so a cell's column depends on its row. Cell 12 is the second cell of
// row 1, hence column 8, and lands at x = 100 + 10 * 8 = 180, y = 200 + 20 * 1 = 220. z is taken
// from the start unchanged.
TEST(BoardPositions, CellPositionsRunBackAndForthUpTheBoard) {
    const Vec3 start{100, 200, 5};
    const float right = 10, top = 20;
    struct Case {
        int cell;
        int column, row;
    };
    // Columns and rows count from 0. Most rows sit on either side of a turn (10 and 11, 20 and
    // 21), where a mistake by one in the row or the direction shows up first.
    const Case cases[] = {
        {1, 0, 0},  {2, 1, 0},  {10, 9, 0}, {11, 9, 1}, {12, 8, 1},  {20, 0, 1},
        {21, 0, 2}, {55, 5, 5}, {91, 9, 9}, {99, 1, 9}, {100, 0, 9},
    };
    for (const Case& c : cases) {
        const Vec3 p = BoardPositions::cellPosition(c.cell, start, right, top);
        EXPECT_EQ(p, (Vec3{100 + 10.0f * c.column, 200 + 20.0f * c.row, 5}))
            << "cell " << c.cell << " at " << p.text();
    }
    // The named examples, as relations between cells.
    auto at = [&](int n) { return BoardPositions::cellPosition(n, start, right, top); };
    EXPECT_EQ(at(11), (at(10) + Vec3{0, top, 0})) << "cell 11 is straight above cell 10";
    EXPECT_EQ(at(20), (at(1) + Vec3{0, top, 0})) << "cell 20 is straight above cell 1";
    EXPECT_EQ(at(100), (at(1) + Vec3{0, 9 * top, 0})) << "cell 100 is at column 0 of row 9";
}

TEST(BoardPositions, EveryCellIsOneStepFromTheLastAndNoTwoShareAPlace) {
    const Vec3 start{-3, 7, 0};
    // Halves are exact in binary floating point, so the steps below can be compared with == and
    // the positions used as set keys without a tolerance.
    const float right = 1.5f, top = 2.5f;
    // Two cells on one place would collapse into a single entry, so a final size of 100 proves all
    // places distinct.
    std::set<std::pair<float, float>> places;
    for (int n = 1; n <= 100; ++n) {
        const Vec3 p = BoardPositions::cellPosition(n, start, right, top);
        places.insert({p.x, p.y});
        EXPECT_EQ(BoardPositions::rowOf(n), (n - 1) / 10);
        EXPECT_GE(BoardPositions::columnOf(n), 0);
        EXPECT_LE(BoardPositions::columnOf(n), 9);
        // Cell 1 has no cell before it to measure a step from.
        if (n == 1) continue;
        const Vec3 d = p - BoardPositions::cellPosition(n - 1, start, right, top);
        // The sign is dropped because x grows along even rows and shrinks along odd ones.
        const bool sideways = std::abs(d.x) == right && d.y == 0;
        const bool upwards = d.x == 0 && d.y == top;
        // On two bools != is an exclusive or: a diagonal step, a longer one or none at all leaves
        // both false and fails.
        EXPECT_TRUE(sideways != upwards) << "cell " << n - 1 << " to " << n << ": " << d.text();
        // The climb must come on entering 11, 21, ... 91 and nowhere else: for cell 11, (11 - 1) %
        // 10 is 0.
        EXPECT_EQ(upwards, (n - 1) % 10 == 0) << "cell " << n;
    }
    EXPECT_EQ(places.size(), 100u);
}

TEST(BoardPositions, LookupFindsSnakesBeforeLaddersAndTheFirstOfTwinEntries) {
    // From and To are paired by index. The heads and feet are deliberately unsorted, and the twin
    // 12s have an 8 between them, so a lookup that relies on order or on twins being neighbours
    // fails here.
    BoardPositions b;
    b.snakePositionsFrom = {99, 40, 40, 30};
    b.snakePositionsTo = {2, 10, 20, 5};
    b.ladderPositionsFrom = {30, 12, 8, 12};
    b.ladderPositionsTo = {60, 50, 26, 70};

    struct Case {
        int cell;
        bool found;
        bool isSnake;
        int index, to;
    };
    const Case cases[] = {
        {30, true, true, 3, 5},    // a snake's head and a ladder's foot: the snake
        {40, true, true, 1, 10},   // two snakes with one head, side by side: the lower index
        {12, true, false, 1, 50},  // two ladders with one foot, apart: the lower index
        {8, true, false, 2, 26},   // a plain ladder
        {99, true, true, 0, 2},    // a plain snake
        {2, false, false, 0, 0},   // a tail is not a head
        {60, false, false, 0, 0},  // a top is not a foot
        {1, false, false, 0, 0},   // nothing there
        {100, false, false, 0, 0}, // nothing there
    };
    for (const Case& c : cases) {
        const auto jump = b.lookup(c.cell);
        // A wrong answer about presence ends the test, because the lines after it read through the
        // optional. Rows that expect no jump stop at the next line, so their zeros are never
        // compared.
        ASSERT_EQ(jump.has_value(), c.found) << "cell " << c.cell;
        if (!jump) continue;
        EXPECT_EQ(jump->isSnake, c.isSnake) << "cell " << c.cell;
        EXPECT_EQ(jump->index, c.index) << "cell " << c.cell;
        EXPECT_EQ(jump->to, c.to) << "cell " << c.cell;
    }
}

TEST(BoardPositions, EmptyTablesMeanNoJumps) {
    const BoardPositions empty;
    // The range goes past both ends of the board: -1 is how a coin off the board is written, and 0
    // and 101 are the nearest cells that do not exist.
    for (int cell = -1; cell <= 101; ++cell)
        EXPECT_FALSE(empty.lookup(cell).has_value()) << "cell " << cell;
    EXPECT_TRUE(checkBoardTables(empty).empty());
}

// A sound board every fault case below starts from, so that what is found is the one fault added.
BoardPositions soundBoard() {
    BoardPositions b;
    // No tail or top here is itself a head or foot, so every jump ends after one move. Cases that
    // need a chain add it themselves, such as 48 to 4 and on to 14.
    b.snakePositionsFrom = {17, 54, 62, 98};
    b.snakePositionsTo = {7, 34, 19, 79};
    b.ladderPositionsFrom = {4, 9, 28, 80};
    b.ladderPositionsTo = {14, 31, 84, 99};
    return b;
}

// Both tables grow together, which keeps the pairs aligned; cases about unequal lengths push onto
// one table directly. Cells are stored as bytes, so arguments must stay within 0 to 255: a -1
// would turn into 255.
void addSnake(BoardPositions& b, int head, int tail) {
    b.snakePositionsFrom.push_back(static_cast<std::uint8_t>(head));
    b.snakePositionsTo.push_back(static_cast<std::uint8_t>(tail));
}

void addLadder(BoardPositions& b, int foot, int top) {
    b.ladderPositionsFrom.push_back(static_cast<std::uint8_t>(foot));
    b.ladderPositionsTo.push_back(static_cast<std::uint8_t>(top));
}

TEST(BoardCheck, SoundBoardsReportNothing) {
    struct Case {
        const char* what;
        std::function<void(BoardPositions&)> change;
    };
    // Chains are allowed as long as they end. A surplus To entry is accepted too, since no From
    // entry pairs with it, while a From entry without a To is a fault.
    const Case cases[] = {
        {"the base board", [](BoardPositions&) {}},
        {"no snakes or ladders", [](BoardPositions& b) { b = BoardPositions{}; }},
        {"a ladder straight to 100", [](BoardPositions& b) { addLadder(b, 90, 100); }},
        {"a snake onto a ladder's foot", [](BoardPositions& b) { addSnake(b, 48, 4); }},
        {"a ladder onto a snake's head", [](BoardPositions& b) { addLadder(b, 27, 54); }},
        {"a ladder from cell 1", [](BoardPositions& b) { addLadder(b, 1, 38); }},
        {"a snake to cell 1", [](BoardPositions& b) { addSnake(b, 33, 1); }},
        {"only 94 left open below 100",
         [](BoardPositions& b) {
             // With 95 to 99 all sliding to 50, the one way to finish is an exact 6 from 94.
             // Closing 94 as well turns this into the unreachable case of the next test.
             b = BoardPositions{};
             for (int head = 95; head <= 99; ++head)
                 addSnake(b, head, 50);
         }},
        {"a longer To table than From", [](BoardPositions& b) { b.snakePositionsTo.push_back(3); }},
    };
    for (const Case& c : cases) {
        // Each case changes its own fresh copy, so nothing carries over to the next.
        BoardPositions b = soundBoard();
        c.change(b);
        const auto faults = checkBoardTables(b);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    }
}

TEST(BoardCheck, EachKindOfFaultIsReported) {
    struct Case {
        const char* what;
        std::function<void(BoardPositions&)> fault;
    };
    const Case cases[] = {
        {"a snake's head on cell 0", [](BoardPositions& b) { addSnake(b, 0, 0); }},
        {"a snake's tail on cell 0", [](BoardPositions& b) { addSnake(b, 45, 0); }},
        {"a ladder's foot on cell 0", [](BoardPositions& b) { addLadder(b, 0, 5); }},
        {"a ladder's top on cell 101", [](BoardPositions& b) { addLadder(b, 90, 101); }},
        {"a snake's head on cell 101", [](BoardPositions& b) { addSnake(b, 101, 60); }},
        {"a cell far out of range", [](BoardPositions& b) { addLadder(b, 250, 255); }},
        {"snakePositionsTo shorter than From", [](BoardPositions& b) { b.snakePositionsFrom.push_back(45); }},
        {"ladderPositionsTo shorter than From",
         [](BoardPositions& b) { b.ladderPositionsFrom.push_back(45); }},
        {"a snake's tail above its head", [](BoardPositions& b) { addSnake(b, 30, 60); }},
        {"a snake's tail on its head", [](BoardPositions& b) { addSnake(b, 30, 30); }},
        {"a ladder's top below its foot", [](BoardPositions& b) { addLadder(b, 60, 30); }},
        {"a ladder's top on its foot", [](BoardPositions& b) { addLadder(b, 60, 60); }},
        {"a snake's head on 100", [](BoardPositions& b) { addSnake(b, 100, 50); }},
        {"a ladder and a snake in a loop",
         [](BoardPositions& b) {
             // Each jump is valid on its own; only following them shows that 10 leads to 20 and
             // back, so a coin there would never come to rest.
             addLadder(b, 10, 20);
             addSnake(b, 20, 10);
         }},
        {"a loop of three",
         [](BoardPositions& b) {
             addLadder(b, 10, 20);
             addLadder(b, 20, 40);
             addSnake(b, 40, 10);
         }},
        {"100 cannot be reached",
         [](BoardPositions& b) {
             // The highest cell left to stand on is 93, and 93 + 6 = 99 slides back down. No
             // ladder of the base board leads to 100 either: its highest top is 99.
             for (int head = 94; head <= 99; ++head)
                 addSnake(b, head, 50);
         }},
        {"a coin past the only way up can never finish",
         [](BoardPositions& b) {
             // 100 is reached by the ladder from 50 only; a coin that walks past 50 ends up between 60
             // and 93 for ever.
             b = BoardPositions{};
             // The base board's snakes have to go first, as 54 to 34 would carry a coin back below
             // 50 for another try. From the start 100 can still be reached, so the checker must
             // ask whether every cell a coin can get to still leads there.
             addLadder(b, 50, 100);
             for (int head = 94; head <= 99; ++head)
                 addSnake(b, head, 60);
         }},
    };
    for (const Case& c : cases) {
        BoardPositions b = soundBoard();
        c.fault(b);
        // Any report satisfies this, whatever its wording, so a new row should add just the fault
        // it names.
        EXPECT_FALSE(checkBoardTables(b).empty()) << c.what << " went unreported";
    }
}

TEST(BoardCheck, CellAfterRollFollowsEverySlideAndClimb) {
    BoardPositions b = soundBoard();
    addLadder(b, 27, 54); // onto the snake 54 -> 34
    struct Case {
        int from, roll, to;
    };
    // From -1 only a 1 brings the coin on. 23 + 4 stops on 27, climbs to 54 and slides to 34,
    // which needs the lookup repeated until no jump is found. 97 + 4 = 101 overshoots and stays,
    // while 96 + 4 is exactly 100.
    const Case cases[] = {
        {-1, 1, 1},  {-1, 6, -1},  {-1, 3, -1},  {1, 3, 14},  {14, 3, 7},  {23, 4, 34},
        {97, 4, 97}, {96, 4, 100}, {94, 6, 100}, {74, 6, 99}, {93, 5, 79}, {99, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cellAfterRoll(b, c.from, c.roll), c.to) << c.from << " + " << c.roll;
}

} // namespace
} // namespace kestrune::unit
