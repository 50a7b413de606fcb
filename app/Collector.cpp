#include "app/Collector.h"

#include "app/Settings.h"
#include "app/SettingsWarnings.h"
#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "spool/SpoolCensus.h"

#include <QCoreApplication>
#include <chrono>

namespace {

// The poll runs as an event of its own, outside the tick: Qt does not fire a timer again while
// its handler runs, so a poll inside the tick would stop the ticks (and with them the countdown
// and the answer time-out) for the whole poll.
constexpr int WM_POLLDUE = platform::USER_BASE + 20;

// Where the shutdown keeps the lines the spool folder refuses. A spool folder in the state
// directory (an installed Tolvar's, or a named instance's) keeps its saved lines itself:
// instances must never take each other's.
std::string savedLinesPath(const platform::ProgramPaths& where) {
    const std::string savedDir = where.relocated ? where.paths.exeDir : platform::stateDirectory();
    return savedDir + "SQLRouterList.saved.txt";
}

} // namespace

Collector::Collector(platform::ProgramPaths where, std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), m_logPath(where.paths.logPath), m_exeDir(where.paths.exeDir),
      m_queue(m_exeDir, savedLinesPath(where), [this](const std::string& text) { sendLog(text); }),
      m_poll(static_cast<PollHost&>(*this)), m_loaderPool(static_cast<LoaderHost&>(*this)),
      m_where(std::move(where)), m_log(m_logPath), m_lastPollFile(m_exeDir) {
    connect(&m_log, &LogChannel::entries, this, &Collector::listEntries);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &Collector::onTimer);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &Collector::refreshCounters);
}

Collector::~Collector() {
    if (!m_shutDown)
        shutdown();
}

bool Collector::start(WithoutConnectString missing) {
    if (readSettings()) {
        m_timer.start();
    } else {
        if (missing == WithoutConnectString::Refuse)
            return false;
        Q_EMIT connectStringMissing();
        // A stop asked for while the request was shown has shut everything down already.
        if (m_shutDown)
            return false;
    }
    restorePendingLines();
    announceStart();
    return true;
}

bool Collector::readSettings() {
    m_queue.resetGate();
    m_dbUserPassword = settings::collectorText(settings::DB_USER_PASSWORD);
    m_dbUser = settings::collectorText(settings::DB_USER);
    m_connectString = settings::collectorText(settings::CONNECT_STRING);
    m_poll.setRouterAddress(settings::collectorText(settings::IP_ROUTER));
    m_askInterval = settings::pollInterval();

    m_connection.connectString = m_connectString;
    m_connection.dbUser = m_dbUser;
    m_connection.dbUserPassword = m_dbUserPassword;
    m_connection.afterLoadSql = settings::collectorText(settings::AFTER_LOAD_SQL);

    m_poll.loadRules(settings::collectorText(settings::CMD_WAIT_ANSWER));
    m_poll.setClearCommand(settings::collectorText(settings::CLEAR_COMMAND));

    m_poll.channel().setSshLogin(settings::sshLogin());
    // A store that is there but cannot be read says so: else every setting would silently be
    // its default, and the only word would be the request for a connection string.
    if (const std::optional<std::string> problem = settings::store().problem()) {
        addLogLine(*problem);
        Q_EMIT startupProblem(*problem);
    }
    // Values edited by hand that the dialog would refuse are read all the same; say so, once.
    for (const std::string& warning : settings::warnings())
        sendLog(warning);
    return !m_connectString.empty();
}

void Collector::restorePendingLines() {
    // Counted before the saved lines go back into the shared spool file: the count reads the
    // file as the killed program left it.
    m_poll.setCutPoll(m_queue.recoverCutPoll());
    m_queue.restorePendingLines();
}

void Collector::setStatusFile(std::filesystem::path path, std::string instance) {
    m_statusPath = std::move(path);
    m_status.instance = std::move(instance);
}

void Collector::announceStart() {
    m_log.create();
    m_status.up = true;
    m_status.pollInterval = m_askInterval;
    writeStatus();
    addLogLine("Start");
    if (m_where.relocated)
        addLogLine("Spool and log files in " + m_exeDir);
    // In the list (and on standard error headless): the log file is in that folder too.
    if (const std::optional<std::string> problem = platform::spoolFolderProblem(m_exeDir)) {
        addLogLine(*problem);
        Q_EMIT startupProblem(*problem);
    }
}

