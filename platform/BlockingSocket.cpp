/*
 * Gives a non-blocking TCP socket blocking calls with a time limit. Each call turns its timeout
 * into one steady-clock deadline, tries the system call, and sleeps in poll only when the kernel
 * reports that it would have to wait. Connecting resolves the host on a separate thread, then
 * tries the addresses in turn until one yields a connected descriptor. Sending and receiving need
 * that descriptor and fail at once without it.
 */
#include "platform/BlockingSocket.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds left, rounded down and never negative, because poll takes a negative timeout
// as no limit. With 0.9 ms left the result is 0, which makes poll check once without sleeping.
int remainingMillis(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when it passed first or poll failed.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
    // A signal can interrupt poll early; each retry recomputes the time left, so interruptions
    // don't extend the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMillis(deadline));
        // Error and hang-up events count as ready too; the caller's next socket call finds out
        // which it was.
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};

// Linux takes the unspecified address (0.0.0.0, ::) for the local host; a router is never there.
bool isUnspecified(const Address& a) {
    if (a.family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr.s_addr == INADDR_ANY;
    if (a.family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr);
    // A family other than IPv4 or IPv6 is reported as unspecified, so connect() skips it.
    return true;
}

// The system resolver may take many seconds for a name (10 s against a DNS server that never
// answers), so it runs on a thread of its own that is left behind when the deadline passes.
std::optional<std::vector<Address>> resolve(const std::string& host, std::uint16_t port,
                                            SteadyClock::time_point deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<Address> addresses;
    };
    // Owned jointly by the caller and the thread: after a timeout the caller returns while the
    // thread may still write here. Host and port are copied into the thread for the same reason.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* found = nullptr;
            std::vector<Address> addresses;
            if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
                for (const addrinfo* a = found; a; a = a->ai_next) {
                    if (a->ai_addrlen > sizeof(sockaddr_storage))
                        continue;
                    Address address;
                    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
                    address.length = a->ai_addrlen;
                    address.family = a->ai_family;
                    addresses.push_back(address);
                }
                ::freeaddrinfo(found);
            }
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so there is no lookup to wait for.
        return std::nullopt;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a lookup that finished before the wait began. A
    // failed lookup also finishes, with an empty list, so connect() then has nothing to try.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
        return std::nullopt;
    return std::move(lookup->addresses);
}

UniqueFd connectOne(const Address& a, SteadyClock::time_point deadline) {
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0)
        return fd;
    // The connection attempt goes on in the background in both cases, so it is awaited rather than
    // started again.
    if (errno != EINPROGRESS && errno != EINTR)
        return {};
    if (!waitFor(fd.get(), POLLOUT, deadline))
        return {};
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return {};
    return fd;
}

} // namespace

bool BlockingSocket::connect(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds timeout) {
    // Drops the previous connection first, so a failed call leaves the object unconnected.
    m_fd.reset();
    const auto deadline = SteadyClock::now() + timeout;
    const auto addresses = resolve(host, port, deadline);
    if (!addresses)
        return false;
    for (const Address& a : *addresses) {
        if (m_fd || remainingMillis(deadline) == 0)
            break;
        if (!isUnspecified(a))
            m_fd = connectOne(a, deadline);
    }
    return static_cast<bool>(m_fd);
}

bool BlockingSocket::sendAll(std::string_view data, std::chrono::milliseconds timeout) {
    if (!m_fd)
        return false;
    const auto deadline = SteadyClock::now() + timeout;
    while (!data.empty()) {
        // MSG_NOSIGNAL: a router that already hung up must not end the program with SIGPIPE.
        const ssize_t n = ::send(m_fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only part: of 10 bytes with 4 accepted, the next pass sends the
            // remaining 6.
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(m_fd.get(), POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

std::string BlockingSocket::receiveOnce(std::size_t maxBytes, std::chrono::milliseconds timeout) {
    if (!m_fd || maxBytes == 0)
        return {};
    const auto deadline = SteadyClock::now() + timeout;
    std::string buffer(maxBytes, '\0');
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        // Zero bytes means the peer closed, which gives the same empty string as an error or
        // timeout.
        if (n >= 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_fd.get(), POLLIN, deadline))
            continue;
        return {};
    }
}

} // namespace platform
