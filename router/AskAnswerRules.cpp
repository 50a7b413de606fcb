/*
 * Parses an ask/answer script into command and answer pairs. parseRules draws tokens alternately
 * as command and answer. Escapes are translated after splitting, so a CR written as backslash r
 * never separates tokens.
 */
#include "router/AskAnswerRules.h"

#include "router/RouterConstants.h"

#include <string_view>

namespace {

bool isSeparator(char c) {
    return c == ';' || c == '\r';
}

// Hands out the tokens of a script one at a time; runs of separators count as one, so no token
// is ever empty.
class Tokenizer {
public:
    // Tokens are views into this text, which must outlive them.
    explicit Tokenizer(std::string_view text) : m_text(text) {}

    std::optional<std::string_view> next() {
        while (m_pos < m_text.size() && isSeparator(m_text[m_pos]))
            ++m_pos;
        if (m_pos == m_text.size())
            return std::nullopt;
        const std::size_t begin = m_pos;
        while (m_pos < m_text.size() && !isSeparator(m_text[m_pos]))
            ++m_pos;
        return m_text.substr(begin, m_pos - begin);
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

std::string translateEscapes(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        // A backslash last in the token or before another character is copied unchanged.
        if (token[i] == '\\' && i + 1 < token.size() && token[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

std::unique_ptr<AskAnswerRules> parseRules(const std::string& text) {
    auto rules = std::make_unique<AskAnswerRules>();
    Tokenizer tokens(text);
    int i = 0;
    // After ten pairs the loop ends without drawing another token, so the rest of the script is
    // ignored and morePrompt stays unset.
    while (i < MAX_RULE_PAIRS) {
        const auto command = tokens.next();
        if (!command)
            break;
        const auto answer = tokens.next();
        if (!answer) {
            // For "a;b;c" this leaves one pair, a and b, with c as the prompt.
            rules->morePrompt = translateEscapes(*command);
            break;
        }
        rules->commands[i] = translateEscapes(*command);
        rules->answers[i] = translateEscapes(*answer);
        ++i;
    }
    rules->pairCount = i;
    return rules;
}

std::string pagerPromptOf(const AskAnswerRules* rules) {
    return rules && rules->morePrompt ? *rules->morePrompt : std::string(DEFAULT_MORE_PROMPT);
}
