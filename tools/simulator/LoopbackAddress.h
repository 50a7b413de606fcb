#pragma once
// The simulator listens on loopback only: the tests and the demo must never offer a fake router
// to the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace sim {

struct LoopbackAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A literal address in 127.0.0.0/8, "::1" or "localhost" (taken as 127.0.0.1 without asking a
// resolver); anything else is refused with a reason.
std::optional<LoopbackAddress> loopbackAddress(const std::string& host, uint16_t port,
                                               std::string* error);

struct ListenAddress {
    std::string host;
    uint16_t port = 0;
};

// A non-blocking socket listening on the loopback address `host`:`port` (0: any free port).
struct LoopbackListener {
    int fd = -1; // owned by the caller
    uint16_t port = 0;
};
std::optional<LoopbackListener> listenOnLoopback(const std::string& host, uint16_t port,
                                                 std::string* error);

// "127.0.0.1:2323", "[::1]:0" or "localhost:23".
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error);

} // namespace sim
