/*
 * Splits a typed line into words and narrows a fixed list of command patterns word by word until
 * one fits, the line is wrong, or it stops short. Patterns for the "#" prompt are dropped at the
 * start when the line is unprivileged, so they behave as if they did not exist. Nothing is kept
 * between calls.
 */
#include "tools/simulator/CommandParser.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace sim {

namespace {

// A placeholder, not a word to type: wordMatches checks for it first and then tests the token as a
// number.
constexpr std::string_view NUMBER = "<0-512>";

struct Pattern {
    Command command;
    bool privilegedOnly;
    std::vector<std::string_view> words;
};

// Built on the first call and unchanged afterwards, so the pointers that parseCommand keeps into
// it stay valid.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = {
        {Command::Enable, false, {"enable"}},
        {Command::Disable, true, {"disable"}},
        {Command::Exit, false, {"exit"}},
        {Command::Exit, false, {"quit"}},
        {Command::Exit, false, {"logout"}},
        {Command::TerminalLength, false, {"terminal", "length", NUMBER}},
        {Command::ClearAccounting, true, {"clear", "ip", "accounting"}},
        {Command::ShowAccounting, false, {"show", "ip", "accounting"}},
        {Command::ShowCheckpoint, false, {"show", "ip", "accounting", "checkpoint"}},
    };
    return all;
}

// The text is a view into the caller's line and must not outlive it. The column counts bytes from
// 0, with a tab as one.
struct Token {
    std::string_view text;
    std::size_t column;
};

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        tokens.push_back({line.substr(start, i - start), start});
    }
    return tokens;
}

std::optional<int> number(std::string_view token) {
    int value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || value < 0 || value > 512)
        return std::nullopt;
    return value;
}

// Case matters, and a token longer than the word fails: "sh" fits "show", "shows" does not. An
// empty token would fit each plain word, but tokenize produces none.
bool wordMatches(std::string_view word, std::string_view token) {
    if (word == NUMBER)
        return number(token).has_value();
    return token.size() <= word.size() && word.substr(0, token.size()) == token;
}

} // namespace

ParsedCommand parseCommand(std::string_view line, bool privileged) {
    ParsedCommand result;
    const std::vector<Token> tokens = tokenize(line);
    if (tokens.empty())
        return result;

    std::vector<const Pattern*> candidates;
    for (const Pattern& pattern : patterns())
        if (privileged || !pattern.privilegedOnly)
            candidates.push_back(&pattern);

    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::string_view token = tokens[k].text;
        std::vector<std::string_view> words;
        // Collects distinct words, not patterns. "sh" fits two patterns but yields "show" once, so
        // it is not ambiguous, while "e" yields "enable" and "exit" and is.
        for (const Pattern* pattern : candidates)
            if (pattern->words.size() > k && wordMatches(pattern->words[k], token) &&
                std::find(words.begin(), words.end(), pattern->words[k]) == words.end())
                words.push_back(pattern->words[k]);
        if (std::find(words.begin(), words.end(), token) != words.end())
            words = {token}; // a word typed in full wins over longer ones it abbreviates
        // Also reached by a surplus word: in "show ip accounting checkpoint x" no pattern has a
        // fifth word, so the error column points at the x.
        if (words.empty()) {
            result.status = ParsedCommand::Status::Invalid;
            result.errorColumn = tokens[k].column;
            return result;
        }
        if (words.size() > 1) {
            result.status = ParsedCommand::Status::Ambiguous;
            return result;
        }
        // Keeps the patterns that share the chosen word, so the next word is compared only within
        // that command family.
        std::erase_if(candidates, [&](const Pattern* pattern) {
            return pattern->words.size() <= k || pattern->words[k] != words.front();
        });
    }

    // The survivors agree with all typed words but may be longer. "sh ip acc" leaves both show
    // commands and the length picks ShowAccounting; "sh ip" matches neither length and ends as
    // Incomplete.
    for (const Pattern* pattern : candidates) {
        if (pattern->words.size() != tokens.size())
            continue;
        result.status = ParsedCommand::Status::Ok;
        result.command = pattern->command;
        for (std::size_t k = 0; k < tokens.size(); ++k)
            if (pattern->words[k] == NUMBER)
                result.number = *number(tokens[k].text);
        return result;
    }
    result.status = ParsedCommand::Status::Incomplete;
    return result;
}

} // namespace sim
