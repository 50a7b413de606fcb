#pragma once
// The router address setting: a dotted IPv4 address or host name, optionally followed by
// ":port" ("[v6address]:port" for IPv6); port 23 otherwise, over telnet. A scheme in front names
// another transport (RouterLinks.h): "ssh://[user@]host[:port]" a router reached over SSH, port
// 22 unless given.

#include <cstdint>
#include <optional>
#include <string>

struct RouterAddress {
    std::string host;
    // The port as written (for the log lines); "23" when none was given.
    std::string portText;
    // None when portText is not a port number (1..65535): connecting then fails.
    std::optional<std::uint16_t> port;
    // The transport: "telnet" unless the address begins with another's "scheme://".
    std::string scheme = "telnet";
    // Of the "scheme://user@host" form; empty when the address names none.
    std::string user;
};

// "host:port" ("[v6]:port"), as the SSH log lines name the router.
std::string shownAddress(const RouterAddress& address);

RouterAddress parseRouterAddress(const std::string& text);
