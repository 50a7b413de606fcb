/*
 * Splits one queued line into the text fields of an AccountingRecord, or rejects it whole.
 * parseQueuedLine checks the timestamp escape first, then moves a view along the line field by
 * field, copying each piece out. Only the characters of a field are checked, not its value, so
 * numbers of any length pass without overflow.
 */
#include "loader/RecordParser.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr std::size_t MIN_LINE_LENGTH = 21;
constexpr std::string_view ESCAPE_PATTERN = "{ts '0000-00-00 00:00:00'}";

// A queued line never holds CR or LF, so they are not white space here.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAddressChar(char c) {
    return isDigit(c) || c == '.';
}

// Each '0' in the pattern stands for any digit and the rest must match exactly, so month 99 passes
// here.
bool startsWithEscape(std::string_view line) {
    if (line.size() < ESCAPE_PATTERN.size())
        return false;
    for (std::size_t i = 0; i < ESCAPE_PATTERN.size(); ++i) {
        const char want = ESCAPE_PATTERN[i];
        if (want == '0' ? !isDigit(line[i]) : line[i] != want)
            return false;
    }
    return true;
}

std::string_view skipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.substr(i);
}

template <typename Pred> std::size_t spanOf(std::string_view s, Pred accept) {
    std::size_t i = 0;
    while (i < s.size() && accept(s[i]))
        ++i;
    return i;
}

// One field that must be followed by something: false when it is empty or ends the line.
template <typename Pred>
bool takeInnerField(std::string_view& rest, std::string& field, Pred accept) {
    const std::size_t n = spanOf(rest, accept);
    if (n == 0 || n == rest.size())
        return false;
    field.assign(rest.substr(0, n));
    rest = skipBlanks(rest.substr(n));
    return true;
}

} // namespace

std::optional<AccountingRecord> parseQueuedLine(const std::string& line) {
    if (line.size() < MIN_LINE_LENGTH || line.find('{') == std::string::npos)
        return std::nullopt;
    const std::string_view text(line);
    if (!startsWithEscape(text))
        return std::nullopt;

    AccountingRecord record;
    record.timestamp.assign(text.substr(0, ESCAPE_PATTERN.size()));
    std::string_view rest = skipBlanks(text.substr(ESCAPE_PATTERN.size()));

    if (!takeInnerField(rest, record.source, isAddressChar) ||
        !takeInnerField(rest, record.destination, isAddressChar) ||
        !takeInnerField(rest, record.packets, isDigit))
        return std::nullopt;

    // The byte count may end the line, so takeInnerField, which refuses that, does not fit.
    // Whatever follows the digits is ignored.
    const std::size_t n = spanOf(rest, isDigit);
    if (n == 0)
        return std::nullopt;
    record.bytes.assign(rest.substr(0, n));
    return record;
}
