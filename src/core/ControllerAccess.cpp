// The field table.
#include "core/ControllerAccess.hpp"

#include <charconv>
#include <stdexcept>

namespace kestrune {

namespace {
// Reads the whole text as a decimal int or throws. Empty text and values beyond int set ec;
// leftover characters, as in "12a", leave p short of the end.
int parseInt(const std::string& text) {
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size())
        throw std::invalid_argument("\"" + text + "\" is not an integer");
    return v;
}
// Accepts exactly these six spellings, so "TRUE" or "yes" throws.
bool parseBool(const std::string& text) {
    if (text == "true" || text == "True" || text == "1") return true;
    if (text == "false" || text == "False" || text == "0") return false;
    throw std::invalid_argument("\"" + text + "\" is not true or false");
}
// std::stod stops at the first character it cannot use and reports how many it consumed, so "1.5x"
// is caught by comparing used with the length.
double parseDouble(const std::string& text) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        // Text without a number and values out of range both end here; a count of 0 then turns
        // them into the same exception as trailing characters.
        used = 0;
    }
    // The test for empty text is needed because there used and the size are both 0 and would
    // match.
    if (used != text.size() || text.empty()) throw std::invalid_argument("\"" + text + "\" is not a number");
    return v;
}

// Builds a reader and a writer round one pointer to member. Both lambdas hold their own copy, so
// the field stays usable after this call, and parseInt throws before the assignment, so refused
// text leaves the old value in place.
template <class M> ControllerAccess::Field intField(const char* name, M member) {
    return {name, [member](const GameController& gc) -> ControllerAccess::Value { return gc.*member; },
            [member](GameController& gc, const std::string& t) { gc.*member = parseInt(t); }};
}
template <class M> ControllerAccess::Field boolField(const char* name, M member) {
    return {name, [member](const GameController& gc) -> ControllerAccess::Value { return gc.*member; },
            [member](GameController& gc, const std::string& t) { gc.*member = parseBool(t); }};
}
// As intField, but the float is widened to double on reading and narrowed back on writing, so a
// value such as 0.1 reads back only to float precision.
template <class M> ControllerAccess::Field floatField(const char* name, M member) {
    return {name,
            [member](const GameController& gc) -> ControllerAccess::Value {
                return static_cast<double>(gc.*member);
            },
            [member](GameController& gc, const std::string& t) {
                gc.*member = static_cast<float>(parseDouble(t));
            }};
}
// A static index with the range it must stay in, as a function of the controller (the boards it has).
ControllerAccess::Field staticIndex(const char* name, int* v, int lowest,
                                    std::function<int(const GameController&)> highest) {
    // The value is static, so reading ignores the controller passed in and goes through the
    // pointer v, which must outlive the table.
    return {name, [v](const GameController&) -> ControllerAccess::Value { return *v; },
            [v, lowest, highest, name](GameController& gc, const std::string& t) {
                // The upper end is asked for at each write, not when the table is built, so it
                // follows the controller at hand: with three boards the board index runs from 0 to
                // 2, and with none the top is -1 and every index is refused.
                const int n = parseInt(t);
                if (n < lowest || n > highest(gc))
                    throw std::invalid_argument(std::string(name) + " lies from " + std::to_string(lowest) +
                                                " to " + std::to_string(highest(gc)));
                *v = n;
            }};
}
} // namespace

const std::vector<ControllerAccess::Field>& ControllerAccess::fields() {
    // Built once, on the first call, and constant afterwards, so references and pointers into it
    // stay valid for the rest of the program.
    static const std::vector<Field> table = [] {
        using GC = GameController;
        std::vector<Field> f = {
            intField("GAME_MODE", &GC::GAME_MODE),
            intField("playerCoinIndex", &GC::playerCoinIndex),
            intField("opponentCoinIndex", &GC::opponentCoinIndex),
            boolField("isPlayerTurn", &GC::isPlayerTurn),
            boolField("isInMoving", &GC::isInMoving),
            intField("randNo", &GC::randNo),
            intField("currentRandNo", &GC::currentRandNo),
            boolField("isLadderMove", &GC::isLadderMove),
            boolField("isSnakeMove", &GC::isSnakeMove),
            boolField("isNeedAcknowledgement", &GC::isNeedAcknowledgement),
            boolField("isNeedToSendAck", &GC::isNeedToSendAck),
            intField("isThrowDice", &GC::isThrowDice),
            intField("animDiceIndex", &GC::animDiceIndex),
            intField("animCounter", &GC::animCounter),
            boolField("isUpForce", &GC::isUpForce),
            floatField("rightDistance", &GC::rightDistance),
            floatField("topDistance", &GC::topDistance),
            boolField("isConfirmed", &GC::isConfirmed),
            boolField("isConfirmedCoin", &GC::isConfirmedCoin),
            staticIndex("selectedBoardIndex", &GC::selectedBoardIndex, 0,
                        [](const GC& gc) { return static_cast<int>(gc.boards.size()) - 1; }),
            staticIndex("selectedCoinIndex", &GC::selectedCoinIndex, -1, [](const GC&) { return 21; }),
            staticIndex("selectedOpponentCoinIndex", &GC::selectedOpponentCoinIndex, -1,
                        [](const GC&) { return 21; }),
            {"isScreenChanging", [](const GC&) -> Value { return GC::isScreenChanging; },
             [](GC&, const std::string& t) { GC::isScreenChanging = parseBool(t); }},
            {"fillAmount", [](const GC& gc) -> Value { return static_cast<double>(gc.imgForce->fillAmount); },
             [](GC& gc, const std::string& t) {
                 const double v = parseDouble(t);
                 if (v < 0 || v > 1) throw std::invalid_argument("a fill amount lies from 0 to 1");
                 // The amount lives on the image rather than in the controller, so imgForce must
                 // be set before this field is read or written.
                 gc.imgForce->fillAmount = static_cast<float>(v);
             }},
        };
        return f;
    }();
    return table;
}

// Names match exactly, case included. The result points into the static table, so the caller does
// not own it and must check for null when the name is unknown.
const ControllerAccess::Field* ControllerAccess::find(const std::string& name) {
    for (const auto& f : fields())
        if (f.name == name) return &f;
    return nullptr;
}

} // namespace kestrune
