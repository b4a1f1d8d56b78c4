// Reading the desktop host's test scripts.
#include "hosts/desktop/TestScript.hpp"

#include <cmath>
#include <sstream>

namespace kestrune::desktop {

namespace {
// Turns a test script into a list of steps, one per line that is neither blank nor a comment.
// parseScript splits each line into words, checks the tick and its order, then lets the verb
// decide how many words must follow and which fields of the step they fill. Coordinates and key
// names are checked here too, so a bad line stops the parse with a ScriptError carrying its
// number, and no partial list is returned.
float coordinate(const std::string& text, int line) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // used must reach the end of the text, so "12px" is refused although stod reads 12 from it.
    // The comparison is negated because stod accepts "nan", and every ordered comparison with NaN
    // is false.
    if (used == 0 || used != text.size() || !(std::fabs(v) <= 100000))
        throw ScriptError("script line " + std::to_string(line) + ": \"" + text +
                          "\" is not a coordinate from -100000 to 100000");
    return static_cast<float>(v);
}
} // namespace

// The match is exact and case-sensitive. The error text for a key step in parseScript repeats this
// list, so a new key belongs in both.
bool isScriptKey(const std::string& name) {
    for (const char* k :
         {"escape", "back", "return", "backspace", "space", "up", "down", "left", "right", "f11"})
        if (name == k) return true;
    return false;
}

std::vector<ScriptStep> parseScript(std::istream& in) {
    std::vector<ScriptStep> steps;
    std::string raw;
    int lineNo = 0;
    long last = 0;
    while (std::getline(in, raw)) {
        // Blank and comment lines are counted too, so the number in an error matches the one an
        // editor shows.
        ++lineNo;
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        // Only a '#' that starts the first word makes a comment; after a step it counts as an
        // ordinary argument.
        if (w.empty() || w[0][0] == '#') continue;
        // Always throws, so the code after a failed check can rely on what was checked, such as
        // w[2] existing after need(1).
        auto fail = [&](const std::string& why) {
            throw ScriptError("script line " + std::to_string(lineNo) + ": " + why);
        };
        ScriptStep step;
        std::size_t used = 0;
        try {
            step.tick = std::stol(w[0], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // Comparing used with the word's length refuses "1.5", where stol stops after one
        // character.
        if (used == 0 || used != w[0].size() || step.tick < 1 || step.tick > 100000000)
            fail("a line starts with its tick, a whole number from 1 to 100000000, not \"" + w[0] + "\"");
        // Equal ticks are allowed, so several steps can share one and stay in file order. A wait
        // does not reset last: the numbers after it must still not go down.
        if (step.tick < last)
            fail("ticks must not go back (" + w[0] + " after " + std::to_string(last) + ")");
        last = step.tick;
        if (w.size() < 2) fail("the tick has no step");
        const std::string& verb = w[1];
        // n counts the words after tick and verb: "5 click 10 20" has four words, which is n = 2.
        auto need = [&](std::size_t n) {
            if (w.size() != n + 2)
                fail(verb + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
        };
        if (verb == "click" || verb == "press" || verb == "release" || verb == "move") {
            need(2);
            step.kind = verb == "click"   ? ScriptStep::Kind::click
                        : verb == "press" ? ScriptStep::Kind::press
                        : verb == "move"  ? ScriptStep::Kind::move
                                          : ScriptStep::Kind::release;
            step.x = coordinate(w[2], lineNo);
            step.y = coordinate(w[3], lineNo);
        } else if (verb == "key") {
            need(1);
            if (!isScriptKey(w[2]))
                fail("key takes escape, back, return, backspace, space, up, down, left, right or f11, not " +
                     w[2]);
            step.kind = ScriptStep::Kind::key;
            step.argument = w[2];
        } else if (verb == "type" || verb == "wait") {
            if (w.size() < 3) fail(verb + " takes " + (verb == "type" ? "the text" : "an event kind"));
            step.kind = verb == "type" ? ScriptStep::Kind::type : ScriptStep::Kind::wait;
            // The text is rebuilt from words, so runs of blanks shrink to one space: "5 type a
            // b" types "a b". For a wait, joining starts one word later, after the event kind, and
            // value stays empty if nothing follows.
            std::string rest;
            for (std::size_t i = verb == "type" ? 2 : 3; i < w.size(); ++i)
                rest += (rest.empty() ? "" : " ") + w[i];
            if (verb == "type") {
                step.argument = rest;
            } else {
                step.argument = w[2];
                step.value = rest;
            }
        } else if (verb == "screenshot") {
            need(1);
            step.kind = ScriptStep::Kind::screenshot;
            step.argument = w[2];
        } else if (verb == "minimize" || verb == "restore" || verb == "focus-lost" ||
                   verb == "focus-gained" || verb == "close") {
            need(0);
            step.kind = verb == "minimize"       ? ScriptStep::Kind::minimize
                        : verb == "restore"      ? ScriptStep::Kind::restore
                        : verb == "focus-lost"   ? ScriptStep::Kind::focusLost
                        : verb == "focus-gained" ? ScriptStep::Kind::focusGained
                                                 : ScriptStep::Kind::close;
        } else if (verb == "paced") {
            need(0);
            step.kind = ScriptStep::Kind::paced;
        } else {
            fail("unknown step " + verb);
        }
        steps.push_back(step);
    }
    return steps;
}

} // namespace kestrune::desktop
