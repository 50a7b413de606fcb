#pragma once
// One connection to the router, whatever carries it: a class per transport (CMySocket for
// telnet, SshChannel for SSH), chosen in one place from the address's scheme (RouterLinks.h).
// A link lives on the thread that made it and works inside that thread's event loop, so it
// serves the poll on the UI thread and the router test on a worker thread alike: connecting and
// sending pump that loop while they wait, and what the router sends arrives there.

#include "router/RouterAddress.h"
#include "router/RouterConstants.h"
#include "router/SshLogin.h"

#include <QObject>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a transport may need besides the address.
struct RouterLinkOptions {
    // The router address as the setting holds it: the telnet lines name the router by it.
    std::string written;
    // The longest wait for the connection to be made.
    int connectTimeoutSeconds = ANSWER_TIMEOUT_SECONDS;
    // The credentials and known-hosts files of ssh:// addresses.
    SshLogin sshLogin;
};

// How an open went.
struct RouterLinkOpened {
    bool connected = false;
    // For the on-screen list: no connection was made (" :Error Connect Socket Port 23"). Empty
    // after a stop, and when `failure` says what went wrong.
    std::string connectError;
    // Why no connection was made, in a few words ("Connection refused"), for the router test.
    std::string reason;
    // For the log file as well: a step after the connect failed (a refused host key, a failed
    // login, a step that timed out).
    std::string failure;
    // For the log file: what was noticed on the way (a host key seen for the first time).
    std::string notice;
    // For the log file, once while they stay the same: what stands in the way of every
    // connection (a known-hosts file not used). Meaningful only when `standingNotesRead`.
    std::vector<std::string> standingNotes;
    bool standingNotesRead = false;
};

class RouterLink : public QObject {
    Q_OBJECT
public:
    RouterLink() = default;
    ~RouterLink() override;
    RouterLink(const RouterLink&) = delete;
    RouterLink& operator=(const RouterLink&) = delete;

    // Connects to `address` (and logs in, where the transport does that itself). A handler run
    // while it waits may destroy this object: the caller checks before it touches it again.
    virtual RouterLinkOpened open(const RouterAddress& address,
                                  const RouterLinkOptions& options) = 0;
    // Hands every byte to the connection, pumping events while it cannot take them. False when
    // the connection is gone or nothing moved for `timeoutSeconds`.
    virtual bool sendAll(std::string_view data, int timeoutSeconds) = 0;
    // Ends a connect or send under way and drops the connection without a word to the router.
    // The object stays usable for the call that waits in it.
    virtual void abort() = 0;
    // Ends the connection in good order.
    virtual void close() = 0;
    // The transport logs in by itself (SSH): no router password is typed on its line.
    virtual bool logsInItself() const { return false; }

    // Bytes the router sent that nobody has taken yet, zero bytes dropped.
    std::string m_receivedText;

Q_SIGNALS:
    // A read has been appended to m_receivedText.
    void dataReceived();
    // The router closed the connection; the handler may destroy this object.
    void closed();
    // `bytes` the router sent beside its screen (SSH's standard error) were taken and dropped.
    void standardErrorDrained(std::size_t bytes);
};
