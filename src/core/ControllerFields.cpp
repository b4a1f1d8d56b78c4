// The field table.
#include "core/ControllerFields.hpp"

#include "core/MatchSetup.hpp"
#include "core/Turns.hpp"

#include <charconv>
#include <stdexcept>

namespace kestrune {

namespace {
// Gives named access to the controller's state: each entry of one table pairs a name with a
// function that reads the field and one that sets it from text. The setters parse strictly and
// test the range before they write, so text they refuse throws std::invalid_argument and leaves
// the field as it was. Fields may live in `Turns`, `MatchSetup`, the session or the controller
// itself; for the first two, the type of the member pointer decides which part is asked. `find`
// serves callers that have a name, while the typed readers at the end go straight to the field.
int parseInt(const std::string& text) {
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
    // only because p falls short of the end. Empty text and a number too large for int come back
    // in ec.
    if (ec != std::errc() || p != text.data() + text.size())
        throw std::invalid_argument("\"" + text + "\" is not an integer");
    return v;
}
bool parseBool(const std::string& text) {
    if (text == "true" || text == "True" || text == "1") return true;
    if (text == "false" || text == "False" || text == "0") return false;
    throw std::invalid_argument("\"" + text + "\" is not true or false");
}
double parseDouble(const std::string& text) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        // stod throws both for text without a number and for one out of range; a count of 0 sends
        // either to the error below. Empty text needs its own test there, because its size is 0
        // too.
        used = 0;
    }
    if (used != text.size() || text.empty()) throw std::invalid_argument("\"" + text + "\" is not a number");
    return v;
}

using Bound = std::function<int(const GameController&)>;
// Wraps a constant as a function of the controller, so that fixed limits and limits that depend on
// the scene have one type.
Bound fixed(int v) {
    return [v](const GameController&) { return v; };
}
// Both ends belong to the range: for `randNo`, with 0 to 6, "6" is taken and "7" throws "randNo
// lies from 0 to 6".
int inRange(const char* name, const std::string& text, int lowest, int highest) {
    const int n = parseInt(text);
    if (n < lowest || n > highest)
        throw std::invalid_argument(std::string(name) + " lies from " + std::to_string(lowest) + " to " +
                                    std::to_string(highest));
    return n;
}

// The part of the controller that owns a field.
Turns& part(GameController& gc, const Turns*) {
    return gc.turns();
}
const Turns& part(const GameController& gc, const Turns*) {
    return gc.turns();
}
MatchSetup& part(GameController& gc, const MatchSetup*) {
    return gc.setup();
}
const MatchSetup& part(const GameController& gc, const MatchSetup*) {
    return gc.setup();
}
template <class C, class T> const T& field(const GameController& gc, T C::*member) {
    // The null pointer is never followed; its type alone picks the overload of `part`. For
    // &Turns::randNo, C is deduced as Turns, so the member is read from gc.turns().
    return part(gc, static_cast<const C*>(nullptr)).*member;
}
template <class C, class T> T& field(GameController& gc, T C::*member) {
    return part(gc, static_cast<const C*>(nullptr)).*member;
}

// An integer of the controller with the range the game relies on (an index into a table, a counter, a
// state), as a function of the controller where it depends on the scene. `stored` runs after a change.
template <class M>
ControllerFields::Field intField(const char* name, M member, Bound lowest, Bound highest,
                                 std::function<void(GameController&)> stored = {}) {
    return {name, [member](const GameController& gc) -> ControllerFields::Value { return field(gc, member); },
            [=](GameController& gc, const std::string& t) {
                // The limits are worked out at each call, so one taken from the scene, such as the
                // number of dice images, is current.
                const int n = inRange(name, t, lowest(gc), highest(gc));
                // Setting the value a field already has ends here, so `stored` does not run and no
                // cell event goes out.
                if (n == field(gc, member)) return;
                // The write must come before `stored`, since the coin callbacks read the new index
                // back from the controller to put it in their event.
                field(gc, member) = n;
                if (stored) stored(gc);
            }};
}
template <class M> ControllerFields::Field boolField(const char* name, M member) {
    return {name, [member](const GameController& gc) -> ControllerFields::Value { return field(gc, member); },
            [member](GameController& gc, const std::string& t) { field(gc, member) = parseBool(t); }};
}
template <class M> ControllerFields::Field floatField(const char* name, M member) {
    return {name,
            [member](const GameController& gc) -> ControllerFields::Value {
                return static_cast<double>(field(gc, member));
            },
            [member, name](GameController& gc, const std::string& t) {
                const double v = parseDouble(t);
                // Written as a negated test so that NaN, which stod accepts and which fails every
                // comparison, is refused along with infinity and negative numbers.
                if (!(v >= 0 && v <= 1e6))
                    throw std::invalid_argument(std::string(name) + " lies from 0 to 1000000");
                field(gc, member) = static_cast<float>(v);
            }};
}
// An index of the session with the range it must stay in, as a function of the controller (the boards it
// has).
ControllerFields::Field sessionIndex(const char* name, int Session::*v, int lowest,
                                     std::function<int(const GameController&)> highest) {
    return {name, [v](const GameController& gc) -> ControllerFields::Value { return gc.session().*v; },
            [v, lowest, highest, name](GameController& gc, const std::string& t) {
                // The upper limit is asked for at the time of the call; with 3 boards
                // `selectedBoardIndex` takes 0 to 2. The coin indices start at -1 instead.
                gc.session().*v = inRange(name, t, lowest, highest(gc));
            }};
}
} // namespace

