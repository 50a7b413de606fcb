/*
 * The cut comes before control bytes are made visible, so the text loggedMessage() returns can be
 * longer than the prefix and its length note.
 */
#include "platform/LoggedValue.h"

#include "platform/VisibleText.h"

namespace platform {

std::string loggedValue(std::string_view text, std::uint64_t length) {
    if (length <= LOGGED_PREFIX && text.size() <= LOGGED_PREFIX)
        return std::string(text);
    return std::string(text.substr(0, LOGGED_PREFIX)) + "... (" + std::to_string(length) +
           " characters)";
}

std::string loggedMessage(std::string_view text) {
    return visibleText(loggedValue(text));
}

} // namespace platform
