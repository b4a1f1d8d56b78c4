// Reading and setting the controller's match fields by name, for drivers, reports and tests. The game
// itself never goes through this table.
#pragma once
#include "core/GameController.hpp"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune {

struct ControllerFields {
    using Value = std::variant<bool, int, double, std::string>;
    struct Field {
        std::string name;
        std::function<Value(const GameController&)> get;
        // Parses and stores a value; throws std::invalid_argument when the text does not fit the field.
        std::function<void(GameController&, const std::string&)> set;
    };
    static const std::vector<Field>& fields();
    static const Field* find(const std::string& name);

    static int playerCoinIndex(const GameController& gc);
    static int opponentCoinIndex(const GameController& gc);
    static bool isPlayerTurn(const GameController& gc);
    static bool isInMoving(const GameController& gc);
    static int currentRandNo(const GameController& gc);
    static const BoardPositions* boardScript(const GameController& gc);
    // Runs the controller's frame duties alone, for measuring them.
    static void frame(GameController& gc) { gc.update(); }
};

} // namespace kestrune
