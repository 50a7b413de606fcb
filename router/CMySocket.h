#pragma once
// The router connection: collects what the router sends and tells the owner window, which takes
// the text on WM_SOCKETDATA and destroys the socket on WM_SOCKETCLOSED.

#include "platform/StreamSocket.h"

#include <QObject>
#include <string>

class CMySocket : public platform::StreamSocket {
    Q_OBJECT
public:
    CMySocket();
    ~CMySocket() override;

    // One read of at most RECEIVE_CHUNK bytes, appended to m_receivedText without its zero
    // bytes; then WM_SOCKETDATA is sent. The error code is not examined.
    void OnReceive(int errorCode);
    // Sends WM_SOCKETCLOSED, whose handler destroys this object: nothing of it is used after.
    void OnClose(int errorCode);

    std::string m_receivedText;
    QObject* m_ownerWindow = nullptr;
};
