/*
 * Opens TCP listening sockets that can be reached from this machine alone. parseListenAddress
 * splits text into host and port without judging the host; listenOnLoopback passes host and port
 * through loopbackAddress before it creates a socket, so a refused host never gets as far as bind.
 * Failures return an empty optional and fill the error text if the caller gave one.
 */
#include "tools/simulator/LoopbackAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace sim {

// Takes numeric addresses and the one name "localhost", which always means 127.0.0.1. No name
// lookup takes place, so a resolver cannot turn a name into an outside address.
std::optional<LoopbackAddress> loopbackAddress(const std::string& host, uint16_t port,
                                               std::string* error) {
    LoopbackAddress result;
    const std::string literal = host == "localhost" ? "127.0.0.1" : host;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) == 127) {
            auto* in = reinterpret_cast<sockaddr_in*>(&result.address);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr = v4;
            result.length = sizeof(sockaddr_in);
            return result;
        }
    } else if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            in6->sin6_addr = v6;
            result.length = sizeof(sockaddr_in6);
            return result;
        }
    }
    // Reached by valid addresses outside loopback and by text that is no address, an empty host
    // included.
    if (error)
        *error = "refusing to listen on \"" + host + "\": only loopback addresses are allowed";
    return std::nullopt;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string* error) {
    auto fail = [&] {
        if (error)
            *error = "bad listen address \"" + std::string(text) + "\" (expected HOST:PORT)";
        return std::nullopt;
    };
    ListenAddress result;
    std::string_view port;
    // In "[::1]:0" the "]:" is found at 4, so the host is the three characters from 1, "::1", and
    // the port text starts at 6.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return fail();
        result.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        // The last colon separates the port, so "::1:80" without brackets is read as host "::1"
        // and port 80.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return fail();
        result.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The limit is tested before the cast to 16 bits, where 65536 would turn into 0 and ask for
    // any free port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return fail();
    result.port = static_cast<uint16_t>(value);
    return result;
}

// On success the caller owns the descriptor and has to close it. It is non-blocking, so accept
// returns at once when no client is waiting.
std::optional<LoopbackListener> listenOnLoopback(const std::string& host, uint16_t port,
                                                 std::string* error) {
    const auto address = loopbackAddress(host, port, error);
    if (!address)
        return std::nullopt;
    const int fd =
        ::socket(address->address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Lets a restarted program bind the same port while connections of the previous run are still
    // in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(fd, 16) != 0) {
        // The message is built before close, which may overwrite errno.
        if (error)
            *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
                     std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    // With port 0 the kernel picks the port during bind, so the real number has to be read back
    // from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    LoopbackListener listener;
    listener.fd = fd;
    listener.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return listener;
}

} // namespace sim
