/*
 * Both trims share one helper that returns a view into the caller's text, so nothing is copied.
 */
#include "platform/Trim.h"

namespace platform {
namespace {

std::string_view trimmedOf(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    // A kept character exists here, so the second search succeeds: " ab " gives substr(1, 2 - 1 +
    // 1).
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

} // namespace

std::string_view trimWhite(std::string_view text) {
    return trimmedOf(text, WHITE_SPACE);
}

std::string_view trimBlanks(std::string_view text) {
    return trimmedOf(text, BLANKS);
}

} // namespace platform
