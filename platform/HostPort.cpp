/*
 * Splits address text into host and port without any name lookup, answering malformed input with
 * std::nullopt. Brackets are tried first, then a single colon; other text is all host and gets the
 * default port.
 */
#include "platform/HostPort.h"

namespace platform {
namespace {

std::optional<std::uint16_t> parsePort(const std::string& digits) {
    // At most five digits keep the value at or below 99999, so it cannot overflow: "00080" gives
    // 80, "000080" is refused.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<HostPort> parseHostPort(const std::string& text, std::uint16_t defaultPort) {
    std::string host = text;
    std::uint16_t port = defaultPort;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // For "[::1]:502", close is 4, so the host is "::1" and rest is ":502".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            const auto p = parsePort(rest.substr(1));
            if (!p)
                return std::nullopt;
            port = *p;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        // "host:" leaves no digits, which parsePort refuses; it does not fall back to the default
        // port.
        const auto p = parsePort(text.substr(colon + 1));
        if (!p)
            return std::nullopt;
        port = *p;
    }
    if (host.empty())
        return std::nullopt;
    return HostPort{host, port};
}

} // namespace platform
