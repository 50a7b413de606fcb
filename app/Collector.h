#pragma once
// The collector: everything Tolvar does, without a widget. It owns the poll cycle and its
// countdown, the queue of captured lines and the spool files behind it, the loaders, the log
// channel, and the order of start and shutdown. What happens is reported by signals; a window
// shows them and passes the user's commands on, and a headless run needs no window at all.

#include "app/LastPollFile.h"
#include "app/LogChannel.h"
#include "app/Settings.h"
#include "app/StatusReport.h"
#include "loader/LoaderHost.h"
#include "loader/LoaderPool.h"
#include "platform/Clock.h"
#include "platform/ExecutablePaths.h"
#include "router/PollHost.h"
#include "router/RouterPoll.h"
#include "spool/PendingQueue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class Collector : public QObject, public PollHost, public LoaderHost {
    Q_OBJECT
public:
    // `tick`: the period of the timer that drives the countdown; tests that tick by hand give
    // one so long that the timer never interferes.
    explicit Collector(platform::ProgramPaths where,
                       std::chrono::milliseconds tick = std::chrono::seconds(1),
                       QObject* parent = nullptr);
    ~Collector() override;
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // What the start does without a connection string. A window asks for one and the run goes
    // on without polling or loading (Idle); headless nobody could enter one, so the start ends
    // once the settings have been read and what is wrong with them said, having restored,
    // counted and started nothing (Refuse).
    enum class WithoutConnectString { Idle, Refuse };

    // The start, in its order: the loader gate opened, the settings read, the script parsed;
    // the one-second tick begun, or, without a connection string, connectStringMissing(); the
    // poll a crash cut off and the lines waiting in the spool files counted; "Start". False when
    // it did not run to its end: refused, or shut down from connectStringMissing().
    bool start(WithoutConnectString missing = WithoutConnectString::Idle);
    // A connection string is configured: this run polls and loads.
    bool canPoll() const { return !m_connectString.empty(); }

    // One tick of the one-second timer.
    void onTimer();
    // The next tick polls, whatever the countdown says (as after loading was allowed again).
    void pollAtNextTick() { m_pollNow = true; }
    // The Run Thread switch was clicked (it has toggled itself to `ticked`).
    void onRunThread(bool ticked);

    // The poll under way is cut short; pollReturned() follows once it has returned.
    void cutPollShort();
    // The shutdown: loading stopped, the poll and the timer ended, the loaders waited for (a few
    // seconds at most), every line not yet in a spool file written. Runs once.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }
    // Pumps events until every loader has ended and its lines are logged (true), or `limit` has
    // passed (false).
    bool waitForLoaders(std::chrono::milliseconds limit);
    // Loaders still running when the shutdown gave up on them: the process must end without
    // destroying this object, which they still use.
    bool abandonedLoaders() const { return m_abandonedLoaders; }

    bool timerRunning() const { return m_timer.isActive(); }
    // Seconds to the next poll, as the last tick left them.
    std::uint32_t countdown() const { return m_countdown; }
    // Global/RouterAskTime as read at start.
    std::int32_t pollInterval() const { return m_askInterval; }
    // Global/IProuter as read at start.
    const std::string& routerAddress() const { return m_poll.routerAddress(); }

    // The status for monitoring goes to `path` after every poll and every load, and every
    // HEARTBEAT_SECONDS on the tick, under the name `instance`; without this call no status is
    // kept.
    void setStatusFile(std::filesystem::path path, std::string instance);
    // Headless: each poll's History Lines text goes to LastPoll.txt in the spool folder.
    void keepLastPoll(bool on) { m_keepLastPoll = on; }
    const StatusSnapshot& status() const { return m_status; }
    bool polling() const { return m_polling; }
    // What History Lines shows: the latest poll that captured anything.
    const std::string& history() const { return m_poll.history(); }

    // The log channel (UI thread).
    void addLogLine(const std::string& text) override;
    void sendLog(const std::string& text) override;
    LogChannel& log() { return m_log; }

    // What a window's own notifications ask for (UI thread).
    void countInserted(int rows);
    void showRestLines(long count);

    // PollHost and LoaderHost: the one queue between the poll and the loaders.
    PendingQueue& pendingQueue() override { return m_queue; }
    // PollHost
    void showReadLines(int count) override;
    // LoaderHost
    std::string spoolDirectory() const override { return m_exeDir; }
    const ConnectionSettings& connectionSettings() const override { return m_connection; }
    void loaderLog(const std::string& text) override;
    void lineInserted(std::size_t restLines) override;
    void restLines(std::size_t count) override;
    void rowSetAside() override;
    void showThreadCount(int count) override;
    bool dnsOnly() override;

    // How long the shutdown waits for loaders before it leaves them to the next start.
    static constexpr int LOADER_WAIT_MS = 3000;
    // Counters are repainted at most this often; the values they show stay exact.
    static constexpr int COUNTER_REFRESH_MS = 100;

Q_SIGNALS:
    void listEntries(const std::vector<std::string>& entries);
    void countdownChanged(std::uint32_t seconds);
    void readLinesChanged(int count);
    void insertedChanged(std::int32_t total);
    void restLinesChanged(long count);
    void threadCountChanged(int count);
    // State 1 after each poll that reached the router.
    void trayStateChanged(int state);
    // A poll has returned to the tick.
    void pollReturned();
    // Something at start that the user must act on (no folder can hold the spool files).
    void startupProblem(const std::string& text);
    // The start found no connection string: nothing is polled or loaded in this run.
    void connectStringMissing();

protected:
    bool event(QEvent* e) override;

private:
    // Steps of start().
    bool readSettings();
    void restorePendingLines();
    void announceStart();
    void runDuePoll();
    void scheduleCounterRefresh();
    void foldCounters();
    void refreshCounters();
    // `countSpool`: the lines waiting are counted again (false: the heartbeat's write).
    void writeStatus(bool countSpool = true);

    // What the main window kept, under its names.
    std::string m_dbUser;
    std::string m_dbUserPassword;
    std::string m_connectString;
    std::int32_t m_insertedTotal = 0;
    std::string m_logPath;
    std::string m_exeDir;
    std::uint32_t m_countdown = settings::ROUTER_ASK_TIME.defaultValue;
    std::int32_t m_askInterval = settings::ROUTER_ASK_TIME.defaultValue;
    bool m_pollNow = true;
    bool m_polling = false;
    bool m_runThreadTicked = true;

    PendingQueue m_queue;
    RouterPoll m_poll;
    LoaderPool m_loaderPool;

    platform::ProgramPaths m_where;
    LogChannel m_log;
    QTimer m_timer;
    ConnectionSettings m_connection;
    bool m_shutDown = false;
    bool m_abandonedLoaders = false;

    // Counters reported by loader threads, taken over by the UI thread at its own pace.
    std::atomic<std::int64_t> m_insertedUnshown{0};
    std::atomic<long> m_latestRestLines{-1};
    std::atomic<bool> m_refreshPosted{false};
    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;

    std::optional<std::filesystem::path> m_statusPath;
    StatusSnapshot m_status;
    std::atomic<std::uint64_t> m_setAside{0};
    int m_loadersAtStatus = 0; // loader threads when the status was written last
    std::uint64_t m_rowsInserted = 0;
    bool m_insertedDirty = false;
    long m_restShown = 0;
    bool m_restDirty = false;
    bool m_statusFailed = false;
    // When the status was last written (or tried), on the monotonic clock.
    std::optional<platform::MonotonicTime> m_statusWrittenAt;
    bool m_keepLastPoll = false;
    LastPollFile m_lastPollFile;
};
