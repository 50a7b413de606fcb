#pragma once
// Text without the white space or the blanks around it.

#include <string_view>

namespace platform {

// Space, tab, CR, LF, VT and FF: white space in the C locale (a Latin-1 no-break space is none).
inline constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";
// Space and tab.
inline constexpr std::string_view BLANKS = " \t";

// `text` without leading and trailing white space.
std::string_view trimWhite(std::string_view text);
// `text` without leading and trailing blanks.
std::string_view trimBlanks(std::string_view text);

} // namespace platform
