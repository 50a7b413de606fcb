#pragma once
// A text from outside (a router's output, a driver's message) shown on one line: every control
// byte becomes a visible escape, so that nothing it holds can break the line, move the cursor
// of a terminal or hide what follows it.

#include <string>
#include <string_view>

namespace platform {

// CR as \r, LF as \n, TAB as \t, every other byte below 0x20 and 0x7F as \xHH (two upper-case
// hex digits), a backslash as \\; every other byte as it is.
std::string visibleText(std::string_view bytes);

} // namespace platform
