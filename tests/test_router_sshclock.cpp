// The time limits of an SSH connection's steps (connect, key exchange, login, a send the router
// does not take) count monotonic time: a wall clock stepped an hour back or forward meanwhile
// neither stretches a step to an hour and 16 s nor ends it at once.

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/RouterConstants.h"
#include "router/SshChannel.h"
#include "tests/support/CoreApp.h"
#include "tests/support/SilentListeners.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPollHost.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::BlackHole;
using testsupport::FastClock;
using testsupport::MuteListener;
using testsupport::TempDir;
using testsupport::wholeSeconds;

namespace {

// An SSH server on 127.0.0.1 for one connection that goes through the key exchange and then
// stalls: it answers no login request, or it logs anyone in, opens the shell and never reads
// from it again, so the client's window is used up after some 32 KB.
class StalledSshServer {
public:
    enum class Stall { Login, Shell };

    explicit StalledSshServer(Stall stall) : m_stall(stall) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listenFd < 0 || m_stopFd < 0 ||
            ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listenFd, 4) != 0 ||
            ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &m_key) != SSH_OK)
            throw std::runtime_error("the stalled SSH server could not start");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StalledSshServer() {
        {
            // A libssh call blocked on the connection ends once it is shut down.
            std::lock_guard lock(m_mutex);
            if (m_fd >= 0)
                ::shutdown(m_fd, SHUT_RDWR);
            m_stopping = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
        ::close(m_listenFd);
        ::close(m_stopFd);
        ssh_key_free(m_key);
    }
    StalledSshServer(const StalledSshServer&) = delete;
    StalledSshServer& operator=(const StalledSshServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The stall has begun: the key exchange is done (and, for Shell, the shell is open).
    bool stalled() const { return m_stalled.load(); }

private:
    void serve() {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_fd = fd;
        }
        ssh_session session = ssh_new();
        ssh_bind bind = ssh_bind_new();
        // The bind takes the key it is given.
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(m_key));
        const bool accepted = ssh_bind_accept_fd(bind, session, fd) == SSH_OK;
        ssh_bind_free(bind);
        if (accepted && ssh_handle_key_exchange(session) == SSH_OK && m_stall == Stall::Shell)
            openShell(session);
        // Stalled: nothing is read or answered until the end.
        m_stalled = accepted;
        pollfd stop{m_stopFd, POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(m_mutex);
            m_fd = -1;
        }
        // Closes the descriptor, which the session owns once accepted.
        ssh_free(session);
        if (!accepted)
            ::close(fd);
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Any password logs in; the session channel, its pty and its shell are granted.
    static void openShell(ssh_session session) {
        bool authenticated = false;
        ssh_channel channel = nullptr;
        while (ssh_message message = ssh_message_get(session)) {
            const int type = ssh_message_type(message);
            const int subtype = ssh_message_subtype(message);
            bool replied = false;
            bool shell = false;
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
                replied = authenticated = ssh_message_auth_reply_success(message, 0) == SSH_OK;
            } else if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
            } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN &&
                       subtype == SSH_CHANNEL_SESSION && !channel) {
                channel = ssh_message_channel_request_open_reply_accept(message);
                replied = channel != nullptr;
            } else if (channel && type == SSH_REQUEST_CHANNEL &&
                       (subtype == SSH_CHANNEL_REQUEST_PTY ||
                        subtype == SSH_CHANNEL_REQUEST_SHELL)) {
                replied = ssh_message_channel_request_reply_success(message) == SSH_OK;
                shell = subtype == SSH_CHANNEL_REQUEST_SHELL;
            }
            if (!replied)
                ssh_message_reply_default(message);
            ssh_message_free(message);
            if (shell)
                return;
        }
    }
#pragma GCC diagnostic pop

    Stall m_stall;
    int m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::uint16_t m_port = 0;
    ssh_key m_key = nullptr;
    std::mutex m_mutex; // m_fd, m_stopping
    int m_fd = -1;
    bool m_stopping = false;
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};

struct WallStep {
    const char* name;
    long seconds;
};
constexpr WallStep WALL_STEPS[] = {{"wall clock back 1 h", -3600},
                                   {"wall clock forward 1 h", 3600}};

// A tick of the fast clock is a second: long enough for a key exchange and a login on loopback
// to take well under 16 of them on a busy machine.
constexpr int TICK_MILLIS = 20;
// Ticks after which a step still waiting is taken to be stretched by the step.
constexpr long GUARD_TICKS = 60;

