#pragma once
// A TCP client socket that never blocks the UI thread: connecting (name lookup included) and
// sending pump the event loop while they wait, and read and close events arrive on the thread
// that owns the socket through a level-triggered read notifier, so readyRead recurs for as long
// as unread data remains.

#include "platform/UniqueFd.h"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

class QSocketNotifier;

namespace platform {

class StreamSocket : public QObject {
    Q_OBJECT
public:
    enum class State { Unconnected, Resolving, Connecting, Connected, Failed };

    explicit StreamSocket(QObject* parent = nullptr);
    // Closes the connection if it is open; no signal of this socket is delivered afterwards.
    ~StreamSocket() override;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Opens the (non-blocking) descriptor. False when the system refuses one; lastError() says
    // why.
    bool create();

    // Starts connecting to `host` (a dotted address or a host name) at `port`. Names are looked
    // up on a helper thread, since the system resolver may block for many seconds. Every address
    // the name has is tried in turn. The unspecified address (0.0.0.0, ::) is refused: Linux
    // would take it for the local host. False when the attempt failed at once.
    bool connectTo(const std::string& host, std::uint16_t port);

    // Pumps events until the connection is made (true) or has failed, `timeoutSeconds` have
    // passed on platform::Clock's monotonic clock, or a quit request is pending. A handler run
    // meanwhile may destroy the socket: the call then returns false without touching it.
    bool waitForConnected(int timeoutSeconds);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    // errno of the last failure.
    int lastError() const { return m_lastError; }
    // For a protocol library that drives a connection made here (a duplicate of it).
    int descriptor() const { return m_fd.get(); }

    // Hands every byte to the connection, resuming after partial sends. While the kernel takes
    // nothing it pumps events until the socket is writable again. False on an error, after
    // `timeoutSeconds` without progress, on a quit request, or when a handler destroyed the
    // socket meanwhile (which is then not touched). A broken connection raises no SIGPIPE.
    bool sendAll(std::string_view data, int timeoutSeconds);

    // One read of at most `length` bytes: the number read, 0 when the peer has closed, -1 on an
    // error or when nothing is waiting. Meant for readyRead handlers: a read inside one that
    // finds the end of the stream (or a reset) makes the socket emit peerClosed after it.
    long receive(char* buffer, std::size_t length);

    void shutdownBoth();
    // Releases the connection; the socket can be created again afterwards.
    void close();

Q_SIGNALS:
    // Data can be read: the handler reads once. Emitted again while data remains, right away
    // after a read that filled its buffer, otherwise on the next pass of the event loop.
    void readyRead();
    // The peer has closed the connection (or reset it); unread data was all delivered before.
    void peerClosed();

private:
    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };
    struct Lookup;
    enum class ReadResult { None, Part, Full, End };
    static constexpr int READS_PER_NOTIFICATION = 16;

    // getaddrinfo for stream sockets; 0 or its error code.
    static int resolve(const std::string& host, std::uint16_t port, int flags,
                       std::vector<Address>& found);
    bool openDescriptor(int family);
    bool startNextAddress();
    void takeAddresses(std::vector<Address> addresses, int error);
    void onLookupDone();
    void onWritable();
    void onReadable();
    void becomeConnected();
    void fail(int error);
    void dropNotifiers();

    UniqueFd m_fd;
    int m_family = 0;
    State m_state = State::Unconnected;
    int m_lastError = 0;
    bool m_writable = false;
    ReadResult m_lastRead = ReadResult::None;
    std::vector<Address> m_addresses;
    std::size_t m_nextAddress = 0;
    std::shared_ptr<Lookup> m_lookup;
    std::unique_ptr<QSocketNotifier> m_lookupNotifier;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
};

} // namespace platform
