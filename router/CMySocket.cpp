#include "router/CMySocket.h"

#include "router/RouterConstants.h"

#include <algorithm>
#include <array>

CMySocket::CMySocket() {
    connect(this, &StreamSocket::readyRead, this, [this] { OnReceive(0); });
    connect(this, &StreamSocket::peerClosed, this, [this] { OnClose(0); });
}

CMySocket::~CMySocket() = default;

void CMySocket::OnReceive(int) {
    std::array<char, RECEIVE_CHUNK> buffer;
    const long n = receive(buffer.data(), buffer.size());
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
