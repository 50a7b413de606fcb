#include "router/TelnetChannel.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/RouterAddress.h"
#include "router/RouterConstants.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Where the next search for `needle` must start so that an occurrence split across two chunks
// is still found, without scanning again what has been searched already.
std::size_t resumeFrom(std::size_t searchedUpTo, std::size_t needleLength) {
    return searchedUpTo >= needleLength ? searchedUpTo - needleLength + 1 : 0;
}

} // namespace

TelnetChannel::TelnetChannel() = default;

TelnetChannel::~TelnetChannel() = default;

CMySocket& TelnetChannel::newSocket() {
    m_ssh.reset();
    m_socket = std::make_unique<CMySocket>();
    connect(m_socket.get(), &CMySocket::dataReceived, this, &TelnetChannel::onSocketData);
    connect(m_socket.get(), &CMySocket::closed, this, &TelnetChannel::onSocketClosed);
    return *m_socket;
}

void TelnetChannel::onSocketData() {
    if (!connected())
        return;
    std::string chunk =
        std::exchange(m_socket ? m_socket->m_receivedText : m_ssh->m_receivedText, std::string());
    m_transcript += chunk;
    if (m_waiting) {
        m_lastOutputAt = platform::Clock::current().monotonicNow();
        if (m_capture)
            m_capture(chunk);
    }
    Q_EMIT dataTaken(chunk.size());
}

void TelnetChannel::onSocketClosed() {
    m_socket.reset();
    m_ssh.reset();
    Q_EMIT socketClosed();
}

void TelnetChannel::setCapture(std::function<void(std::string_view)> capture) {
    m_capture = std::move(capture);
}

void TelnetChannel::closeRouterSocket() {
    if (m_ssh) {
        m_ssh->close();
        m_ssh.reset();
    }
    if (!m_socket)
        return;
    m_socket->shutdownBoth();
    m_socket->close();
    m_socket.reset();
}

