#include "router/CMySocket.h"

#include "platform/Notifications.h"
#include "router/RouterConstants.h"

#include <array>
#include <cstring>

CMySocket::CMySocket() {
    connect(this, &StreamSocket::readyRead, this, [this] { OnReceive(0); });
    connect(this, &StreamSocket::peerClosed, this, [this] { OnClose(0); });
}

CMySocket::~CMySocket() = default;

void CMySocket::OnReceive(int) {
    std::array<char, RECEIVE_CHUNK + 1> buffer;
    const long n = receive(buffer.data(), RECEIVE_CHUNK);
    if (n <= 0)
        return;
    buffer[static_cast<std::size_t>(n)] = '\0';
    // The chunk is taken as a C string: a zero byte ends it.
    m_receivedText.append(buffer.data(), ::strlen(buffer.data()));
    if (m_ownerWindow)
        platform::sendMessage(m_ownerWindow, platform::WM_SOCKETDATA);
}

void CMySocket::OnClose(int) {
    if (m_ownerWindow)
        platform::sendMessage(m_ownerWindow, platform::WM_SOCKETCLOSED);
}
