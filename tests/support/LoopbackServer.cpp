/*
 * Accepts a single TCP client on the loopback address and runs the session supplied by the test
 * against it. One thread waits for the client, starts a second that collects the incoming bytes,
 * then runs the session, which sends and waits through Peer. m_mutex guards the received text and
 * the state flags, and m_changed is notified after they change. Destruction joins both threads, so
 * it lasts until the session returns.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

LoopbackServer::LoopbackServer(Session session, std::chrono::milliseconds readDelay)
    : m_readDelay(readDelay) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind() picks a free one and getsockname() writes it back for m_port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int pipeFds[2];
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listenFd, 1) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, session = std::move(session)] { serve(session); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Nobody reads this byte, so the pipe stays readable and wakes the poll() of both threads.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, "x", 1);
    // m_thread goes first because it is the one that assigns m_reader. The descriptors are closed
    // only after both have ended.
    if (m_thread.joinable())
        m_thread.join();
    if (m_reader.joinable())
        m_reader.join();
    for (int fd : {m_connFd, m_listenFd, m_wakeRead, m_wakeWrite}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void LoopbackServer::serve(Session session) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // Stopping wins over a client that is already waiting: the session is not run and
    // m_sessionDone stays false.
    if (fds[1].revents != 0)
        return;
    m_connFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_connFd < 0)
        return;
    m_reader = std::thread([this] { readAll(); });
    Peer peer(*this);
    session(peer);
    {
        std::lock_guard lock(m_mutex);
        m_sessionDone = true;
    }
    m_changed.notify_all();
}

void LoopbackServer::readAll() {
    {
        // Until the delay is over, the client's data piles up in the socket buffers. Waiting on
        // m_stopping lets destruction cut the delay short.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, m_readDelay, [this] { return m_stopping; });
    }
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{m_connFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        const ssize_t n = ::recv(m_connFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(n));
        }
        m_changed.notify_all();
    }
    {
        // Reached by every way out of the loop, errors and stopping included, so waiters need not
        // sit out their limit.
        std::lock_guard lock(m_mutex);
        m_clientClosed = true;
    }
    m_changed.notify_all();
}

std::string LoopbackServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool LoopbackServer::waitClientClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_clientClosed; });
}

bool LoopbackServer::waitSessionDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_sessionDone; });
}

bool LoopbackServer::Peer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        // send() may take only part: 4 of 10 bytes leaves 6 for the next turn.
        const ssize_t n = ::send(m_server.m_connFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool LoopbackServer::Peer::waitUntil(const std::function<bool(const std::string&)>& predicate,
                                     std::chrono::milliseconds limit) {
    std::unique_lock lock(m_server.m_mutex);
    // A closed client or a stop also ends the wait, so the predicate is asked once more for the
    // result. It runs with m_mutex held.
    m_server.m_changed.wait_for(lock, limit, [&] {
        return predicate(m_server.m_received) || m_server.m_clientClosed || m_server.m_stopping;
    });
    return predicate(m_server.m_received);
}

bool LoopbackServer::Peer::waitFor(std::string_view text, std::chrono::milliseconds limit) {
    return waitUntil(
        [text](const std::string& received) { return received.find(text) != std::string::npos; },
        limit);
}

// Only the sending side ends: the client sees the end of the data, while readAll() goes on
// receiving.
void LoopbackServer::Peer::close() {
    ::shutdown(m_server.m_connFd, SHUT_WR);
}

} // namespace testsupport
