#pragma once
// Outside values in a log line: a connection string, a statement, a router's or a driver's text
// can be megabytes long, and the log shows only their beginning and their length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t LOGGED_PREFIX = 1000;

// `text` when it is short; else its first LOGGED_PREFIX characters, "..." and the length:
// "... (5242880 characters)". `length` may exceed text.size() for a line that was never held
// whole.
std::string loggedValue(std::string_view text, std::uint64_t length);
inline std::string loggedValue(std::string_view text) {
    return loggedValue(text, text.size());
}
// A driver's or a resolver's message: its beginning as above, with control bytes in their visible
// form, so that a message holding line breaks stays one log record.
std::string loggedMessage(std::string_view text);

} // namespace platform
