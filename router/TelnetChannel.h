#pragma once
// The router connection and the wait for an answer: one CMySocket at a time, what the router
// sent since the current wait began, and sendAndWait, which plays one command and dispatches
// events until the router's answer has come, answering its pager on the way, or until it falls
// silent. The socket tells this object by its signals; nothing needs a window.

#include "router/CMySocket.h"

#include <QObject>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TelnetChannel : public QObject {
    Q_OBJECT
public:
    TelnetChannel();
    ~TelnetChannel() override;
    TelnetChannel(const TelnetChannel&) = delete;
    TelnetChannel& operator=(const TelnetChannel&) = delete;

    // A new socket in m_socket, wired to this channel; the one before, if any, is destroyed.
    CMySocket& newSocket();

    // A new socket, created and connected to `routerIp` (see RouterAddress). On failure the
    // socket stays in m_socket and `error` is the log line that says so, unless a stop ended the
    // connect (then it is empty).
    bool connectRouter(const std::string& routerIp, std::string& error);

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
    // channel too. UI thread.
    void requestStop();
    bool stopRequested() const { return m_stopped; }
    void clearStop() { m_stopped = false; }

    std::unique_ptr<CMySocket> m_socket;
    // What the router sent since the current wait began (see setCapture and TRANSCRIPT_LIMIT).
    std::string m_transcript;

Q_SIGNALS:
    // The socket's latest read has been taken; it brought `bytes`.
    void dataTaken(std::size_t bytes);
    // The router closed the connection, and the socket has been destroyed.
    void socketClosed();

private:
    void onSocketData();
    void onSocketClosed();

    std::function<void(std::string_view)> m_capture;
    bool m_waiting = false;         // a sendAndWait runs
    std::time_t m_lastOutputAt = 0; // of the running wait: its send or the latest output
    bool m_stopped = false;
};