void Collector::onTimer() {
    // A countdown already at 0 means its poll could not start because one was running; it stays
    // at 0, never wrapping, and the next tick after that poll polls at once.
    if (m_countdown == 0)
        m_pollNow = true;
    else
        m_countdown -= 1;

    if (m_runThreadTicked) {
        Q_EMIT countdownChanged(m_countdown);
    } else {
        m_queue.stopLoading();
    }

    if (!m_polling && (m_countdown == 0 || m_pollNow)) {
        m_pollNow = false;
        m_countdown = static_cast<std::uint32_t>(m_askInterval);
        m_polling = true;
        platform::postMessage(this, WM_POLLDUE);
    } else if (m_polling && m_countdown == 0) {
        m_pollNow = true;
    }

    m_loaderPool.reapLoaders();
    // A load has ended: its rows are in the status now. Else the heartbeat, poll or no poll, so
    // that a status that stops changing tells of a Tolvar that no longer ticks. It counts the
    // spool files again only after a poll or a load: they may hold gigabytes.
    if (static_cast<int>(m_loaderPool.loaderCount()) < m_loadersAtStatus)
        writeStatus();
    else if (!m_statusWrittenAt || platform::monotonicSince(*m_statusWrittenAt) >=
                                       std::chrono::seconds(HEARTBEAT_SECONDS))
        writeStatus(false);
}

void Collector::runDuePoll() {
    if (m_shutDown) {
        m_polling = false;
        return;
    }
    const std::uint64_t rowsBefore = m_queue.rowsQueued();
    m_status.lastPollStart = platform::Clock::current().now();
    const bool reached = m_poll.askRouter();
    m_polling = false;
    m_status.lastPollEnd = platform::Clock::current().now();
    m_status.lastPollRows = m_queue.rowsQueued() - rowsBefore;
    const PollReport& report = m_poll.lastReport();
    m_status.lastPollOutcome = report.outcome;
    if (!isHealthy(report.outcome) && !report.stopped)
        m_status.lastProblem = PollProblem{m_status.lastPollStart, report.outcome, report.line};
    if (m_keepLastPoll) {
        std::string why;
        if (!m_lastPollFile.write(m_poll.lastHistory(), why) && !why.empty())
            sendLog(why);
    }
    if (reached && !m_shutDown) {
        m_loaderPool.startLoader();
        // After every poll that reached the router, also one that started no loader.
        Q_EMIT trayStateChanged(1);
    } else if (!m_shutDown) {
        // Rows held back by a database outage load as soon as it is over, router or no router.
        m_loaderPool.startLoaderForWaitingLines();
    }
    writeStatus();
    Q_EMIT pollReturned();
}

void Collector::onRunThread(bool ticked) {
    m_runThreadTicked = ticked;
    // Loading allowed again polls at once; stopped, the polls go on by the countdown.
    m_pollNow = m_queue.switchLoading();
}

void Collector::cutPollShort() {
    if (m_polling)
        m_poll.requestStop();
}

void Collector::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_queue.stopLoading();
    m_timer.stop();
    m_poll.requestStop();
    m_poll.closeRouterSocket();
    m_poll.destroyRules();
    // Loaders first: one that cannot write its journal hands its lines back to the queue, and
    // the save below must see them.
    if (m_loaderPool.loaderCount() > 0) {
        addLogLine("Waiting for " + std::to_string(m_loaderPool.loaderCount()) +
                   " loader(s) to finish");
        if (!m_loaderPool.waitForLoaders(std::chrono::milliseconds(LOADER_WAIT_MS))) {
            // A login or a statement that hangs would hold the stop for minutes. What such a
            // loader has not finished is in its journal, counted row by row, as after a kill.
            sendLog("A loader did not stop in time; its lines wait in its journal for the next "
                    "start");
            m_loaderPool.abandonRunningLoaders();
            m_abandonedLoaders = true;
        }
    }
    m_loaderPool.reapLoaders();
    m_queue.savePendingLines();
    m_log.drain();
    refreshCounters();
    m_status.up = false;
    writeStatus();
}

bool Collector::waitForLoaders(std::chrono::milliseconds limit) {
    const bool ended = m_loaderPool.waitForLoaders(limit);
    m_log.drain();
    return ended;
}

