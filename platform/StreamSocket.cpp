#include "platform/StreamSocket.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>

namespace platform {

// Shared by the socket and its lookup thread, so that a socket destroyed during a slow lookup
// leaves the thread something valid to write its result into.
struct StreamSocket::Lookup {
    UniqueFd done; // eventfd, readable once the result is in
    std::mutex mutex;
    std::vector<Address> addresses;
    int error = 0;
};

namespace {

// The unspecified address would connect to the local host on Linux; a router address of
// 0.0.0.0 (the setting's default) means nothing has been configured.
bool isUnspecified(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    return false;
}

// getaddrinfo's failures have no errno; these stand in for them.
int lookupErrno(int rc) {
    switch (rc) {
    case EAI_SYSTEM:
        return errno;
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        return EHOSTUNREACH;
    }
}

} // namespace

int StreamSocket::resolve(const std::string& host, std::uint16_t port, int flags,
                          std::vector<Address>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0)
        return rc;
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        found.push_back(address);
    }
    ::freeaddrinfo(result);
    return 0;
}

StreamSocket::StreamSocket(QObject* parent) : QObject(parent) {}

StreamSocket::~StreamSocket() {
    dropNotifiers();
    // The fd closes with m_fd; a running lookup keeps its own share of m_lookup.
}

void StreamSocket::dropNotifiers() {
    // Disabling unregisters them from the dispatcher at once, so nothing fires for a descriptor
    // that is about to close (or be reused).
    for (auto* notifier : {&m_readNotifier, &m_writeNotifier, &m_lookupNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->reset();
        }
    }
}

bool StreamSocket::create() {
    close();
    m_state = State::Unconnected;
    return openDescriptor(AF_INET);
}

bool StreamSocket::openDescriptor(int family) {
    dropNotifiers();
    m_fd.reset(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd) {
        m_lastError = errno;
        return false;
    }
    m_family = family;
    return true;
}

bool StreamSocket::connectTo(const std::string& host, std::uint16_t port) {
    if (!m_fd || m_state != State::Unconnected) {
        m_lastError = m_fd ? EISCONN : EBADF;
        return false;
    }
    if (host.empty()) {
        fail(EHOSTUNREACH);
        return false;
    }
    std::vector<Address> addresses;
    const int rc = resolve(host, port, AI_NUMERICHOST, addresses);
    if (rc == 0) {
        takeAddresses(std::move(addresses), 0);
        return m_state != State::Failed;
    }
    if (rc != EAI_NONAME) {
        fail(lookupErrno(rc));
        return false;
    }

    // A host name: the system resolver may take seconds (a DNS server that does not answer),
    // so it runs on a thread of its own while the UI thread goes on dispatching events.
    auto shared = std::make_shared<Lookup>();
    shared->done.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!shared->done) {
        fail(errno);
        return false;
    }
    m_lookup = shared;
    m_lookupNotifier = std::make_unique<QSocketNotifier>(shared->done.get(), QSocketNotifier::Read);
    connect(m_lookupNotifier.get(), &QSocketNotifier::activated, this, &StreamSocket::onLookupDone);
    m_state = State::Resolving;
    try {
        std::thread([shared, host, port] {
            std::vector<Address> found;
            const int code = resolve(host, port, 0, found);
            {
                std::lock_guard lock(shared->mutex);
                shared->addresses = std::move(found);
                shared->error = code == 0 ? 0 : lookupErrno(code);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(shared->done.get(), &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        m_lookup.reset();
        fail(EAGAIN);
        return false;
    }
    return true;
}

void StreamSocket::onLookupDone() {
    if (!m_lookup)
        return;
    m_lookupNotifier->setEnabled(false);
    std::vector<Address> addresses;
    int error = 0;
    {
        std::lock_guard lock(m_lookup->mutex);
        addresses = std::move(m_lookup->addresses);
        error = m_lookup->error;
    }
    m_lookup.reset();
    takeAddresses(std::move(addresses), error);
}

void StreamSocket::takeAddresses(std::vector<Address> addresses, int error) {
    m_addresses.clear();
    m_nextAddress = 0;
    for (const Address& a : addresses) {
        if (isUnspecified(a.storage))
            error = EADDRNOTAVAIL;
        else
            m_addresses.push_back(a);
    }
    if (m_addresses.empty()) {
        fail(error ? error : EHOSTUNREACH);
        return;
    }
    startNextAddress();
}

bool StreamSocket::startNextAddress() {
    while (m_nextAddress < m_addresses.size()) {
        const Address& address = m_addresses[m_nextAddress++];
        // A descriptor whose connect failed is not reused: its state is unspecified.
        if (m_state == State::Connecting || address.storage.ss_family != m_family) {
            if (!openDescriptor(address.storage.ss_family)) {
                fail(m_lastError);
                return false;
            }
        }
        m_state = State::Connecting;
        const int rc = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                                 address.length);
        if (rc == 0) {
            becomeConnected();
            return true;
        }
        if (errno == EINPROGRESS) {
            m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Write);
            connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                    &StreamSocket::onWritable);
            return true;
        }
        m_lastError = errno;
    }
    fail(m_lastError);
    return false;
}

