#pragma once
// Which pair of the script clears the router's table. The clear command is a setting of its own,
// written as in the script or without its Enter; a poll cut off after it went out is resumed by
// playing the script without it.

#include "router/AskAnswerRules.h"

#include <optional>
#include <string>

// The setting as the script's commands are compared: escapes translated, white space trimmed.
// Empty when none is set.
std::string clearCommandOf(const std::string& setting);

// The pair's command is `clear` (as clearCommandOf gives it; never when that is empty).
bool isClearPair(const AskAnswerRules* rules, int pair, const std::string& clear);
std::optional<int> firstClearPair(const AskAnswerRules* rules, const std::string& clear);
