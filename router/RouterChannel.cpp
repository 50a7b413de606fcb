#include "router/RouterChannel.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/RouterAddress.h"
#include "router/RouterConstants.h"
#include "router/RouterLinks.h"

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

RouterChannel::RouterChannel() = default;

RouterChannel::~RouterChannel() = default;

void RouterChannel::onSocketData() {
    if (!connected())
        return;
    std::string chunk = std::exchange(m_link->m_receivedText, std::string());
    m_transcript += chunk;
    if (m_waiting) {
        m_lastOutputAt = platform::Clock::current().monotonicNow();
        if (m_capture)
            m_capture(chunk);
    }
    Q_EMIT dataTaken(chunk.size());
}

void RouterChannel::onSocketClosed() {
    m_link.reset();
    Q_EMIT socketClosed();
}

void RouterChannel::setCapture(std::function<void(std::string_view)> capture) {
    m_capture = std::move(capture);
}

void RouterChannel::closeRouterSocket() {
    if (!m_link)
        return;
    m_link->close();
    m_link.reset();
}

void RouterChannel::requestStop() {
    m_stopped = true;
    // Aborting ends a connect or a send that is pumping events. The object stays: the call
    // that waits still holds it, and the next poll replaces it.
    if (m_link)
        m_link->abort();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->wakeUp();
}

void RouterChannel::sendToRouter(std::string_view text) {
    if (m_link)
        m_link->sendAll(text, ANSWER_TIMEOUT_SECONDS);
}

void RouterChannel::logOpened(const RouterLinkOpened& opened) {
    if (!m_sshLog)
        return;
    // A file that stays as it is would fill the log with the same line at every poll.
    for (const std::string& note : opened.standingNotes)
        if (std::find(m_standingNotesShown.begin(), m_standingNotesShown.end(), note) ==
            m_standingNotesShown.end())
            m_sshLog(note);
    for (const std::string* line : {&opened.notice, &opened.failure})
        if (!line->empty())
            m_sshLog(*line);
}

bool RouterChannel::connectRouter(const std::string& routerIp, std::string& error) {
    error.clear();
    closeRouterSocket();
    const RouterAddress address = parseRouterAddress(routerIp);
    m_link = makeRouterLink(address);
    connect(m_link.get(), &RouterLink::dataReceived, this, &RouterChannel::onSocketData);
    connect(m_link.get(), &RouterLink::closed, this, &RouterChannel::onSocketClosed);
    connect(m_link.get(), &RouterLink::standardErrorDrained, this,
            &RouterChannel::standardErrorDrained);
    if (m_stopped)
        return false;
    RouterLinkOptions options;
    options.written = routerIp;
    options.sshLogin = m_sshLogin;
    RouterLink* const link = m_link.get();
    const RouterLinkOpened opened = link->open(address, options);
    // A handler run while it waited may have destroyed the link.
    if (m_stopped || m_link.get() != link)
        return false;
    error = opened.connectError;
    logOpened(opened);
    if (opened.standingNotesRead)
        m_standingNotesShown = opened.standingNotes;
    return opened.connected;
}

bool RouterChannel::sendAndWait(const std::string& command, const std::string& answer,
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
