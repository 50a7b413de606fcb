#include "router/RouterAddress.h"

#include "platform/Trim.h"
#include "router/RouterConstants.h"
#include "router/RouterLinks.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace {

std::optional<std::uint16_t> portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "23x" yields 23 but fails the
    // end check. 65536 still fits an unsigned, hence the range test before the narrowing cast.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The transport whose "name://" begins `text` (in any letter case), if any.
const RouterScheme* schemeOf(std::string_view text) {
    for (const RouterScheme& scheme : routerSchemes()) {
        const std::size_t n = scheme.name.size();
        if (text.size() < n + 3 || text.substr(n, 3) != "://")
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == scheme.name[i];
        if (same)
            return &scheme;
    }
    return nullptr;
}

} // namespace

RouterAddress parseRouterAddress(const std::string& text) {
    std::string_view address = platform::trimWhite(text);
    const RouterScheme* scheme = schemeOf(address);
    std::string_view user;
    if (scheme) {
        address.remove_prefix(scheme->name.size() + 3);
        // The host part holds no '@', an IPv6 address included: the last one ends the user.
        if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
            user = address.substr(0, at);
            address.remove_prefix(at + 1);
        }
    }
    std::string_view host = address;
    std::string_view port;
    bool portGiven = false;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close != std::string_view::npos) {
            host = address.substr(1, close - 1);
            if (close + 1 < address.size() && address[close + 1] == ':') {
                port = address.substr(close + 2);
                portGiven = true;
            }
        }
    } else if (const std::size_t colon = address.find(':');
               colon != std::string_view::npos &&
               address.find(':', colon + 1) == std::string_view::npos) {
        // One colon separates a port; more than one make a bare IPv6 address.
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        portGiven = true;
    }
    RouterAddress result;
    if (scheme)
        result.scheme = std::string(scheme->name);
    result.user = std::string(user);
    result.host = std::string(host);
    if (portGiven) {
        result.portText = std::string(port);
        result.port = portNumber(port);
    } else {
        const std::uint16_t port = scheme ? scheme->defaultPort : ROUTER_DEFAULT_PORT;
        result.portText = std::to_string(port);
        result.port = port;
    }
    return result;
}

std::string shownAddress(const RouterAddress& address) {
    // Only an IPv6 host holds a colon; the brackets keep its last group apart from the port.
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.portText;
}
