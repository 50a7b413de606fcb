#pragma once
// The router connection over SSH: a TCP connection made as the telnet one is, then libssh in
// non-blocking mode on it (key exchange, host key check, login, a vt100 pty and a shell), its
// socket watched by the UI thread's event dispatcher, so that the window stays live and every
// step keeps its time limit. Once the shell runs it behaves as CMySocket does: what the router
// sends collects in m_receivedText, and dataReceived and closed say so.

#include "platform/StreamSocket.h"
#include "router/RouterLink.h"
#include "router/SshHandles.h"
#include "router/SshLogin.h"

#include <libssh/callbacks.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SshChannel : public RouterLink {
    Q_OBJECT
public:
    SshChannel();
    ~SshChannel() override;
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    struct Outcome {
        bool connected = false;
        // For the on-screen list: the TCP connection failed (the telnet line's form).
        std::string connectError;
        // For the log file as well: a refused host key, a failed login, a step that timed out.
        std::string sshError;
        // For the log file: a host key seen for the first time and stored.
        std::string notice;
        // For the log file, once while they last: a known-hosts file not used, or not read
        // whole.
        std::vector<std::string> fileNotes;
        // The known-hosts files were looked at (fileNotes tells all there is to say of them).
        bool filesRead = false;
    };

    // Connects to `host`:`port` and opens the shell; each step ends unfinished after
    // ANSWER_TIMEOUT_SECONDS. `router` names the router in the log lines. A handler run while it
    // waits may destroy this object: the caller checks before it touches it again.
    Outcome open(const std::string& host, std::uint16_t port, const std::string& user,
                 const std::string& router, const SshLogin& login);
    // The same for an ssh:// address, with the login's user unless the address names one.
    RouterLinkOpened open(const RouterAddress& address, const RouterLinkOptions& options) override;
    bool logsInItself() const override { return true; }

    bool isOpen() const { return m_shellOpen; }

    // Hands every byte to the session; pumps events while it cannot take them. False when the
    // connection is gone or nothing moved for `timeoutSeconds`.
    bool sendAll(std::string_view data, int timeoutSeconds) override;

    // Ends a connect or send under way and closes the connection without a word to the router.
    void abort() override;
    // Says goodbye to the router and closes.
    void close() override;

private:
    enum class Step { Done, Failed, TimedOut, Stopped };
    // Calls `step` until it stops saying "again", pumping events between the calls.
    Step drive(const std::function<int()>& step, int again);
    void watch(int fd);
    void unwatch();
    void dropNotifiers();
    // True when the connection has just been found gone; closed follows on a pass of its own.
    bool noticeLostSocket();
    void onReadable();
    // Watches for the socket to take more only while libssh holds output it could not send.
    void watchOutput();
    void onWritable();
    void readChunk();
    // The shell's standard error is no part of its screen, yet libssh would keep all of it
    // until it is read, and widen the window for more whenever the screen is read: it is taken
    // from libssh as each packet comes, counted and dropped.
    static int onChannelData(ssh_session session, ssh_channel channel, void* data,
                             std::uint32_t length, int isStderr, void* self);
    // Emits standardErrorDrained for what was taken since the last time.
    void reportStandardError();
    void reportClosed();

    std::unique_ptr<platform::StreamSocket> m_tcp;
    // Registered with the channel, which holds its address: outlives the session.
    ssh_channel_callbacks_struct m_callbacks{};
    std::size_t m_standardErrorBytes = 0;
    SshSessionPtr m_session;
    SshChannelPtr m_channel;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    // Data libssh has already decrypted leaves no trace on the socket: it is read on a pass of
    // its own.
    QTimer m_more;
    static constexpr int READS_IN_A_ROW = 16;
    int m_readsInARow = 0;
    // Why the TCP connection was not made, for RouterLinkOpened.
    std::string m_reason;
    bool m_shellOpen = false;
    bool m_aborted = false;
    bool m_closedReported = false;
};
