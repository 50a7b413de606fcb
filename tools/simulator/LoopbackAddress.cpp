#include "tools/simulator/LoopbackAddress.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>

namespace sim {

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
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return fail();
        result.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return fail();
        result.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return fail();
    result.port = static_cast<uint16_t>(value);
    return result;
}

} // namespace sim
