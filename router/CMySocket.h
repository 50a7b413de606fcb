#pragma once
// The router connection over telnet: a plain TCP byte stream (no option negotiation), which
// collects what the router sends in m_receivedText and says so by its signals.

#include "platform/StreamSocket.h"
#include "router/RouterLink.h"

#include <string>
#include <string_view>

class CMySocket : public RouterLink {
    Q_OBJECT
public:
    CMySocket();
    ~CMySocket() override;

    // Creates the socket and connects it to the address's host and port. On failure the
    // list's line names the router as `options.written` does.
    RouterLinkOpened open(const RouterAddress& address, const RouterLinkOptions& options) override;
    bool sendAll(std::string_view data, int timeoutSeconds) override;
    // Shuts the connection down and closes it; either ends a connect or send that waits.
    void abort() override;
    void close() override;

    // One read of at most RECEIVE_CHUNK bytes, appended to m_receivedText without its zero
    // bytes; then dataReceived. The error code is not examined.
    void OnReceive(int errorCode);
    // Emits closed, whose handler may destroy this object: nothing of it is used after.
    void OnClose(int errorCode);

    const platform::StreamSocket& stream() const { return m_socket; }

private:
    platform::StreamSocket m_socket;
};
