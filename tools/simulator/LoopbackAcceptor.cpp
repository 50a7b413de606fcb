/*
 * Accepts loopback connections on one thread and runs the work the callback returns for each on a
 * thread of its own. An eventfd is polled beside the listening socket, so a single write ends the
 * accept loop, and connections can watch the same descriptor. Stopping joins the acceptor first
 * and the workers next, and only then closes both descriptors; a later start makes new ones.
 */
#include "tools/simulator/LoopbackAcceptor.h"

#include "tools/simulator/LoopbackAddress.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

LoopbackAcceptor::LoopbackAcceptor(Sockets sockets, Accepted accepted)
    : m_sockets(sockets), m_accepted(std::move(accepted)) {}

LoopbackAcceptor::~LoopbackAcceptor() {
    stop();
}

bool LoopbackAcceptor::start(const std::string& host, uint16_t port, std::string* error) {
    if (m_running)
        return true;
    const auto listener = listenOnLoopback(host, port, error);
    if (!listener)
        return false;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        ::close(listener->fd);
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // The descriptors are set before the thread starts, since acceptLoop() reads them without a
    // lock.
    m_listenFd = listener->fd;
    m_port = listener->port;
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackAcceptor::stop(const std::function<void()>& interrupt) {
    if (!m_running)
        return;
    const uint64_t one = 1;
    // acceptLoop() polls the eventfd but does not read it, so it stays readable for every
    // connection that watches it too.
    [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
    // Once the acceptor is joined, no further worker can be added while the list is being emptied.
    m_acceptThread.join();
    if (interrupt)
        interrupt();
    {
        std::lock_guard lock(m_workersMutex);
        for (Worker& worker : m_workers)
            worker.thread.join();
        m_workers.clear();
    }
    ::close(m_listenFd);
    ::close(m_stopFd);
    m_listenFd = m_stopFd = -1;
    m_running = false;
}

void LoopbackAcceptor::acceptLoop() {
    const int flags = SOCK_CLOEXEC | (m_sockets == Sockets::NonBlocking ? SOCK_NONBLOCK : 0);
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, flags);
        if (fd < 0)
            continue;
        // The count rises even when no work comes back: if connections 1 and 2 are turned away,
        // the next is 3.
        std::function<void()> work = m_accepted(fd, ++m_connections);
        if (!work)
            continue;
        // Must come before the lock below, because reapFinished() takes the same non-recursive
        // mutex.
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_workersMutex);
        m_workers.push_back({std::thread([work = std::move(work), done] {
                                 work();
                                 done->store(true);
                             }),
                             done});
    }
}

// A connection's thread is joined soon after it ends, so that a long run does not collect them.
void LoopbackAcceptor::reapFinished() {
    std::lock_guard lock(m_workersMutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace sim