class SshSteps : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("SSH_AUTH_SOCK");
        platform::clearQuitRequest();
        login.user = "admin";
        login.password = "secret";
        login.knownHostsFile = dir.file("known_hosts");
        login.userKnownHostsFile = dir.file("user_known_hosts");
    }

    static std::string router(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    QCoreApplication& app = testsupport::coreApp();
    TempDir dir;
    SshLogin login;
};

TEST_F(SshSteps, ConnectKeyExchangeAndLoginEndAfter16MonotonicSecondsWhateverTheWallClockDoes) {
    BlackHole hole;
    MuteListener mute;
    struct Case {
        const char* step;
        std::uint16_t port;
        std::string connectError;
        std::string sshError;
    };
    for (const WallStep& wallStep : WALL_STEPS) {
        // A connection of its own for each login: the server takes one.
        StalledSshServer noLogin(StalledSshServer::Stall::Login);
        const Case cases[] = {
            {"connect", hole.port,
             router(hole.port) + " :Error Connect Socket Port " + std::to_string(hole.port), ""},
            {"key exchange", mute.port, "",
             router(mute.port) + " :SSH key exchange timed out after 16 s"},
            {"login", noLogin.port(), "",
             router(noLogin.port()) + " :SSH login as admin timed out after 16 s"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.step) + ", " + wallStep.name);
            const bool isLogin = c.port == noLogin.port();
            SshChannel channel;
            FastClock clock(TICK_MILLIS);
            // The login's wait begins once the key exchange is done.
            long stalledAt = isLogin ? 0 : 1;
            bool guarded = false;
            clock.onTick([&](long tick) {
                if (stalledAt == 0 && noLogin.stalled())
                    stalledAt = tick;
                if (stalledAt != 0 && tick == stalledAt + 3)
                    clock.clock().stepWall(wallStep.seconds);
                if (tick == stalledAt + GUARD_TICKS) {
                    guarded = true;
                    channel.abort();
                }
            });
            const platform::MonotonicTime before = clock.clock().monotonicNow();
            const SshChannel::Outcome outcome =
                channel.open("127.0.0.1", c.port, "admin", router(c.port), login);
            const long waited = wholeSeconds(clock.clock().monotonicNow() - before);
            EXPECT_FALSE(guarded) << "still waiting after " << GUARD_TICKS << " s";
            EXPECT_FALSE(outcome.connected);
            EXPECT_GE(waited, ANSWER_TIMEOUT_SECONDS);
            EXPECT_LE(waited, stalledAt + ANSWER_TIMEOUT_SECONDS + 1);
            EXPECT_EQ(outcome.connectError, c.connectError);
            EXPECT_EQ(outcome.sshError, c.sshError);
        }
    }
}

// A router that takes no more input ends a send after 16 s without progress, by monotonic time.
TEST_F(SshSteps, SendThatTheRouterDoesNotTakeEndsAfter16MonotonicSecondsWhateverTheWallClockDoes) {
    const std::string command(1024 * 1024, 'x');
    for (const WallStep& step : WALL_STEPS) {
        SCOPED_TRACE(step.name);
        StalledSshServer server(StalledSshServer::Stall::Shell);
        SshChannel channel;
        FastClock clock(TICK_MILLIS);
        const SshChannel::Outcome outcome =
            channel.open("127.0.0.1", server.port(), "admin", router(server.port()), login);
        ASSERT_TRUE(outcome.connected) << outcome.connectError << outcome.sshError;
        const long sendAt = clock.ticks();
        bool guarded = false;
        clock.onTick([&](long tick) {
            if (tick == sendAt + 3)
                clock.clock().stepWall(step.seconds);
            if (tick == sendAt + GUARD_TICKS) {
                guarded = true;
                channel.abort();
            }
        });
        const platform::MonotonicTime before = clock.clock().monotonicNow();
        EXPECT_FALSE(channel.sendAll(command, ANSWER_TIMEOUT_SECONDS));
        const long waited = wholeSeconds(clock.clock().monotonicNow() - before);
        EXPECT_FALSE(guarded) << "still waiting after " << GUARD_TICKS << " s";
        EXPECT_TRUE(channel.isOpen()) << "the send ended by its time-out, not by a failure";
        EXPECT_GE(waited, ANSWER_TIMEOUT_SECONDS);
        EXPECT_LE(waited, ANSWER_TIMEOUT_SECONDS + 1);
        clock.onTick({});
        channel.abort();
    }
}

} // namespace
