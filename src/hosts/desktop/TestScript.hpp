// A test script for the desktop host: what happens at which tick of its loop, as real window input (a
// press and release at a logical point, a key, a window event) or as a screenshot of the frame drawn.
#pragma once
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::desktop {

struct ScriptStep {
    enum class Kind {
        click,
        press,
        release,
        move,
        key,
        screenshot,
        minimize,
        restore,
        focusLost,
        focusGained,
        close,
        type,
        wait,
        paced
    };
    long tick = 0; // 1 for the first iteration of the loop
    Kind kind = Kind::click;
    float x = 0, y = 0;   // logical point of a pointer step
    std::string argument; // the key, the screenshot's file, the text typed, or the event awaited
    std::string value;    // a wait's value, if any
};

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lines "TICK VERB ARGS", blank lines and '#' comments skipped, ticks in order:
//   click X Y | press X Y | release X Y | move X Y   (logical coordinates, origin lower left, y up)
//   key escape | key back | key return | key backspace | key space | key up | key down | key left
//   | key right | key f11
//   type TEXT...                                      (text input, as typed on a keyboard)
//   screenshot FILE                                   (.png, or .bmp)
//   minimize | restore | focus-lost | focus-gained | close
//   paced                                             (from this tick on, frames run at the display's rate,
//                                                      as without --unpaced)
//   wait EVENT [VALUE...]                             (an event of the events file, and VALUE as one of
//                                                      its texts; later ticks count from when it came)
// Throws ScriptError naming the line that is wrong.
std::vector<ScriptStep> parseScript(std::istream& in);

// Whether a script's key step may name that key.
bool isScriptKey(const std::string& name);

} // namespace kestrune::desktop
