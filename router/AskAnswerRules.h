#pragma once
// The ask/answer script in parsed form: up to ten command/answer pairs and an optional pager
// prompt.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int MAX_RULE_PAIRS = 10;

struct AskAnswerRules {
    // Escapes already turned into CR. Slots below pairCount hold both strings, the rest none.
    std::array<std::optional<std::string>, MAX_RULE_PAIRS> commands;
    std::array<std::optional<std::string>, MAX_RULE_PAIRS> answers;
    // The unpaired last token, when the tokens ran out on a command before ten pairs were read.
    std::optional<std::string> morePrompt;
    int pairCount = 0;
};

// Tokens are separated by runs of ';' and CR; odd tokens are commands, even ones the answers
// awaited after them; "\r" inside a token stands for one CR. Never fails: any text gives a valid
// record.
std::unique_ptr<AskAnswerRules> parseRules(const std::string& text);

// A command or answer as the script writes it: the two characters backslash and r stand for one
// CR; nothing else is an escape.
std::string translateEscapes(std::string_view token);

// The script's pager prompt, or the usual one when it names none (or there is no script).
std::string pagerPromptOf(const AskAnswerRules* rules);
