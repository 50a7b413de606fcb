/*
 * Plays one short exchange with the router and turns it into text for the user. run() opens a
 * link, sends the password where the link does not log in itself, sends the command, pumps events
 * until a deadline or enough bytes, then cuts the answer to size. Meanwhile m_relay and m_link
 * point at its locals; requestStop() sets an atomic flag and posts an abort to the relay, so that
 * the link is aborted on the running thread. Once they are registered, every return goes through
 * finish, which withdraws both pointers before those locals die.
 */
#include "router/RouterTest.h"

#include "platform/EventPump.h"
#include "router/RouterAddress.h"
#include "router/RouterGreeting.h"
#include "router/RouterLinks.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr const char* SHOW_COMMAND = "show ip accounting\r";

// "2 s", "0.5 s".
std::string seconds(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    // Adding 1000 keeps the leading zeros of the fraction: 2050 ms gives "2." and "1050" without
    // its first digit, so "2.050", trimmed to "2.05". The remainder is not zero here, so the
    // trimming stops before the point.
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
    while (text.back() == '0')
        text.pop_back();
    return text + " s";
}

// What only the transport says about the open, one line each, CR LF between them: the files it
// left aside first, then the failed step or, without one, what it noticed.
std::string openLines(const RouterLinkOpened& opened) {
    std::string lines;
    const auto add = [&lines](const std::string& line) {
        if (!line.empty())
            lines += (lines.empty() ? "" : "\r\n") + line;
    };
    for (const std::string& note : opened.standingNotes)
        add(note);
    add(opened.failure.empty() ? opened.notice : opened.failure);
    return lines;
}

} // namespace

std::string addressNotUnderstood(const std::string& routerIp) {
    return "The address is not understood: " + routerIp;
}

std::string noConnection(const std::string& shownAddress, const std::string& reason) {
    return "No connection to " + shownAddress + ": " + reason;
}

std::string noAnswerWithin(std::chrono::milliseconds pause) {
    return "No answer within " + seconds(pause);
}

RouterTest::RouterTest(RouterTestRequest request) : m_request(std::move(request)) {}

RouterTest::~RouterTest() = default;

void RouterTest::requestStop() {
    // The flag goes up before the lock is taken: a run that has not registered its relay yet sees
    // it at its first check, and a registered one gets the posted call. Holding the lock keeps the
    // relay alive while the call is posted.
    m_stop = true;
    std::lock_guard lock(m_mutex);
    if (m_relay)
        QMetaObject::invokeMethod(
            m_relay, [this] { abortLink(); }, Qt::QueuedConnection);
}

void RouterTest::abortLink() {
    // No lock is needed: only the running thread writes m_link, and the queued call runs there.
    if (m_link)
        m_link->abort();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

RouterTestResult RouterTest::run() {
    RouterTestResult result;
    const RouterAddress address = parseRouterAddress(m_request.routerIp);
    if (address.host.empty() || !address.port) {
        result.shown = addressNotUnderstood(m_request.routerIp);
        return result;
    }
    const std::unique_ptr<RouterLink> link = makeRouterLink(address);
    QObject relay;
    {
        std::lock_guard lock(m_mutex);
        m_relay = &relay;
        m_link = link.get();
    }
    const auto stopped = [this] { return m_stop.load() || platform::quitRequested(); };
    const auto finish = [&](RouterTestResult r) {
        {
            std::lock_guard lock(m_mutex);
            m_relay = nullptr;
            m_link = nullptr;
        }
        // A stop wins over whatever was gathered, even a complete answer.
        if (stopped()) {
            r = RouterTestResult{};
            r.stopped = true;
        }
        return r;
    };
    if (stopped())
        return finish(result);

    bool closed = false;
    QObject::connect(link.get(), &RouterLink::closed, &relay, [&closed] { closed = true; });
    RouterLinkOptions options;
    options.written = m_request.routerIp;
    options.connectTimeoutSeconds = m_request.connectTimeoutSeconds;
    options.sshLogin = m_request.sshLogin;
    const RouterLinkOpened opened = link->open(address, options);
    const std::string said = openLines(opened);
    if (stopped())
        return finish(result);
    if (!opened.connected) {
        // The transport's own lines replace the general text; the reason is used only when there
        // are none.
        result.shown = said.empty() ? noConnection(shownAddress(address), opened.reason) : said;
        return finish(result);
    }
    // Over telnet the router prompts for the password first; neither send waits for it.
    if (!link->logsInItself())
        link->sendAll(m_request.routerPassword + "\r", m_request.connectTimeoutSeconds);
    link->sendAll(SHOW_COMMAND, m_request.connectTimeoutSeconds);

    // Real (monotonic) time, not platform::Clock's: it bounds how long the test keeps the user
    // waiting. The timer wakes the event wait at each of the two deadlines.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto waitUntil = [&](std::chrono::milliseconds deadline, auto enough) {
        QTimer wake;
        wake.setSingleShot(true);
        // A coarse timer may fire a little early; a precise one, started again for what is left,
        // wakes the wait at its deadline.
        wake.setTimerType(Qt::PreciseTimer);
        for (;;) {
            // Both waits count from the same start: with the default 2000 and 5000 ms their
            // deadlines are at 2 s and 7 s. First bytes that come at 3 s end the second wait at
            // once.
            const qint64 left = deadline.count() - elapsed.elapsed();
            if (closed || stopped() || enough() || left <= 0)
                return;
            if (!wake.isActive())
                wake.start(static_cast<int>(left));
            if (!platform::pumpEvents())
                return;
        }
    };
    waitUntil(m_request.pause, [&] { return link->m_receivedText.size() >= ROUTER_ANSWER_LIMIT; });
    waitUntil(m_request.pause + m_request.receiveTimeout,
              [&] { return !link->m_receivedText.empty(); });
    const std::string answer = link->m_receivedText.substr(0, ROUTER_ANSWER_LIMIT);
    if (!closed)
        link->close();

    result.answered = !answer.empty();
    result.shown = said.empty() ? std::string() : said + "\r\n";
    result.shown += result.answered ? fromFirstLetter(answer) : noAnswerWithin(m_request.pause);
    // The limit covers the transport's lines and the answer together, so long lines leave less of
    // the answer.
    result.shown.resize(std::min(result.shown.size(), ROUTER_ANSWER_LIMIT));
    return finish(result);
}
