// The router test's socket: every call ends within its limit, whatever the peer does.

#include "platform/BlockingSocket.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using platform::BlockingSocket;
using platform::UniqueFd;
using namespace std::chrono_literals;

namespace {

// A loopback listener on a free port.
struct Listener {
    // The zeroed struct leaves sin_port at 0, so bind lets the kernel pick a free port and
    // getsockname reads the pick back. The order is fixed: before bind there is no port to read.
    explicit Listener(int backlog = 8) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    UniqueFd accept() { return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

    UniqueFd fd;
    std::uint16_t port = 0;
};

// Connecting to the returned port is refused, because the listener is destroyed on return.
std::uint16_t closedPort() {
    Listener l;
    return l.port; // closed when `l` goes
}

template <class F> std::chrono::milliseconds timed(F&& f) {
    // The steady clock does not jump when the system time is set, so the bounds checked by the
    // tests hold.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(BlockingSocket, ExchangesWithAPeer) {
    Listener l;
    BlockingSocket s;
    ASSERT_TRUE(s.connect("127.0.0.1", l.port, 2s));
    UniqueFd peer = l.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(s.sendAll("cisco\r", 1s));
    char got[16] = {};
    ASSERT_EQ(::recv(peer.get(), got, sizeof got, 0), 6);
    EXPECT_EQ(std::string(got, 6), "cisco\r");
    ASSERT_EQ(::send(peer.get(), "Password: ", 10, 0), 10);
    EXPECT_EQ(s.receiveOnce(1023, 2s), "Password: ");
}

TEST(BlockingSocket, ReceiveTakesAtMostTheLimit) {
    Listener l;
    BlockingSocket s;
    ASSERT_TRUE(s.connect("127.0.0.1", l.port, 2s));
    UniqueFd peer = l.accept();
    const std::string big(3000, 'x');
    ASSERT_EQ(::send(peer.get(), big.data(), big.size(), 0), ssize_t(big.size()));
    // Gives the 3000 bytes time to arrive, so that the limit of 1023 and not a partial delivery
    // decides the size.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.receiveOnce(1023, 1s).size(), 1023u);
}

TEST(BlockingSocket, RefusedConnectFailsAtOnce) {
    BlockingSocket s;
    const auto took = timed([&] { EXPECT_FALSE(s.connect("127.0.0.1", closedPort(), 5s)); });
    EXPECT_FALSE(s.isConnected());
    // Far below the 5 s limit: the refusal ended the call, not the time-out.
    EXPECT_LT(took, 1s);
}

TEST(BlockingSocket, UnspecifiedAddressIsNoRouter) {
    // Linux would connect 0.0.0.0 to the local host.
    Listener l;
    // The listener's port is open, so a false result comes from the address and not from a
    // refusal.
    BlockingSocket s;
    EXPECT_FALSE(s.connect("0.0.0.0", l.port, 1s));
}

TEST(BlockingSocket, ConnectGivesUpWhenNoAnswerComes) {
    // With its accept queue full, Linux drops further SYNs: the connect would wait for ever.
    Listener l(0);
    // The vector keeps the filling connections open while the queue must stay full; the first one
    // that fails shows that it is.
    std::vector<BlockingSocket> fillers(8);
    for (auto& f : fillers)
        if (!f.connect("127.0.0.1", l.port, 100ms))
            break;
    BlockingSocket s;
    // Starts as true, so the check below passes only if connect really returned false.
    bool connected = true;
    const auto took = timed([&] { connected = s.connect("127.0.0.1", l.port, 300ms); });
    EXPECT_FALSE(connected);
    // The lower bound shows that the call waited instead of failing at once; 50 ms are allowed for
    // rounding.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

TEST(BlockingSocket, ReceiveGivesUpOnASilentPeer) {
    Listener l;
    BlockingSocket s;
    ASSERT_TRUE(s.connect("127.0.0.1", l.port, 2s));
    UniqueFd peer = l.accept();
    // The marker differs from the expected empty text, so a call that returned nothing new would
    // show.
    std::string got = "unset";
    const auto took = timed([&] { got = s.receiveOnce(1023, 200ms); });
    EXPECT_EQ(got, "");
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2s);
}

TEST(BlockingSocket, ClosedPeerReceivesEmptyAndSendsFailWithoutSignal) {
    Listener l;
    BlockingSocket s;
    ASSERT_TRUE(s.connect("127.0.0.1", l.port, 2s));
    // The accepted descriptor is closed at once, so the client meets the end of the stream.
    l.accept().reset();
    EXPECT_EQ(s.receiveOnce(1023, 1s), "");
    // The first send may still be taken; the reset it provokes fails a later one (no SIGPIPE).
    bool failed = false;
    // Up to 20 tries with 10 ms between them leave time for the reset to come back.
    for (int i = 0; i < 20 && !failed; ++i) {
        failed = !s.sendAll("show ip accounting\r", 200ms);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(failed);
}

TEST(BlockingSocket, UnconnectedSocketDoesNothing) {
    BlockingSocket s;
    EXPECT_FALSE(s.sendAll("x", 100ms));
    EXPECT_EQ(s.receiveOnce(10, 100ms), "");
}

} // namespace
