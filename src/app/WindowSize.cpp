/*
 * Splits the text at its first x and reads each half separately, so a second x, as in "8x6x4",
 * falls into the height and fails there.
 */
#include "app/WindowSize.hpp"

#include <charconv>
#include <system_error>

namespace kestrune::app {

bool parseSize(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    auto whole = [](const char* b, const char* e, int& v) {
        int parsed = 0;
        auto [p, ec] = std::from_chars(b, e, parsed);
        // An empty half sets ec, and p short of e means trailing characters, as in "600px".
        if (ec != std::errc() || p != e || parsed < 1 || parsed > 20000) return false;
        v = parsed;
        return true;
    };
    int width = 0, height = 0;
    if (!whole(text.data(), text.data() + x, width) ||
        !whole(text.data() + x + 1, text.data() + text.size(), height))
        return false;
    w = width, h = height;
    return true;
}

} // namespace kestrune::app
