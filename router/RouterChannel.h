#pragma once
// The router connection and the wait for an answer: one RouterLink at a time, of the transport
// the address names (telnet or SSH), what the router sent since the current wait began, and
// sendAndWait, which plays one command and dispatches events until the router's answer has come,
// answering its pager on the way, or until it falls silent. The link tells this object by its
// signals; nothing needs a window, and nothing here knows which transport it talks over.

#include "platform/Clock.h"
#include "router/RouterLink.h"
#include "router/SshLogin.h"

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RouterChannel : public QObject {
    Q_OBJECT
public:
    RouterChannel();
    ~RouterChannel() override;
    RouterChannel(const RouterChannel&) = delete;
    RouterChannel& operator=(const RouterChannel&) = delete;

    // A new link, of the transport `routerIp` names (see RouterAddress), connected to it; the
    // one before, if any, is destroyed. On failure the link stays until the next connect or
    // close, and `error` is the list line that says so, unless a stop ended the connect (then
    // it is empty). What a transport has to say beyond that (SSH: a refused or a new host key,
    // a failed login) goes to the SSH log, and `error` is then empty.
    bool connectRouter(const std::string& routerIp, std::string& error);
    // The current link, connected or left by a failed connect; none once closed.
    RouterLink* link() const { return m_link.get(); }

    // The credentials and known-hosts files of ssh:// addresses.
    void setSshLogin(SshLogin login) { m_sshLogin = std::move(login); }
    const SshLogin& sshLogin() const { return m_sshLogin; }
    // Where the SSH lines go (the log file as well as the list).
    void setSshLog(std::function<void(const std::string&)> log) { m_sshLog = std::move(log); }

    // Sends `command` and waits until the router's output contains `answer` (true, `out`, when
    // given, = all received since the send), answering each new `pagerPrompt` with one space,
    // or until the time-out (16 s without output since the send, or an hour after it), a quit
    // request or a stop (false, `out` empty). False at once without a connection or once
    // stopped.
    bool sendAndWait(const std::string& command, const std::string& answer,
                     const std::string& pagerPrompt, std::string* out);

    // Router output that arrives while a wait runs goes to `capture` as well (a poll's capture,
    // which then holds every byte: the transcript keeps only what the searches have not passed).
    // An empty function ends it.
    void setCapture(std::function<void(std::string_view)> capture);

    // Shuts down, closes and destroys the connection, if any.
    void closeRouterSocket();

    // The running wait, connect or send ends within the current pass of the event loop, and
    // every later one fails at once, until clearStop. A wait that saw the quit request stops the
    // channel too. On the channel's own thread.
    void requestStop();
    bool stopRequested() const { return m_stopped; }
    void clearStop() { m_stopped = false; }

    // What the router sent since the current wait began (see setCapture and TRANSCRIPT_LIMIT).
    const std::string& transcript() const { return m_transcript; }

Q_SIGNALS:
    // The link's latest read has been taken; it brought `bytes`.
    void dataTaken(std::size_t bytes);
    // The router closed the connection, and the link has been destroyed.
    void socketClosed();
    // An SSH connection's standard error brought `bytes`, taken and dropped (see SshChannel).
    void standardErrorDrained(std::size_t bytes);

private:
    void onSocketData();
    void onSocketClosed();
    // The lines of an open that go to the SSH log.
    void logOpened(const RouterLinkOpened& opened);
    bool connected() const { return static_cast<bool>(m_link); }
    void sendToRouter(std::string_view text);

    std::string m_transcript;
    std::unique_ptr<RouterLink> m_link;
    std::function<void(std::string_view)> m_capture;
    SshLogin m_sshLogin;
    std::function<void(const std::string&)> m_sshLog;
    // The standing notes of the latest connection: each is logged once while it lasts.
    std::vector<std::string> m_standingNotesShown;
    bool m_waiting = false;                 // a sendAndWait runs
    platform::MonotonicTime m_lastOutputAt; // of the running wait: its send or the latest output
    bool m_stopped = false;
};
