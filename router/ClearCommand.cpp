/*
 * Finds the script pair that clears the router's table by comparing trimmed text; the setting goes
 * through translateEscapes first, while the script's commands are only trimmed.
 */
#include "router/ClearCommand.h"

#include <string_view>

namespace {

std::string trimmedCommand(std::string_view command) {
    constexpr std::string_view white = " \t\r\n\v\f";
    const std::size_t begin = command.find_first_not_of(white);
    if (begin == std::string_view::npos)
        return {};
    return std::string(command.substr(begin, command.find_last_not_of(white) - begin + 1));
}

} // namespace

std::string clearCommandOf(const std::string& setting) {
    return trimmedCommand(translateEscapes(setting));
}

// The empty check matters: a script command of nothing but white space also trims to empty and
// would otherwise match a clear command that is not set.
bool isClearPair(const AskAnswerRules* rules, int pair, const std::string& clear) {
    return !clear.empty() && rules && pair < rules->pairCount &&
           trimmedCommand(*rules->commands[pair]) == clear;
}

std::optional<int> firstClearPair(const AskAnswerRules* rules, const std::string& clear) {
    for (int i = 0; rules && i < rules->pairCount; ++i)
        if (isClearPair(rules, i, clear))
            return i;
    return std::nullopt;
}
