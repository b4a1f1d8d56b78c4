// The size of a window or display as the hosts' command lines take it.
#pragma once
#include <string>

namespace kestrune::app {

// "WxH" with both sides whole numbers from 1 to 20000; w and h are set only when the whole text fits.
bool parseSize(const std::string& text, int& w, int& h);

} // namespace kestrune::app
