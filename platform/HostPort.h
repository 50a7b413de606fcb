#pragma once
// A router address as the operator writes it: "host", "host:port", "[v6]" or "[v6]:port".

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct HostPort {
    std::string host;
    std::uint16_t port;
};

// `defaultPort` when the text names none. A bare address with more than one ':' is taken as an
// IPv6 address without a port. std::nullopt for an empty host or a port outside 1..65535.
std::optional<HostPort> parseHostPort(const std::string& text, std::uint16_t defaultPort);

} // namespace platform
