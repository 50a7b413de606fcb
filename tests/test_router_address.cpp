// The router address forms the poll and the router test accept.

#include "router/RouterAddress.h"

#include <gtest/gtest.h>

namespace {

// A single colon splits host from port, while an address with several needs brackets to carry one:
// "fe80::1" stays whole and gets 23. The port text is kept as typed even when it gives no port, as
// with "65536" and "23x".
TEST(RouterAddress, Forms) {
    struct Case {
        const char* text;
        const char* host;
        const char* portText;
        int port; // 0: not a port
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", "23", 23},
        {"10.0.0.1:2323", "10.0.0.1", "2323", 2323},
        {" gw1.example ", "gw1.example", "23", 23},
        {"gw1:65535", "gw1", "65535", 65535},
        {"[::1]:2001", "::1", "2001", 2001},
        {"fe80::1", "fe80::1", "23", 23},
        {"gw1:", "gw1", "", 0},
        {"gw1:0", "gw1", "0", 0},
        {"gw1:65536", "gw1", "65536", 0},
        {"gw1:23x", "gw1", "23x", 0},
    };
    for (const Case& c : cases) {
        const RouterAddress a = parseRouterAddress(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.portText, c.portText) << c.text;
        // A missing port reads as 0, which is how the table marks text that is not a port.
        EXPECT_EQ(a.port.value_or(0), c.port) << c.text;
    }
}

} // namespace
