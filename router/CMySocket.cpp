#include "router/CMySocket.h"

#include "router/RouterConstants.h"

#include <QPointer>
#include <algorithm>
#include <array>
#include <cstring>

CMySocket::CMySocket() {
    connect(&m_socket, &platform::StreamSocket::readyRead, this, [this] { OnReceive(0); });
    connect(&m_socket, &platform::StreamSocket::peerClosed, this, [this] { OnClose(0); });
}

CMySocket::~CMySocket() = default;

RouterLinkOpened CMySocket::open(const RouterAddress& address, const RouterLinkOptions& options) {
    RouterLinkOpened opened;
    if (!m_socket.create()) {
        opened.connectError = options.written + " :Error Create Socket";
        opened.reason = std::strerror(m_socket.lastError());
        return opened;
    }
    QPointer<CMySocket> self(this);
    bool connected = address.port && m_socket.connectTo(address.host, *address.port);
    // A handler run while the connect pumps events may destroy this object.
    connected = connected && m_socket.waitForConnected(options.connectTimeoutSeconds);
    if (!self)
        return {};
    opened.connected = connected;
    if (!connected) {
        opened.connectError = options.written + " :Error Connect Socket Port " + address.portText;
        opened.reason = address.port ? std::strerror(m_socket.lastError()) : "no such port";
    }
    return opened;
}

bool CMySocket::sendAll(std::string_view data, int timeoutSeconds) {
    return m_socket.sendAll(data, timeoutSeconds);
}

void CMySocket::abort() {
    m_socket.shutdownBoth();
    m_socket.close();
}

void CMySocket::close() {
    abort();
}

void CMySocket::OnReceive(int) {
    std::array<char, RECEIVE_CHUNK> buffer;
    const long n = m_socket.receive(buffer.data(), buffer.size());
    if (n <= 0)
        return;
    // Zero bytes are dropped, not taken as the end of the chunk: telnet pads a bare CR with
    // one, and cutting the chunk there would lose the table rows behind it.
    const auto end = std::remove(buffer.begin(), buffer.begin() + n, '\0');
    m_receivedText.append(buffer.begin(), end);
    Q_EMIT dataReceived();
}

void CMySocket::OnClose(int) {
    Q_EMIT closed();
}
