#pragma once
// A stand-in for the collector that owns loaders: it records what the loaders report to it (on
// the test's thread, in the order they reported it) and captures lines into the pending queue as
// a poll does.

#include "loader/LoaderHost.h"
#include "platform/Notifications.h"
#include "spool/PendingQueue.h"
#include "tests/support/CoreApp.h"

#include <QEvent>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TestLoaderHost : public QObject, public LoaderHost {
public:
    explicit TestLoaderHost(std::string directory)
        : queue(directory, directory + "SQLRouterList.saved.txt",
                [this](const std::string& text) { sentLogs.push_back(text); }),
          m_dir(std::move(directory)) {
        coreApp();
        settings.afterLoadSql = std::string(); // no after-load statement unless a test sets one
    }

    PendingQueue& pendingQueue() override { return queue; }
    std::string spoolDirectory() const override { return m_dir; }
    const ConnectionSettings& connectionSettings() const override {
        if (failConnectionSettings)
            throw std::runtime_error("connection settings unavailable");
        return settings;
    }
    void addLogLine(const std::string& text) override { screenLines.push_back(text); }
    void sendLog(const std::string& text) override { sentLogs.push_back(text); }
    void showThreadCount(int count) override { threadCounts.push_back(count); }
    void loaderStarted() override { ++loadersStarted; }
    bool dnsOnly() override { return namesFromDnsOnly; }

    // Loader threads: posted to this object, so that the records below fill on the test's thread.
    void loaderLog(const std::string& text) override { platform::postLogLine(this, text); }
    void lineInserted(std::size_t rest) override {
        platform::postMessage(this, platform::WM_LINEINSERTED);
        platform::postMessage(this, platform::WM_RESTLINES, 0, static_cast<std::intptr_t>(rest));
    }
    void restLines(std::size_t count) override {
        if (failRestLines)
            throw std::runtime_error("cannot report the lines left");
        platform::postMessage(this, platform::WM_RESTLINES, 0, static_cast<std::intptr_t>(count));
    }

    // As the poll cycle does: on disk, and counted.
    void capture(const std::vector<std::string>& lines, bool sync = true) {
        if (!queue.queueLines(lines, sync) || queue.linesInMemory())
            throw std::runtime_error("cannot write the shared spool file");
    }
    // Lines that only memory holds, as a disk that refused them, or a loader that could not write
    // its journal, leaves them.
    void keepInMemory(std::deque<std::string> lines) { queue.handBack(lines); }

    PendingQueue queue;
    ConnectionSettings settings;
    bool namesFromDnsOnly = true; // names from /etc/hosts only: no DNS query leaves the machine
    // Failures of the host, for the loader's own error lines. Set before a loader starts.
    bool failConnectionSettings = false;
    bool failRestLines = false;

    // Everything below is touched on the test's thread only (posted events arrive there).
    std::vector<std::string> logs;         // loaders' log lines
    std::vector<std::string> sentLogs;     // synchronous log lines
    std::vector<std::string> screenLines;  // list-only lines
    std::vector<std::intptr_t> restCounts; // lines left, as reported, in order
    int inserted = 0;                      // WM_LINEINSERTED notifications
    std::vector<int> threadCounts;
    int loadersStarted = 0;
    // Called after each notification has been recorded.
    std::function<void(int message)> onMessage;

protected:
    bool event(QEvent* e) override {
        if (!platform::WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        const auto* message = static_cast<const platform::WindowMessage*>(e);
        switch (message->message()) {
        case platform::WM_COMMAND:
            if (message->commandId() == platform::ID_LOGLINE)
                logs.push_back(message->text());
            break;
        case platform::WM_RESTLINES:
            restCounts.push_back(message->lParam());
            break;
        case platform::WM_LINEINSERTED:
            ++inserted;
            break;
        default:
            break;
        }
        if (onMessage)
            onMessage(message->message());
        return true;
    }

private:
    std::string m_dir;
};

} // namespace testsupport