// The table is built once, at the first call, and not changed afterwards, so references and
// pointers to its entries stay good for the rest of the run.
const std::vector<ControllerFields::Field>& ControllerFields::fields() {
    static const std::vector<Field> table = [] {
        using GC = GameController;
        std::vector<Field> f = {
            {"GAME_MODE", [](const GC& gc) -> Value { return gc.GAME_MODE; },
             [](GC& gc, const std::string& t) {
                 // The mode goes through setMode instead of a plain assignment, and unlike the
                 // integer fields it does so even when the value is the one already set.
                 gc.setMode(inRange("GAME_MODE", t, GC::LOGO, GC::GAME_PLAY));
             }},
            intField(
                "playerCoinIndex", &Turns::playerCoinIndex, fixed(-1), fixed(100),
                [](GC& gc) {
                    gc.engine().events.emit(platform::CellEvent{platform::Side::player, playerCoinIndex(gc)});
                }),
            intField("opponentCoinIndex", &Turns::opponentCoinIndex, fixed(-1), fixed(100),
                     [](GC& gc) {
                         gc.engine().events.emit(
                             platform::CellEvent{platform::Side::opponent, opponentCoinIndex(gc)});
                     }),
            boolField("isPlayerTurn", &Turns::isPlayerTurn),
            boolField("isInMoving", &Turns::isInMoving),
            intField("randNo", &Turns::randNo, fixed(0), fixed(6)),
            intField("currentRandNo", &Turns::currentRandNo, fixed(0), fixed(6)),
            boolField("isLadderMove", &Turns::isLadderMove),
            boolField("isSnakeMove", &Turns::isSnakeMove),
            boolField("isNeedAcknowledgement", &Turns::isNeedAcknowledgement),
            boolField("isNeedToSendAck", &Turns::isNeedToSendAck),
            intField("isThrowDice", &Turns::isThrowDice, fixed(-1), fixed(2)),
            intField("animDiceIndex", &Turns::animDiceIndex, fixed(-1),
                     [](const GC& gc) { return static_cast<int>(gc.imgDice.size()) - 1; }),
            // The face changes every fifth frame.
            intField("animCounter", &Turns::animCounter, fixed(0), fixed(4)),
            boolField("isUpForce", &Turns::isUpForce),
            floatField("rightDistance", &Turns::rightDistance),
            floatField("topDistance", &Turns::topDistance),
            boolField("isConfirmed", &MatchSetup::isConfirmed),
            boolField("isConfirmedCoin", &MatchSetup::isConfirmedCoin),
            sessionIndex("selectedBoardIndex", &Session::selectedBoardIndex, 0,
                         [](const GC& gc) { return static_cast<int>(gc.boards.size()) - 1; }),
            sessionIndex("selectedCoinIndex", &Session::selectedCoinIndex, -1, [](const GC&) { return 21; }),
            sessionIndex("selectedOpponentCoinIndex", &Session::selectedOpponentCoinIndex, -1,
                         [](const GC&) { return 21; }),
            {"isScreenChanging", [](const GC& gc) -> Value { return gc.session().isScreenChanging; },
             [](GC& gc, const std::string& t) { gc.session().isScreenChanging = parseBool(t); }},
            {"fillAmount", [](const GC& gc) -> Value { return static_cast<double>(gc.imgForce->fillAmount); },
             [](GC& gc, const std::string& t) {
                 const double v = parseDouble(t);
                 // Negated for the same reason as in `floatField`: NaN must not get through to the
                 // image.
                 if (!(v >= 0 && v <= 1)) throw std::invalid_argument("a fill amount lies from 0 to 1");
                 gc.imgForce->fillAmount = static_cast<float>(v);
             }},
        };
        return f;
    }();
    return table;
}

int ControllerFields::playerCoinIndex(const GameController& gc) {
    return gc.turns().playerCoinIndex;
}
int ControllerFields::opponentCoinIndex(const GameController& gc) {
    return gc.turns().opponentCoinIndex;
}
bool ControllerFields::isPlayerTurn(const GameController& gc) {
    return gc.turns().isPlayerTurn;
}
bool ControllerFields::isInMoving(const GameController& gc) {
    return gc.turns().isInMoving;
}
int ControllerFields::currentRandNo(const GameController& gc) {
    return gc.turns().currentRandNo;
}
const BoardPositions* ControllerFields::boardScript(const GameController& gc) {
    return gc.turns().boardScript;
}

// Names are compared exactly, case included, in table order; an unknown name gives null, which the
// caller has to test before using the entry.
const ControllerFields::Field* ControllerFields::find(const std::string& name) {
    for (const auto& f : fields())
        if (f.name == name) return &f;
    return nullptr;
}

} // namespace kestrune
