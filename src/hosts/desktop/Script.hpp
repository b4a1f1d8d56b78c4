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
        close
    };
    long tick = 0; // 1 for the first iteration of the loop
    Kind kind = Kind::click;
    float x = 0, y = 0;   // logical point of a pointer step
    std::string argument; // the key ("escape", "back") or the screenshot's file
};

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lines "TICK VERB ARGS", blank lines and '#' comments skipped, ticks in order:
//   click X Y | press X Y | release X Y | move X Y   (logical coordinates, origin lower left, y up)
//   key escape | key back
//   screenshot FILE                                   (.png, or .bmp)
//   minimize | restore | focus-lost | focus-gained | close
// Throws ScriptError naming the line that is wrong.
std::vector<ScriptStep> parseScript(std::istream& in);

} // namespace kestrune::desktop