void Collector::addLogLine(const std::string& text) {
    m_log.addLine(text);
}

void Collector::sendLog(const std::string& text) {
    m_log.send(text);
}

void Collector::countInserted(int rows) {
    m_insertedUnshown += rows;
    scheduleCounterRefresh();
}

void Collector::showRestLines(long count) {
    m_latestRestLines = count;
    scheduleCounterRefresh();
}

void Collector::showReadLines(int count) {
    Q_EMIT readLinesChanged(count);
}

void Collector::loaderLog(const std::string& text) {
    m_log.post(text);
}

void Collector::lineInserted(std::size_t restLines) {
    m_insertedUnshown += 1;
    m_latestRestLines = static_cast<long>(restLines);
    scheduleCounterRefresh();
}

void Collector::restLines(std::size_t count) {
    m_latestRestLines = static_cast<long>(count);
    scheduleCounterRefresh();
}

void Collector::rowSetAside() {
    m_setAside += 1;
}

void Collector::writeStatus(bool countSpool) {
    m_loadersAtStatus = static_cast<int>(m_loaderPool.loaderCount());
    m_statusWrittenAt = platform::Clock::current().monotonicNow();
    if (!m_statusPath)
        return;
    foldCounters();
    m_status.rowsInserted = m_rowsInserted;
    m_status.rowsSetAside = m_setAside.load();
    m_status.loaderThreads = m_loadersAtStatus;
    if (countSpool) {
        const SpoolCensus census = takeCensus(SpoolFiles(m_exeDir));
        m_status.linesWaiting = census.linesWaiting;
        m_status.oldestWaitingRow = census.oldestRow;
    }
    const std::time_t now = platform::Clock::current().now();
    m_status.heartbeat = now;
    std::string why;
    if (writeStatusFile(*m_statusPath, prometheusText(m_status), &why)) {
        if (std::exchange(m_statusFailed, false))
            sendLog("The status file " + m_statusPath->string() +
                    " is written again; it says when its last write failed");
        return;
    }
    // The file keeps saying what it said before: its next write tells when this one failed,
    // and until then its heartbeat ages.
    m_status.lastWriteFailure = now;
    if (!std::exchange(m_statusFailed, true))
        sendLog("Cannot write the status file " + m_statusPath->string() + ": " + why);
}

void Collector::showThreadCount(int count) {
    Q_EMIT threadCountChanged(count);
}

bool Collector::dnsOnly() {
    return settings::dnsOnly();
}

void Collector::scheduleCounterRefresh() {
    // Any thread. One posted refresh at a time, however many rows arrive meanwhile.
    if (!m_refreshPosted.exchange(true))
        QMetaObject::invokeMethod(this, &Collector::refreshCounters, Qt::QueuedConnection);
}

void Collector::foldCounters() {
    if (const std::int64_t rows = m_insertedUnshown.exchange(0); rows != 0) {
        m_rowsInserted += static_cast<std::uint64_t>(rows);
        m_insertedTotal += static_cast<std::int32_t>(rows);
        m_insertedDirty = true;
    }
    if (const long rest = m_latestRestLines.exchange(-1); rest >= 0) {
        m_restShown = rest;
        m_restDirty = true;
    }
}

void Collector::refreshCounters() {
    foldCounters();
    // A repaint at most every COUNTER_REFRESH_MS: the first change shows at once, the ones after
    // it together once the interval has passed.
    if (m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < COUNTER_REFRESH_MS && !m_shutDown) {
        if (!m_refreshTimer.isActive())
            m_refreshTimer.start(static_cast<int>(COUNTER_REFRESH_MS - m_sinceRefresh.elapsed()));
        return;
    }
    m_refreshPosted = false;
    m_sinceRefresh.start();
    if (std::exchange(m_insertedDirty, false))
        Q_EMIT insertedChanged(m_insertedTotal);
    if (std::exchange(m_restDirty, false))
        Q_EMIT restLinesChanged(m_restShown);
}

bool Collector::event(QEvent* e) {
    if (!platform::WindowMessage::isWindowMessage(e))
        return QObject::event(e);
    auto* m = static_cast<platform::WindowMessage*>(e);
    if (m->message() == WM_POLLDUE) {
        runDuePoll();
        return true;
    }
    return QObject::event(e);
}