void TelnetChannel::requestStop() {
    m_stopped = true;
    // Closing ends a connect or a send that is pumping events. The object stays: the call that
    // waits still holds it, and the next poll replaces it.
    if (m_socket) {
        m_socket->shutdownBoth();
        m_socket->close();
    }
    if (m_ssh)
        m_ssh->abort();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void TelnetChannel::sendToRouter(std::string_view text) {
    if (m_socket)
        m_socket->sendAll(text, ANSWER_TIMEOUT_SECONDS);
    else if (m_ssh)
        m_ssh->sendAll(text, ANSWER_TIMEOUT_SECONDS);
}

bool TelnetChannel::connectSsh(const std::string& routerIp, std::string& error) {
    const RouterAddress address = parseRouterAddress(routerIp);
    m_socket.reset();
    m_ssh = std::make_unique<SshChannel>();
    connect(m_ssh.get(), &SshChannel::dataReceived, this, &TelnetChannel::onSocketData);
    connect(m_ssh.get(), &SshChannel::closed, this, &TelnetChannel::onSocketClosed);
    connect(m_ssh.get(), &SshChannel::standardErrorDrained, this,
            &TelnetChannel::standardErrorDrained);
    if (m_stopped)
        return false;
    const std::string router = shownAddress(address);
    if (address.host.empty() || !address.port) {
        error = router + " :Error Connect Socket Port " + address.portText;
        return false;
    }
    SshChannel* const ssh = m_ssh.get();
    const SshChannel::Outcome outcome =
        ssh->open(address.host, *address.port,
                  address.user.empty() ? m_sshLogin.user : address.user, router, m_sshLogin);
    // A handler run while it waited may have destroyed the channel.
    if (m_stopped || m_ssh.get() != ssh)
        return false;
    error = outcome.connectError;
    // A file that stays as it is would fill the log with the same line at every poll.
    for (const std::string& note : outcome.fileNotes)
        if (m_sshLog && std::find(m_fileNotesShown.begin(), m_fileNotesShown.end(), note) ==
                            m_fileNotesShown.end())
            m_sshLog(note);
    if (outcome.filesRead)
        m_fileNotesShown = outcome.fileNotes;
    for (const std::string* line : {&outcome.notice, &outcome.sshError})
        if (!line->empty() && m_sshLog)
            m_sshLog(*line);
    return outcome.connected;
}

bool TelnetChannel::connectRouter(const std::string& routerIp, std::string& error) {
    error.clear();
    const RouterAddress address = parseRouterAddress(routerIp);
    if (address.ssh)
        return connectSsh(routerIp, error);
    newSocket();
    if (m_stopped)
        return false;
    if (!m_socket->create()) {
        error = routerIp + " :Error Create Socket";
        return false;
    }
    bool connected = address.port && m_socket->connectTo(address.host, *address.port);
    // The socket may be destroyed by a handler while the connect pumps events.
    connected = connected && m_socket->waitForConnected(ANSWER_TIMEOUT_SECONDS) && m_socket;
    if (m_stopped)
        return false;
    if (!connected)
        error = routerIp + " :Error Connect Socket Port " + address.portText;
    return connected;
}

bool TelnetChannel::sendAndWait(const std::string& command, const std::string& answer,
                                const std::string& prompt, std::string* out) {
    if (out)
        out->clear();
    m_transcript.clear();
    if (!connected() || m_stopped)
        return false;
    // Output counts for the capture only while a wait runs: a banner that came in before the
    // first command is dropped with the transcript, as is anything after the last answer.
    m_waiting = true;
    const auto endWait = [this](bool result) {
        m_waiting = false;
        return result;
    };
    // A send the kernel cannot take at once pumps events; its outcome does not matter, the wait
    // ends by the answer or the time-out either way.
    sendToRouter(command);
    // The time-out counts from the command or from the router's latest output, whichever came
    // later: a big table printed slowly must not be cut off while it is still coming (the router
    // has cleared it), yet a router that falls silent ends the wait as before. Both count
    // monotonic time: a step of the wall clock must neither stretch a wait nor end it.
    const platform::MonotonicTime sentAt = platform::Clock::current().monotonicNow();
    m_lastOutputAt = sentAt;

    // Both searches go on from where the last one stopped: the transcript only grows during a
    // wait, and searching it whole on every pass would make a long capture quadratic.
    std::size_t answerFrom = 0;
    std::size_t pagerFrom = 0;

    const auto answered = [&] {
        const bool found = m_transcript.find(answer, answerFrom) != std::string::npos;
        answerFrom = resumeFrom(m_transcript.size(), answer.size());
        return found;
    };
    // One space for each new occurrence of the prompt; a prompt seen once is never answered
    // again.
    const auto answerPager = [&] {
        if (prompt.empty())
            return;
        for (std::size_t hit; (hit = m_transcript.find(prompt, pagerFrom)) != std::string::npos;) {
            pagerFrom = hit + prompt.size();
            sendToRouter(" ");
        }
        pagerFrom = std::max(pagerFrom, resumeFrom(m_transcript.size(), prompt.size()));
    };

    for (;;) {
        // Router output that came in with the tick (or the stop) that ends the wait still
        // counts: the answer is looked for first.
        if (answered()) {
            if (out)
                *out = m_transcript;
            return endWait(true);
        }
        if (m_stopped)
            return endWait(false);
        const platform::MonotonicTime now = platform::Clock::current().monotonicNow();
        if (now - m_lastOutputAt >= std::chrono::seconds(ANSWER_TIMEOUT_SECONDS) ||
            now - sentAt >= std::chrono::seconds(LONGEST_WAIT_SECONDS))
            return endWait(false);
        answerPager();
        // What both searches have passed is dropped: in a poll the capture holds every byte
        // already, and a big table must not be kept twice while it comes in; elsewhere only a
        // transcript past its limit is cut, so that a router printing without end cannot fill
        // the memory.
        if (m_capture || m_transcript.size() > TRANSCRIPT_LIMIT) {
            const std::size_t passed =
                prompt.empty() ? answerFrom : std::min(answerFrom, pagerFrom);
            m_transcript.erase(0, passed);
            answerFrom -= passed;
            pagerFrom -= std::min(pagerFrom, passed);
        }
        // Blocks until the next event: router output, the one-second tick, anything.
        if (!platform::pumpEvents()) {
            m_stopped = true;
            return endWait(false);
        }
    }
}
