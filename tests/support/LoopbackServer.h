#pragma once
// A one-connection TCP server on 127.0.0.1 that a test scripts byte by byte: what goes out,
// when it waits for the client, when it closes. Everything the client sends is collected.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class LoopbackServer {
public:
    class Peer {
    public:
        bool send(std::string_view bytes);
        // Waits until `predicate(everything received so far)` holds; false after `limit` or
        // once the client has closed without it holding.
        bool waitUntil(const std::function<bool(const std::string&)>& predicate,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
        bool waitFor(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
        // The router's side ends the connection (FIN).
        void close();

    private:
        friend class LoopbackServer;
        explicit Peer(LoopbackServer& server) : m_server(server) {}
        LoopbackServer& m_server;
    };
    using Session = std::function<void(Peer&)>;

    // Listens at once; accepts one connection and runs `session` for it on a thread of its own.
    // Nothing the client sends is read during the first `readDelay`: its sends then fill the
    // buffers and have to wait.
    explicit LoopbackServer(Session session,
                            std::chrono::milliseconds readDelay = std::chrono::milliseconds(0));
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string received() const;
    // Waits until the client has closed its end, so that received() is complete.
    bool waitClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The session has returned.
    bool waitSessionDone(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void serve(Session session);
    void readAll();

    int m_listenFd = -1;
    int m_connFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    std::chrono::milliseconds m_readDelay;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_received;
    bool m_clientClosed = false;
    bool m_sessionDone = false;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread m_reader;
};

} // namespace testsupport