void StreamSocket::onWritable() {
    if (m_state == State::Connecting) {
        m_writeNotifier->setEnabled(false);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0) {
            becomeConnected();
        } else {
            m_lastError = error;
            startNextAddress();
        }
        return;
    }
    // Writability is a level: once seen, stop listening until the next send runs short.
    m_writable = true;
    m_writeNotifier->setEnabled(false);
}

void StreamSocket::becomeConnected() {
    m_state = State::Connected;
    m_addresses.clear();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &StreamSocket::onReadable);
}

void StreamSocket::fail(int error) {
    m_lastError = error;
    m_state = State::Failed;
    m_addresses.clear();
    m_lookup.reset();
    dropNotifiers();
    // A connect still in progress would go on sending SYNs for minutes.
    m_fd.reset();
}

void StreamSocket::onReadable() {
    QPointer<StreamSocket> self(this);
    // While the owner's read takes a full buffer more is likely waiting: its next read event
    // follows at once instead of after another pass of the event loop, which would cost more
    // than the read itself. The bound leaves other events their turn during a long table.
    for (int i = 0; i < READS_PER_NOTIFICATION; ++i) {
        m_lastRead = ReadResult::None;
        Q_EMIT readyRead();
        if (!self)
            return;
        if (m_lastRead == ReadResult::End) {
            // The notifier goes quiet, so that an owner that keeps the socket is not told
            // again and again. (An owner that closed the socket in its handler has none.)
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            Q_EMIT peerClosed();
            return;
        }
        if (m_lastRead != ReadResult::Full)
            return;
    }
}

bool StreamSocket::waitForConnected(int timeoutSeconds) {
    const MonotonicTime started = Clock::current().monotonicNow();
    QPointer<StreamSocket> self(this);
    // The deadline is only looked at when some event wakes the loop.
    QTimer wake;
    wake.start(1000);
    while (m_state == State::Resolving || m_state == State::Connecting) {
        if (monotonicSince(started) >= std::chrono::seconds(timeoutSeconds)) {
            fail(ETIMEDOUT);
            break;
        }
        const bool go = pumpEvents();
        if (!self)
            return false;
        if (!go) {
            fail(EINTR);
            break;
        }
    }
    return m_state == State::Connected;
}

bool StreamSocket::sendAll(std::string_view data, int timeoutSeconds) {
    QPointer<StreamSocket> self(this);
    MonotonicTime lastProgress = Clock::current().monotonicNow();
    std::unique_ptr<QTimer> wake;
    while (!data.empty()) {
        if (!m_fd || m_state != State::Connected) {
            m_lastError = ENOTCONN;
            return false;
        }
        const ssize_t n = ::send(m_fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            lastProgress = Clock::current().monotonicNow();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return false;
        }
        // The kernel's buffer is full: wait for room, reading and dispatching meanwhile so
        // that a router blocked on its own output cannot deadlock with us.
        if (!m_writeNotifier || m_writeNotifier->socket() != m_fd.get()) {
            m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Write);
            connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                    &StreamSocket::onWritable);
        }
        if (!wake) {
            wake = std::make_unique<QTimer>();
            wake->start(1000);
        }
        m_writable = false;
        m_writeNotifier->setEnabled(true);
        while (!m_writable) {
            if (monotonicSince(lastProgress) >= std::chrono::seconds(timeoutSeconds)) {
                m_lastError = ETIMEDOUT;
                m_writeNotifier->setEnabled(false);
                return false;
            }
            const bool go = pumpEvents();
            if (!self)
                return false;
            if (!go || !m_fd || !m_writeNotifier) {
                m_lastError = go ? ENOTCONN : EINTR;
                if (m_writeNotifier)
                    m_writeNotifier->setEnabled(false);
                return false;
            }
        }
    }
    return true;
}

long StreamSocket::receive(char* buffer, std::size_t length) {
    if (!m_fd)
        return -1;
    ssize_t n;
    do {
        n = ::recv(m_fd.get(), buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_lastRead = static_cast<std::size_t>(n) == length ? ReadResult::Full : ReadResult::Part;
        // Acknowledged at once, not up to 40 ms later: a sender that waits for the ack before it
        // sends its last small piece (Nagle) would otherwise hold the end of a table back, and
        // that is time in which the router has cleared rows the program has not read yet. The
        // kernel drops the flag again by itself, so it is set after every read.
        const int on = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    } else if (n == 0) {
        m_lastRead = ReadResult::End;
    } else {
        m_lastError = errno;
        // A reset ends the connection like an orderly close.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_lastRead = ReadResult::End;
    }
    return static_cast<long>(n);
}

void StreamSocket::shutdownBoth() {
    if (m_fd)
        ::shutdown(m_fd.get(), SHUT_RDWR);
}

void StreamSocket::close() {
    dropNotifiers();
    m_lookup.reset();
    m_addresses.clear();
    m_fd.reset();
    if (m_state != State::Failed)
        m_state = State::Unconnected;
}

} // namespace platform
