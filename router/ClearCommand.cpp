#include "router/ClearCommand.h"

#include "platform/Trim.h"

#include <string_view>

namespace {

std::string trimmedCommand(std::string_view command) {
    return std::string(platform::trimWhite(command));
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
