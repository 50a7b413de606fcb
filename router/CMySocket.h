#pragma once
// The router connection: collects what the router sends and says so by its signals; whoever owns
// it takes the text on dataReceived and may destroy it on closed.

#include "platform/StreamSocket.h"

#include <QObject>
#include <string>

class CMySocket : public platform::StreamSocket {
    Q_OBJECT
public:
    CMySocket();
    ~CMySocket() override;

    // One read of at most RECEIVE_CHUNK bytes, appended to m_receivedText without its zero
    // bytes; then dataReceived. The error code is not examined.
    void OnReceive(int errorCode);
    // Emits closed, whose handler may destroy this object: nothing of it is used after.
    void OnClose(int errorCode);

    std::string m_receivedText;

Q_SIGNALS:
    void dataReceived();
    void closed();
};
