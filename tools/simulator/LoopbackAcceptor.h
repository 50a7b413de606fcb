#pragma once
// What the telnet and the SSH front have in common: a loopback listener, a thread that accepts,
// a thread for each connection, and a stop that wakes every one of them. Each front keeps only its
// protocol, i.e. what becomes of an accepted socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class LoopbackAcceptor {
public:
    // Called on the accepting thread for each socket (the first connection is 1): the work that
    // serves it on a thread of its own, or none when the socket has been dealt with already.
    using Accepted = std::function<std::function<void()>(int fd, int connection)>;
    enum class Sockets { Blocking, NonBlocking };

    LoopbackAcceptor(Sockets sockets, Accepted accepted);
    ~LoopbackAcceptor(); // stops
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    // Listens and accepts; false with a reason for a non-loopback address or a port in use.
    bool start(const std::string& host, uint16_t port, std::string* error);
    // Accepts no more, then runs `interrupt` (for connections that do not watch stopFd()) and
    // waits for every connection's work to end.
    void stop(const std::function<void()>& interrupt = {});
    bool running() const { return m_running; }
    // The port listened on (kept after a stop).
    uint16_t port() const { return m_port; }
    // Readable once a stop has begun; valid while running.
    int stopFd() const { return m_stopFd; }
    // Connections accepted so far, over every start.
    int connections() const { return m_connections.load(); }

private:
    void acceptLoop();
    void reapFinished();

    const Sockets m_sockets;
    const Accepted m_accepted;
    int m_listenFd = -1;
    int m_stopFd = -1;
    uint16_t m_port = 0;
    bool m_running = false;
    std::thread m_acceptThread;
    std::atomic<int> m_connections{0};

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_workersMutex;
    std::list<Worker> m_workers;
};

} // namespace sim
